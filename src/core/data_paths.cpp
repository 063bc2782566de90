#include "core/data_paths.h"

#include <string>

#include "core/error.h"
#include "core/files.h"
#include "core/private_files.h"
#include "platform/environment.h"
#include "platform/file_lock.h"
#include "platform/file_system.h"

namespace kelvane {

namespace fs = std::filesystem;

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
  p.documents_dir = platform::documents_folder();
  return p;
}

DataPaths DataPaths::from_environment(const fs::path& base_dir) {
  return under(platform::environment_path("LOCALAPPDATA").value_or(platform::home_folder()) / "Corvana", base_dir);
}

void DataPaths::prepare_dirs() const {
  // Counted in the system's own units (UTF-16 on Windows, bytes elsewhere), as its limit is. A
  // folder made anyway would start, then fail the first backup with a path no library can open.
  const std::size_t longest = platform::longest_path() - ROOM_FOR_NAMES_INSIDE;
  if (root.native().size() > longest)
    throw Error("Data Folder Path Too Long",
                "The data folder " + utf8_path(root) + " has a path of " + std::to_string(root.native().size()) +
                    " characters; this system reaches the files in a data folder only when its path has " +
                    std::to_string(longest) +
                    " characters at most. Nothing was changed. Give this user a shorter profile folder "
                    "(LOCALAPPDATA) and start the program again.");
  for (const auto& d : {root, reports_dir, invoices_dir, backups_dir}) make_private_dirs(d);
  // A folder that cannot be written to (read-only for this user, a read-only drive) would let the
  // database open and fail its first save in SQLite's words, which name no file.
  platform::Failure why;
  platform::CreatedFile probe = platform::create_unique_file(root, ".write-check.", ".tmp", why);
  if (probe.fd < 0)
    throw Error("Data Folder Cannot Be Written",
                "The data folder " + utf8_path(root) + " cannot be written to: " + why +
                    (why.empty() || why.back() == '.' ? "" : ".") +
                    " Nothing was changed. Let this user write to the folder (or free the drive it is on) and "
                    "start the program again.");
  platform::close_file(probe.fd);
  std::error_code ec;
  fs::remove(probe.path, ec);
  for (const auto& d : {root, reports_dir, invoices_dir}) remove_stale_work_files(d);
}

}  // namespace kelvane
