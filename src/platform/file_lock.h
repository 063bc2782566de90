#pragma once
#include <filesystem>
#include <memory>

namespace kelvane::platform {

// A lock on a file that other processes see, held until the object ends or the process does
// (a killed holder leaves no lock behind). Locks are advisory: they bind only the programs that
// ask for them. Two locks taken through separate openings of one file conflict also inside one
// process.
class FileLock {
 public:
  enum class Mode { shared, exclusive };

  // Why try_lock gave no lock: another holder has it, or the file cannot be opened or locked
  // at all (a read-only folder, a file system without locks).
  enum class Refusal { none, busy, unavailable };

  // Opens `path` (creating it, mode 0600, when it is missing) and takes the lock without
  // waiting. Null when it cannot, with the reason in `refusal` when one is given.
  static std::unique_ptr<FileLock> try_lock(const std::filesystem::path& path, Mode mode, Refusal* refusal = nullptr);
  // The same for a file that must already exist (a working file another process may hold):
  // null also when it is gone.
  static std::unique_ptr<FileLock> try_lock_existing(const std::filesystem::path& path, Mode mode);

  ~FileLock();
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

  // True while `path` names the very file this lock is on (not one made in its place since).
  bool names(const std::filesystem::path& path) const;

 private:
  explicit FileLock(int fd) : fd_(fd) {}
  int fd_;
};

// Takes the exclusive lock on a file this process has just created and holds open as `fd`;
// the lock lasts until `fd` is closed.
FileLock::Refusal lock_open_file(int fd);

// True when the file open as `fd` is the one `path` names.
bool is_same_file(int fd, const std::filesystem::path& path);

// The longest name of one file or folder, and the longest path, that the file system holding
// `folder` takes (in bytes).
std::size_t longest_file_name(const std::filesystem::path& folder);
std::size_t longest_path();

}  // namespace kelvane::platform
