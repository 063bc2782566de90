/*
 * Writes a file directly beside its target when the working name fits the library's path limit,
 * and otherwise by way of a staged copy in the temporary folder.
 */
#include "core/library_file.h"

#include <random>
#include <string>

#include "platform/file_lock.h"

namespace kelvane {

namespace fs = std::filesystem;

namespace {

// A working file's name adds a dot, a dot, six letters and ".tmp" to the target's.
constexpr std::size_t WORK_NAME_EXTRA = 12;

// With a limit of 260, a target of 248 characters passes and one of 249 does not.
bool library_reaches(const fs::path& target) {
  return fs::absolute(target).native().size() + WORK_NAME_EXTRA <= platform::longest_path();
}

}  // namespace

void write_file_through_library(const fs::path& target, const std::function<void(const WorkFile&)>& fill) {
  if (library_reaches(target)) {
    write_file_atomically(target, fill);
    return;
  }
  std::error_code ec;
  // The random number keeps two saves apart; the name is cut to 100 so that it cannot itself
  // exceed the limit.
  const fs::path staged = fs::temp_directory_path(ec) / ("kelvane-" + std::to_string(std::random_device{}()) + "-" +
                                                         target.filename().string().substr(0, 100));
  if (ec || !library_reaches(staged))
    throw FileWriteError(target, "its folder's path has " + std::to_string(fs::absolute(target).native().size()) +
                                     " characters, more than this system lets the file's library reach, and the "
                                     "temporary folder is as deep; choose a folder with a shorter path");
  // Declared before the write, so the staged file goes on success and on an exception from the
  // write or the copy.
  struct Removed {
    const fs::path& path;
    ~Removed() {
      std::error_code ignored;
      fs::remove(path, ignored);
    }
  } removed{staged};
  write_file_atomically(staged, fill);
  copy_file_atomically(staged, target, FileTimes::fresh, Flush::disk);
}

}  // namespace kelvane
