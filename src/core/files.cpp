#include "core/files.h"

#include <cerrno>
#include <chrono>
#include <vector>

#include "platform/file_lock.h"
#include "platform/file_system.h"

namespace kelvane {

namespace fs = std::filesystem;

namespace {

const char WORK_SUFFIX[] = ".tmp";
const size_t RANDOM_CHARS = 6;  // the XXXXXX of platform::create_unique_file

fs::path folder_of(const fs::path& target) {
  // A bare file name has no parent. The working file must share the target's folder, since rename
  // cannot cross file systems.
  return target.parent_path().empty() ? fs::path(".") : target.parent_path();
}

// The working file, removed unless it was renamed into place.
class Work {
 public:
  explicit Work(const fs::path& target) : target_(target) {
    // Long names are cut so that the working name still fits the file system's limit.
    std::string name = target.filename().string().substr(0, 200);
    // The working file is locked while it is written: a later start removes the working files
    // of killed writers, and the lock tells it which are still being written. A file that such
    // a start took for a leftover in the moment before it was locked is given up for a new one.
    for (int attempt = 0; path_.empty(); ++attempt) {
      platform::Failure why;
      auto created = platform::create_unique_file(folder_of(target), "." + name + ".", WORK_SUFFIX, why);
      if (created.fd < 0) throw FileWriteError(target, why);
      fd_ = created.fd;
      if (platform::lock_open_file(fd_) != platform::FileLock::Refusal::busy &&
          platform::is_same_file(fd_, created.path))
        path_ = created.path;
      else
        close_fd();
      if (path_.empty() && attempt == 10) throw FileWriteError(target, "its working file keeps being removed");
    }
  }
  ~Work() {
    close_fd();
    std::error_code ignored;
    if (!path_.empty()) fs::remove(path_, ignored);
  }
  Work(const Work&) = delete;
  Work& operator=(const Work&) = delete;

  WorkFile file() const { return {path_, fd_}; }
  int fd() const { return fd_; }
  [[noreturn]] void fail(int err) const { throw FileWriteError(target_, platform::errno_text(err)); }
  [[noreturn]] void fail(const platform::Failure& why) const { throw FileWriteError(target_, why); }

  // The content may have come through the path (a library that replaced the file): the file
  // now at the working name is the one flushed, made private and renamed.
  void commit(Flush flush = Flush::disk) {
    // The working file stays open, and so locked, until it has its final name.
    const bool to_disk = flush == Flush::disk;
    if (auto why = platform::make_private_and_flush(path_, to_disk); !why.empty()) fail(why);
    if (auto why = platform::replace_file(path_, target_); !why.empty()) fail(why);
    path_.clear();
    close_fd();
    if (to_disk) platform::flush_folder(folder_of(target_));
  }

 private:
  void close_fd() {
    if (fd_ >= 0) platform::close_file(fd_);
    fd_ = -1;
  }
  fs::path target_;
  fs::path path_;
  int fd_ = -1;
};

}  // namespace

int create_work_file(const fs::path& path) {
  platform::Failure why;
  int fd = platform::create_private_file_for_writing(path, why);
  if (fd < 0) throw FileWriteError(path, why.empty() ? "the name is taken" : why);
  return fd;
}

bool write_whole(int fd, std::string_view bytes) {
  const char* data = bytes.data();
  size_t n = bytes.size();
  while (n > 0) {
    auto w = platform::write_some(fd, data, n);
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
  platform::Timestamps source_times;
  if (times == FileTimes::kept) {
    if (auto why = platform::file_times(from, source_times); !why.empty())
      throw FileWriteError(target, "cannot read " + from.string() + ": " + why);
  }
  int in = platform::open_for_reading(from);
  if (in < 0) throw FileWriteError(target, "cannot read " + from.string() + ": " + platform::errno_text(errno));
  struct Closer {
    int fd;
    ~Closer() { platform::close_file(fd); }
  } closer{in};
  Work work(target);
  std::vector<char> buf(1 << 18);
  for (;;) {
    auto n = platform::read_some(in, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw FileWriteError(target, "cannot read " + from.string() + ": " + platform::errno_text(errno));
    if (n == 0) break;
    if (!write_whole(work.fd(), std::string_view(buf.data(), static_cast<size_t>(n)))) work.fail(errno);
  }
  if (times == FileTimes::kept) {
    if (auto why = platform::set_file_times(work.fd(), source_times); !why.empty()) work.fail(why);
  }
  work.commit(flush);
}

std::string utf8_path(const fs::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

bool is_work_file_name(std::string_view name) {
  // 1 + 6 + 5 - 1 = 11, so the shortest accepted name has 13 characters, as in .a.k3Xb9Q.tmp.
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
  // The hour spares files that another running copy may still be filling.
  const auto cutoff = fs::file_time_type::clock::now() - std::chrono::hours(1);
  std::error_code ec;
  // The error_code forms keep this from throwing over file system errors: a missing folder ends
  // the loop at once.
  for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::error_code entry_ec;
    if (!is_work_file_name(it->path().filename().string()) || !it->is_regular_file(entry_ec)) continue;
    auto written = fs::last_write_time(it->path(), entry_ec);
    // An entry whose time cannot be read, perhaps because it has just vanished, is passed over.
    if (!entry_ec && written < cutoff) fs::remove(it->path(), entry_ec);
  }
}

}  // namespace kelvane
