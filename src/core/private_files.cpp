/*
 * Creates owner-only folders and narrows existing trees, setting modes through std::filesystem and
 * leaving the rest to the platform layer.
 */
#include "core/private_files.h"

#include <vector>

#include "platform/file_system.h"

namespace kelvane {

namespace fs = std::filesystem;

void make_private_dirs(const fs::path& dir) {
  std::vector<fs::path> missing;
  std::error_code ec;
  // Collected before creation, since afterwards new folders look like old ones: for a/b/c with
  // only a present, the list holds a/b/c, then a/b.
  for (fs::path p = dir; !p.empty() && !fs::exists(p, ec); p = p.parent_path()) {
    missing.push_back(p);
    // A root is its own parent, so a missing one would otherwise loop forever.
    if (p == p.parent_path()) break;
  }
  fs::create_directories(dir);
  for (const auto& p : missing) platform::make_private(p, true);
  platform::make_private(dir, true);
}

void tighten_private_tree(const fs::path& root) {
  std::error_code ec;
  auto tighten = [](const fs::path& p, const fs::file_status& st) {
    std::error_code e;
    // Modes are replaced only when too wide: a file at 0644 or 0700 becomes 0600, while this test
    // passes over 0400.
    if (fs::is_directory(st) && (st.permissions() & (fs::perms::group_all | fs::perms::others_all)) != fs::perms::none)
      fs::permissions(p, PRIVATE_DIR, fs::perm_options::replace, e);
    else if (fs::is_regular_file(st) && (st.permissions() & (fs::perms::group_all | fs::perms::others_all |
                                                             fs::perms::owner_exec)) != fs::perms::none)
      fs::permissions(p, PRIVATE_FILE, fs::perm_options::replace, e);
    // Windows keeps who may read a file in its ACL, which the modes above do not show.
    if (!platform::is_private(p) && (fs::is_directory(st) || fs::is_regular_file(st)))
      platform::make_private(p, fs::is_directory(st));
  };
  auto st = fs::symlink_status(root, ec);
  if (ec || !fs::is_directory(st)) return;
  tighten(root, st);
  for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    std::error_code e;
    // The status is the link's own, neither folder nor regular file, so tighten changes neither it
    // nor its target.
    auto s = it->symlink_status(e);
    if (!e) tighten(it->path(), s);
  }
}

}  // namespace kelvane
