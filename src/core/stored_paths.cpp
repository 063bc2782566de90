/*
 * Turns text stored in the database into file names and paths confined to the data folder.
 * stored_file accepts an absolute path only if is_inside agrees, and otherwise looks in lookup_dir
 * for a bare name that file_name_from would leave unchanged.
 */
#include "core/stored_paths.h"

namespace kelvane {

namespace fs = std::filesystem;

std::string file_name_from(std::string_view stored) {
  std::string out;
  for (char ch : stored) {
    auto c = static_cast<unsigned char>(ch);
    bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ' || c == '-' ||
                c == '_' || c == '.';
    out.push_back(keep ? ch : '_');
  }
  if (out.empty() || out[0] == '.') out.insert(out.begin(), '_');
  return out;
}

bool is_inside(const fs::path& path, const fs::path& folder) {
  std::error_code ec;
  fs::path p = fs::weakly_canonical(path, ec);
  if (ec || p.empty()) return false;
  fs::path f = fs::weakly_canonical(folder, ec);
  if (ec || f.empty()) return false;
  auto rel = p.lexically_relative(f);
  // The comparison goes by path component: against /data, /database/x gives ../database/x and is
  // refused. The folder itself gives "." and does not count as inside.
  return !rel.empty() && *rel.begin() != ".." && rel != ".";
}

fs::path stored_file(const fs::path& data_root, std::string_view stored, const fs::path& lookup_dir) {
  if (stored.empty()) return {};
  fs::path p{std::string(stored)};
  if (p.is_absolute() && is_inside(p, data_root)) return p;
  fs::path name = p.filename();
  if (name.empty() || name == "." || name == ".." || file_name_from(name.string()) != name.string()) return {};
  fs::path here = lookup_dir / name;
  std::error_code ec;
  if (fs::is_regular_file(here, ec) && is_inside(here, data_root)) return here;
  return {};
}

}  // namespace kelvane
