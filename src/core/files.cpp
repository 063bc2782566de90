#include "core/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

namespace kelvane {

namespace fs = std::filesystem;

namespace {

const char WORK_SUFFIX[] = ".tmp";
const size_t RANDOM_CHARS = 6;  // mkostemps' XXXXXX

std::string reason_of(int err) { return std::strerror(err); }

fs::path folder_of(const fs::path& target) {
  return target.parent_path().empty() ? fs::path(".") : target.parent_path();
}

// The rename is what the user relies on; a folder that cannot be flushed (some network shares
// refuse) does not undo it.
void sync_folder(const fs::path& folder) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// The working file, removed unless it was renamed into place.
class Work {
 public:
  explicit Work(const fs::path& target) : target_(target) {
    // Long names are cut so that the working name still fits the file system's limit.
    std::string name = target.filename().string().substr(0, 200);
    std::string pattern =
        (folder_of(target) / ("." + name + "." + std::string(RANDOM_CHARS, 'X') + WORK_SUFFIX)).string();
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    // O_EXCL and mode 0600 are mkostemps' own.
    fd_ = ::mkostemps(buf.data(), static_cast<int>(sizeof WORK_SUFFIX - 1), O_CLOEXEC);
    if (fd_ < 0) throw FileWriteError(target, reason_of(errno));
    path_ = buf.data();
  }
  ~Work() {
    close_fd();
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  Work(const Work&) = delete;
  Work& operator=(const Work&) = delete;

  WorkFile file() const { return {path_, fd_}; }
  int fd() const { return fd_; }
  [[noreturn]] void fail(int err) const { throw FileWriteError(target_, reason_of(err)); }

  // The content may have come through the path (a library that replaced the file): the file
  // now at the working name is the one flushed, made private and renamed.
  void commit(Flush flush = Flush::disk) {
    close_fd();
    int fd = ::open(path_.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) fail(errno);
    if (::fchmod(fd, 0600) != 0 || (flush == Flush::disk && ::fsync(fd) != 0)) {
      int err = errno;
      ::close(fd);
      fail(err);
    }
    if (::close(fd) != 0) fail(errno);
    if (::rename(path_.c_str(), target_.c_str()) != 0) fail(errno);
    path_.clear();
    if (flush == Flush::disk) sync_folder(folder_of(target_));
  }

 private:
  void close_fd() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  fs::path target_;
  fs::path path_;
  int fd_ = -1;
};

}  // namespace

bool write_whole(int fd, std::string_view bytes) {
  const char* data = bytes.data();
  size_t n = bytes.size();
  while (n > 0) {
    ssize_t w = ::write(fd, data, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

void write_file_atomically(const fs::path& target, std::string_view bytes, Flush flush) {
  Work work(target);
  if (!write_whole(work.fd(), bytes)) work.fail(errno);
  work.commit(flush);
}

void write_file_atomically(const fs::path& target, const std::function<void(const WorkFile&)>& fill) {
  Work work(target);
  fill(work.file());
  work.commit();
}

void copy_file_atomically(const fs::path& from, const fs::path& target, FileTimes times, Flush flush) {
  int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) throw FileWriteError(target, "cannot read " + from.string() + ": " + reason_of(errno));
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{in};
  struct stat st {};
  if (::fstat(in, &st) != 0) throw FileWriteError(target, reason_of(errno));
  Work work(target);
  std::vector<char> buf(1 << 18);
  for (;;) {
    ssize_t n = ::read(in, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw FileWriteError(target, "cannot read " + from.string() + ": " + reason_of(errno));
    if (n == 0) break;
    if (!write_whole(work.fd(), std::string_view(buf.data(), static_cast<size_t>(n)))) work.fail(errno);
  }
  if (times == FileTimes::kept) {
    const timespec both[2] = {st.st_atim, st.st_mtim};
    if (::futimens(work.fd(), both) != 0) work.fail(errno);
  }
  work.commit(flush);
}

bool is_work_file_name(std::string_view name) {
  const size_t tail = 1 + RANDOM_CHARS + sizeof WORK_SUFFIX - 1;  // ".XXXXXX.tmp"
  if (name.size() < 2 + tail || name[0] != '.') return false;
  if (name.substr(name.size() - (sizeof WORK_SUFFIX - 1)) != WORK_SUFFIX) return false;
  if (name[name.size() - tail] != '.') return false;
  for (size_t i = name.size() - tail + 1; i < name.size() - (sizeof WORK_SUFFIX - 1); ++i) {
    char c = name[i];
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
  }
  return true;
}

void remove_stale_work_files(const fs::path& folder) {
  const auto cutoff = fs::file_time_type::clock::now() - std::chrono::hours(1);
  std::error_code ec;
  for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::error_code entry_ec;
    if (!is_work_file_name(it->path().filename().string()) || !it->is_regular_file(entry_ec)) continue;
    auto written = fs::last_write_time(it->path(), entry_ec);
    if (!entry_ec && written < cutoff) fs::remove(it->path(), entry_ec);
  }
}

}  // namespace kelvane
