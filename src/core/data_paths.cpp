/*
 * Works out the data and program paths, then readies the data folders on request. from_environment
 * picks the parent folder and leaves the joining to under, which creates nothing; prepare_dirs
 * does that.
 */
#include "core/data_paths.h"

#include <cstdlib>

#include "core/private_files.h"
#include "core/files.h"

namespace kelvane {

namespace fs = std::filesystem;

static fs::path home_dir() {
  const char* h = std::getenv("HOME");
  // An empty HOME counts as unset.
  return h && *h ? fs::path(h) : fs::current_path();
}

DataPaths DataPaths::under(const fs::path& root, const fs::path& base_dir) {
  DataPaths p;
  p.root = root;
  p.db_path = root / "radiology.db";
  p.reports_dir = root / "reports";
  p.invoices_dir = root / "invoices";
  p.backups_dir = root / "backups";
  p.base_dir = base_dir;
  p.app_icon = base_dir / "assets" / "tavro-kelvane-icon.png";
  p.brand_logo = base_dir / "assets" / "tavro-brand-logo.png";
  p.documents_dir = home_dir() / "Documents";
  return p;
}

DataPaths DataPaths::from_environment(const fs::path& base_dir) {
  const char* local = std::getenv("LOCALAPPDATA");
  fs::path parent = local && *local ? fs::path(local) : home_dir();
  return under(parent / "Corvana", base_dir);
}

void DataPaths::prepare_dirs() const {
  for (const auto& d : {root, reports_dir, invoices_dir, backups_dir}) make_private_dirs(d);
  // Only work files over an hour old go, so one being written just now stays.
  for (const auto& d : {root, reports_dir, invoices_dir}) remove_stale_work_files(d);
}

}  // namespace kelvane
