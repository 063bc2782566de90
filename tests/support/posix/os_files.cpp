/*
 * Answers the tests' questions about files with POSIX calls: rights are mode bits, times come from
 * stat, and open files are looked up under /proc. Two classes change the process for as long as
 * they live, one holding a file open and the other clearing the umask, and undo it when destroyed.
 */
#include "support/os_files.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace kelvane::test {

namespace {
unsigned mode_of(const std::filesystem::path& p) {
  struct stat st {};
  // One above the highest mode, so a path that cannot be read matches no expected mode;
  // rights_text shows it as "mode 10000".
  if (::stat(p.c_str(), &st) != 0) return 07777u + 1;
  return st.st_mode & 07777;
}
}  // namespace

// All twelve mode bits are compared, so a setuid or sticky bit fails the check as well.
bool is_private_file(const std::filesystem::path& p) { return mode_of(p) == 0600u; }
bool is_private_folder(const std::filesystem::path& p) { return mode_of(p) == 0700u; }
std::string rights_text(const std::filesystem::path& p) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "mode %04o", mode_of(p));
  return buf;
}
void share_with_everyone(const std::filesystem::path& p) { ::chmod(p.c_str(), 0644); }
void make_unreadable(const std::filesystem::path& p) { ::chmod(p.c_str(), 0); }
void make_readable_again(const std::filesystem::path& p) { ::chmod(p.c_str(), 0600); }
std::string why_every_file_is_readable() { return ::geteuid() == 0 ? "root reads files whatever their rights" : ""; }
std::string folder_of_this_system() { return "/srv/centre-backups"; }
std::string folder_of_the_other_system() { return R"(C:\Users\Reception\TAVRO Kelvane\backups)"; }
bool under_wine() { return false; }

// Close-on-exec keeps the descriptor out of programs the test starts, which would otherwise hold
// the file open too.
HeldByAViewer::HeldByAViewer(const std::filesystem::path& p) : handle_(::open(p.c_str(), O_RDONLY | O_CLOEXEC)) {
  EXPECT_GE(handle_, 0) << p;
}
HeldByAViewer::~HeldByAViewer() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
}
bool HeldByAViewer::keeps_it() { return false; }

bool open_in_this_process(const std::filesystem::path& p) {
  std::error_code ec;
  // The links under /proc/self/fd name resolved absolute paths, so the path is resolved before
  // comparing. A file that does not exist counts as not open.
  const auto file = std::filesystem::canonical(p, ec);
  if (ec) return false;
  for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
    // An entry that cannot be read gives an empty path, which matches nothing, and the search goes
    // on.
    std::error_code link;
    if (std::filesystem::read_symlink(fd.path(), link) == file) return true;
  }
  return false;
}

std::string fallback_printer_name() { return "System default printer"; }

std::string system_words(FileFault fault) {
  // Opening a folder for writing fails with EISDIR, and a path that runs through a plain file with
  // ENOTDIR.
  return std::strerror(fault == FileFault::folder_in_the_way ? EISDIR : ENOTDIR);
}

Times times_of(const std::filesystem::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  // When stat fails, the zeroed structure makes all the times 0.
  return {st.st_atim.tv_sec, st.st_atim.tv_nsec, st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
}
void set_times(const std::filesystem::path& p, const Times& t) {
  const timespec both[2] = {{t.access_s, t.access_ns}, {t.write_s, t.write_ns}};
  ::utimensat(AT_FDCWD, p.c_str(), both, 0);
}

// umask returns the mask it replaces, kept for the destructor. The mask belongs to the whole
// process, so files made by other threads are affected too.
OpenFileCreation::OpenFileCreation() : old_(::umask(0)) {}
OpenFileCreation::~OpenFileCreation() { ::umask(static_cast<mode_t>(old_)); }

}  // namespace kelvane::test
