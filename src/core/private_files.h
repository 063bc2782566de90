#pragma once
#include <filesystem>

namespace kelvane {

// Patient data is the user's alone: folders 0700, files 0600, whatever the umask.
inline constexpr std::filesystem::perms PRIVATE_DIR = std::filesystem::perms::owner_all;
inline constexpr std::filesystem::perms PRIVATE_FILE =
    std::filesystem::perms::owner_read | std::filesystem::perms::owner_write;

// Creates `dir` and its missing parents; every folder this call creates, and `dir` itself, is
// private. Parents that already existed keep their modes (they are not ours).
void make_private_dirs(const std::filesystem::path& dir);

// Makes every folder and regular file below `root` (and `root`) private. Symbolic links are
// not followed. Errors are ignored: a file that cannot be changed is not ours to change.
void tighten_private_tree(const std::filesystem::path& root);

}  // namespace kelvane
