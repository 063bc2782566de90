#pragma once
#include <cstdint>
#include <filesystem>
#include <string>

// What the tests check of files in each system's own terms: who may read them (the mode on
// POSIX, the ACL on Windows) and their times. One implementation per system (support/posix,
// support/windows).
namespace kelvane::test {

// Mode 0600 (0700 for a folder) and ours, on POSIX; an ACL of this user alone, on Windows.
bool is_private_file(const std::filesystem::path& p);
bool is_private_folder(const std::filesystem::path& p);
// The rights in words, for a failure message.
std::string rights_text(const std::filesystem::path& p);

// Lets every user read the file (mode 0644; on Windows an ACL the folder passes on).
void share_with_everyone(const std::filesystem::path& p);
// Takes every right away, then gives them back to this user.
void make_unreadable(const std::filesystem::path& p);
void make_readable_again(const std::filesystem::path& p);
// Why this process reads files whatever their rights (root on POSIX; under Wine, which keeps no
// ACLs); empty when it does not.
std::string why_every_file_is_readable();

// A folder as the backup settings of a centre on this system name it, and one as a centre on
// the other system (Linux, Windows) would: not a full path here.
std::string folder_of_this_system();
std::string folder_of_the_other_system();
// True when the Windows program runs under Wine, for the tests of what Wine does not copy.
bool under_wine();

// Expects the file (folder) to be this user's alone. Under Wine, which keeps no ACL of its own (it
// maps one onto the Unix mode bits and back, losing it), the check is not made and the test
// says so in its output.
void expect_private_file(const std::filesystem::path& p);
void expect_private_folder(const std::filesystem::path& p);
// Prints, for the test's output, what was not checked under Wine and why.
void note_not_checked_under_wine(const std::string& what, const std::string& why);

// This process has the file open (Windows cannot replace or remove a file while it is).
bool open_in_this_process(const std::filesystem::path& p);

// While it lives, the file is held open as a PDF viewer holds the file it shows: others may read
// it, not write, rename or delete it. Windows then refuses to replace it; POSIX lets it be.
class HeldByAViewer {
 public:
  explicit HeldByAViewer(const std::filesystem::path& p);
  ~HeldByAViewer();
  HeldByAViewer(const HeldByAViewer&) = delete;
  HeldByAViewer& operator=(const HeldByAViewer&) = delete;
  // Whether this system keeps a file held so from being replaced.
  static bool keeps_it();

 private:
  std::intptr_t handle_ = -1;
};

// The printer the program names when the system names no default printer: the system's own
// default ("Windows default printer" on Windows).
std::string fallback_printer_name();

// What a test makes go wrong with a file, for the system's own words for it (strerror on POSIX,
// the system's message on Windows), as the program passes them on.
enum class FileFault {
  folder_in_the_way,  // a folder stands where a file is to be written
  file_in_the_way,    // a file stands where a folder of the path should be
};
std::string system_words(FileFault fault);

// A file's access and modification times, in seconds and nanoseconds since 1970.
struct Times {
  std::int64_t access_s = 0;
  long access_ns = 0;
  std::int64_t write_s = 0;
  long write_ns = 0;
};
Times times_of(const std::filesystem::path& p);
void set_times(const std::filesystem::path& p, const Times& t);

// While it lives, new files get the widest rights the process may give them (umask 0 on POSIX;
// Windows has no umask).
class OpenFileCreation {
 public:
  OpenFileCreation();
  ~OpenFileCreation();
  OpenFileCreation(const OpenFileCreation&) = delete;
  OpenFileCreation& operator=(const OpenFileCreation&) = delete;

 private:
  unsigned old_ = 0;
};

}  // namespace kelvane::test
