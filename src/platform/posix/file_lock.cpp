/*
 * Takes advisory flock locks without waiting, and answers questions about file identity and name
 * lengths. A FileLock owns the descriptor opened here and holds its lock through it, while
 * lock_open_file locks a descriptor that stays the caller's. The lock belongs to the open file,
 * not to its name, so names() and is_same_file tell whether a path still leads to it.
 */
#include "platform/file_lock.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace kelvane::platform {

namespace {

// 0 when taken, else the reason (EWOULDBLOCK when another holds it).
int take_lock(int fd, FileLock::Mode mode) {
  int op = (mode == FileLock::Mode::shared ? LOCK_SH : LOCK_EX) | LOCK_NB;
  int rc;
  while ((rc = ::flock(fd, op)) != 0 && errno == EINTR) {
  }
  return rc == 0 ? 0 : errno;
}

bool take(int fd, FileLock::Mode mode) { return take_lock(fd, mode) == 0; }

}  // namespace

std::unique_ptr<FileLock> FileLock::try_lock(const std::filesystem::path& path, Mode mode, Refusal* refusal) {
  Refusal ignored;
  Refusal& why = refusal ? *refusal : ignored;
  // Set before the open, so that each early return below already carries a reason; only a lock
  // held elsewhere changes it to busy.
  why = Refusal::unavailable;
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return nullptr;
  if (int err = take_lock(fd, mode); err != 0) {
    ::close(fd);
    if (err == EWOULDBLOCK) why = Refusal::busy;
    return nullptr;
  }
  why = Refusal::none;
  return std::unique_ptr<FileLock>(new FileLock(fd));
}

std::unique_ptr<FileLock> FileLock::try_lock_existing(const std::filesystem::path& path, Mode mode) {
  // flock needs no write access. Without O_CREAT a missing file gives null instead of a new lock
  // file.
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return nullptr;
  if (!take(fd, mode)) {
    ::close(fd);
    return nullptr;
  }
  return std::unique_ptr<FileLock>(new FileLock(fd));
}

FileLock::~FileLock() { ::close(fd_); }

bool FileLock::names(const std::filesystem::path& path) const { return is_same_file(fd_, path); }

FileLock::Refusal lock_open_file(int fd) {
  int err = take_lock(fd, FileLock::Mode::exclusive);
  return err == 0             ? FileLock::Refusal::none
         : err == EWOULDBLOCK ? FileLock::Refusal::busy
                              : FileLock::Refusal::unavailable;
}

// Device and inode together identify a file. After another file is renamed over the path, the
// inodes differ and the answer is false. lstat looks at a link itself, so a link to the open file
// does not match either.
bool is_same_file(int fd, const std::filesystem::path& path) {
  struct stat open {
  }, named{};
  if (::fstat(fd, &open) != 0 || ::lstat(path.c_str(), &named) != 0) return false;
  return open.st_dev == named.st_dev && open.st_ino == named.st_ino;
}

std::size_t longest_file_name(const std::filesystem::path& folder) {
  long n = ::pathconf(folder.c_str(), _PC_NAME_MAX);
  return n > 0 ? static_cast<std::size_t>(n) : NAME_MAX;
}

std::size_t longest_path() { return PATH_MAX; }

}  // namespace kelvane::platform
