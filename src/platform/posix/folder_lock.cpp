#include "platform/folder_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

namespace kelvane::platform {

// flock on the folder itself: no file of ours in it.
struct FolderLock::Held {
  int fd = -1;
};

FolderLock::FolderLock(const std::filesystem::path& folder) : held_(std::make_unique<Held>()) {
  held_->fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (held_->fd < 0) return;
  while (::flock(held_->fd, LOCK_EX) != 0 && errno == EINTR) {
  }
}

int hold_folder(const std::filesystem::path& folder) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return -1;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

void release_folder(int hold) {
  if (hold >= 0) ::close(hold);
}

FolderLock::~FolderLock() {
  if (held_->fd >= 0) ::close(held_->fd);  // closing releases the lock
}

}  // namespace kelvane::platform
