#include "platform/cloud_folder.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace kelvane::platform {

namespace fs = std::filesystem;

bool PlainCloudFolder::available(const fs::path& folder) const {
  std::error_code ec;
  return fs::is_directory(folder, ec);
}

void PlainCloudFolder::copy_in(const fs::path& file, const fs::path& dest) const { copy_file_whole(file, dest); }

void copy_file_whole(const fs::path& from, const fs::path& dest) {
  fs::path tmp = dest;
  tmp += ".copy.tmp";
  try {
    fs::copy_file(from, tmp, fs::copy_options::overwrite_existing);
    fs::last_write_time(tmp, fs::last_write_time(from));
    int fd = ::open(tmp.c_str(), O_RDONLY);
    if (fd < 0 || ::fsync(fd) != 0) {
      int err = errno;
      if (fd >= 0) ::close(fd);
      throw std::runtime_error("Cannot write " + dest.string() + ": " + std::strerror(err));
    }
    ::close(fd);
    fs::rename(tmp, dest);
  } catch (...) {
    std::error_code ec;
    fs::remove(tmp, ec);
    throw;
  }
}

}  // namespace kelvane::platform
