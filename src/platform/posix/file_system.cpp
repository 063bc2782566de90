/*
 * Wraps the POSIX file calls behind the portable interface: creating private files, replacing
 * them, reading and writing through descriptors, and handling times and flushes. Failures come
 * back as the system's text in a Failure, empty on success, or as a plain -1, null or false. For a
 * lasting replacement the pieces go in order: write a new file, make_private_and_flush,
 * replace_file, then flush_folder for the changed name.
 */
#include "platform/file_system.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace kelvane::platform {

namespace fs = std::filesystem;

std::string errno_text(int err) { return std::strerror(err); }

CreatedFile create_unique_file(const fs::path& folder, const std::string& prefix, const std::string& suffix,
                               Failure& why) {
  // mkostemps replaces the six X's in place, so it needs a writable, terminated buffer, and the
  // suffix length to find them: prefix "a-" and suffix ".tmp" give "a-XXXXXX.tmp" with a length of
  // 4. The buffer then holds the real name.
  std::string pattern = (folder / (prefix + "XXXXXX" + suffix)).string();
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  // O_EXCL and mode 0600 are mkostemps' own.
  int fd = ::mkostemps(buf.data(), static_cast<int>(suffix.size()), O_CLOEXEC);
  if (fd < 0) {
    why = errno_text(errno);
    return {};
  }
  return {buf.data(), fd};
}

int create_private_file_for_writing(const fs::path& path, Failure& why) {
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  // A name already taken returns -1 with `why` left untouched, so a caller that passed it in empty
  // can tell that case from a real failure.
  if (fd < 0 && errno != EEXIST) why = errno_text(errno);
  return fd;
}

bool create_private_file(const fs::path& path, Failure& why) {
  int fd = create_private_file_for_writing(path, why);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

Failure make_private_and_flush(const fs::path& path, bool to_disk) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return errno_text(errno);
  if (::fchmod(fd, 0600) != 0 || (to_disk && ::fsync(fd) != 0)) {
    // Saved first, since close may overwrite errno.
    int err = errno;
    ::close(fd);
    return errno_text(err);
  }
  if (::close(fd) != 0) return errno_text(errno);
  return {};
}

// rename swaps the name in one step: whoever opens `to` gets the old file or the new one, never a
// mixture. Both paths must be on the same file system, or it fails with EXDEV.
Failure replace_file(const fs::path& from, const fs::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return errno_text(errno);
  return {};
}

// The rename is what the user relies on; a folder that cannot be flushed (some network shares
// refuse) does not undo it.
void flush_folder(const fs::path& folder) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// A folder also needs the execute bit, without which its owner could not reach the files in it.
void make_private(const fs::path& path, bool folder) { ::chmod(path.c_str(), folder ? 0700 : 0600); }

bool is_private(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return false;
  // Any right for group or others makes the file not private: 0640 & 077 leaves 040, while 0600 &
  // 077 leaves 0. The owner must be this process's effective user as well.
  return (st.st_mode & 077) == 0 && st.st_uid == ::geteuid();
}

int open_for_reading(const fs::path& path) { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC); }
std::ptrdiff_t read_some(int fd, void* buffer, std::size_t size) { return ::read(fd, buffer, size); }
std::ptrdiff_t write_some(int fd, const void* data, std::size_t size) { return ::write(fd, data, size); }
int close_file(int fd) { return ::close(fd); }

// The copy lives in sealed memory: no one, this process included, can change it once made.
std::string process_file(const std::string& bytes) {
  int fd = memfd_create("kelvane-face", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (fd < 0) return {};
  const char* p = bytes.data();
  size_t left = bytes.size();
  while (left > 0) {
    ssize_t w = ::write(fd, p, left);
    // An interrupted write is tried again; a short one moves `p` forward and the loop writes the
    // rest.
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      ::close(fd);
      return {};
    }
    p += w;
    left -= static_cast<size_t>(w);
  }
  // Sealing comes after the last write, because F_SEAL_WRITE refuses any later one. F_SEAL_SEAL
  // fixes the set of seals itself.
  if (fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0) {
    ::close(fd);
    return {};
  }
  // The descriptor stays open on success: the path leads to the memory only while it does, and
  // only as seen from this process.
  return "/proc/self/fd/" + std::to_string(fd);
}

std::FILE* open_stream(const fs::path& path, const char* mode) { return std::fopen(path.c_str(), mode); }
std::FILE* stream_of(int fd, const char* mode) { return ::fdopen(fd, mode); }

int open_private_for_writing(const fs::path& path) {
  return ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
}

std::FILE* open_stream_held(const fs::path& path) { return std::fopen(path.c_str(), "rbe"); }

// This name leads to the file the stream has open, even when its path has since been renamed or
// replaced. It holds only until the stream is closed.
fs::path name_of_held(std::FILE* stream, const fs::path&) { return "/proc/self/fd/" + std::to_string(fileno(stream)); }

void sync_file_system(const fs::path& folder) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::syncfs(fd);
    ::close(fd);
  }
}

bool file_facts(int fd, FileFacts& facts) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return false;
  facts.size = static_cast<std::uint64_t>(st.st_size);
  facts.written = st.st_mtime;
  return true;
}

Failure file_times(const fs::path& path, Timestamps& times) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return errno_text(errno);
  // Seconds and nanoseconds are joined into one count: 2 s and 5 ns become 2000000005.
  // set_file_times splits it again by division and remainder.
  times.accessed_ns = st.st_atim.tv_sec * 1000000000LL + st.st_atim.tv_nsec;
  times.written_ns = st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec;
  return {};
}

Failure set_file_times(int fd, const Timestamps& times) {
  // futimens takes the access time first and the modification time second.
  const timespec both[2] = {
      {static_cast<time_t>(times.accessed_ns / 1000000000LL), static_cast<long>(times.accessed_ns % 1000000000LL)},
      {static_cast<time_t>(times.written_ns / 1000000000LL), static_cast<long>(times.written_ns % 1000000000LL)}};
  if (::futimens(fd, both) != 0) return errno_text(errno);
  return {};
}

long long database_map_bytes() { return 0; }

}  // namespace kelvane::platform
