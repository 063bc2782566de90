#pragma once
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "core/error.h"

namespace kelvane {

// Every file the user or the program relies on is written here, whole: under a unique working
// name beside the target (created afresh and private to the user whatever the umask or the
// folder's rights), flushed to disk, renamed over the target, and the folder flushed too. A
// reader sees the old file or the new one, never half of either; on any failure the working file
// is removed and the target is left as it was.

// A write that did not happen. `what()` is "Cannot write <target>: <reason>"; `reason()` alone
// lets a caller say it in its own words.
class FileWriteError : public Error {
 public:
  FileWriteError(const std::filesystem::path& target, const std::string& reason)
      : Error("Cannot write " + target.string() + ": " + reason), reason_(reason) {}
  const std::string& reason() const { return reason_; }

 private:
  std::string reason_;
};

// The working file handed to a writer: open for writing as `fd`, or to be opened by `path` by
// a library that insists on a file name (it must write the file in place or rename over it).
struct WorkFile {
  std::filesystem::path path;
  int fd = -1;
};

// Creates a working file of the program's own (one that a later step reads, renames or removes:
// a restore's extracted files, the archive it decodes) afresh and private: never over a file
// that is there, never through a link (O_EXCL and mode 0600; on Windows an ACL of the user).
// Gives back a descriptor open for writing; FileWriteError when the name is taken or the file
// cannot be made.
int create_work_file(const std::filesystem::path& path);

// Writes all of `bytes` to `fd`, going on after interrupted and partial writes; false (errno
// set) when the file refuses.
bool write_whole(int fd, std::string_view bytes);

// How far a write waits for the disk. `disk`: the file and its folder are flushed before the
// write returns, as for everything the user relies on. `system`: a document the program makes
// again from the database on every use (an invoice's copy, its export) is renamed into place
// whole and left to the system to flush: under another program's heavy writing a flush waits
// for the disk for up to seconds, and the window with it.
enum class Flush { disk, system };

void write_file_atomically(const std::filesystem::path& target, std::string_view bytes, Flush flush = Flush::disk);
// `fill` writes the content; whatever it throws is passed on after the working file is removed.
void write_file_atomically(const std::filesystem::path& target, const std::function<void(const WorkFile&)>& fill);

enum class FileTimes { fresh, kept };
// Copies `from` over `target`; with FileTimes::kept the copy keeps the source's access and
// modification times.
void copy_file_atomically(const std::filesystem::path& from, const std::filesystem::path& target,
                          FileTimes times = FileTimes::fresh, Flush flush = Flush::disk);

// The path as UTF-8 text, as the C libraries (SQLite, MuPDF, qpdf, libpng, fontconfig) take
// file names on every system; Windows' own are UTF-16, and its narrow form is the ANSI code page,
// which cannot hold an Urdu folder name.
std::string utf8_path(const std::filesystem::path& path);

// True for the name of a working file a killed writer left behind (".<name>.XXXXXX.tmp").
bool is_work_file_name(std::string_view file_name);

// Removes from `folder` (not its sub-folders) the working files a killed run left behind. Only
// those older than an hour go: a younger one may be another process's write under way.
void remove_stale_work_files(const std::filesystem::path& folder);

}  // namespace kelvane
