#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string>

namespace kelvane::platform {

// The file-system calls under the program's whole-file saves, private files and file reading.
// Files are handed around as C runtime descriptors (int) on every system, so that a library that
// writes to a descriptor (the backup's ZIP writer) needs nothing else. A call that fails returns
// why in the system's own words (`Failure`, empty on success) or, for the descriptor calls, -1
// with errno set.
using Failure = std::string;

struct CreatedFile {
  std::filesystem::path path;
  int fd = -1;
};

// Creates `folder/<prefix>XXXXXX<suffix>`, X being random letters and digits, under a name that
// did not exist, open for writing and readable by this user alone whatever the umask or the
// folder's inherited rights. On failure `fd` is -1 and `why` says why.
CreatedFile create_unique_file(const std::filesystem::path& folder, const std::string& prefix,
                               const std::string& suffix, Failure& why);

// Creates `path` empty and private when nothing is there; false when something already is (then
// `why` stays empty) or it cannot be created (`why` says why).
bool create_private_file(const std::filesystem::path& path, Failure& why);
// The same, open for writing: a descriptor, or -1 with `why` (empty when something is there,
// a link included: it is never followed).
int create_private_file_for_writing(const std::filesystem::path& path, Failure& why);

// The file at `path`, which must be a plain file and not a link, made private and, with
// `to_disk`, flushed to the disk with everything written to it so far.
Failure make_private_and_flush(const std::filesystem::path& path, bool to_disk = true);

// Puts `from` in the place of `to` in one step: a reader sees one or the other. A file the
// system keeps from being replaced (open in another program, on Windows) is retried for a moment.
Failure replace_file(const std::filesystem::path& from, const std::filesystem::path& to);

// Flushes the folder's own record (the names in it) where the system needs it flushed apart.
void flush_folder(const std::filesystem::path& folder);

// Makes a file or folder this user's alone (mode 0600 / 0700; on Windows an ACL of the user and
// of the system itself, which a folder passes on to what is made in it). Errors are ignored by design: the callers make
// private what is theirs and leave alone what the system does not let them change.
void make_private(const std::filesystem::path& path, bool folder);

// Whether `path` is readable by this user only, as make_private leaves it.
bool is_private(const std::filesystem::path& path);

int open_for_reading(const std::filesystem::path& path);
std::ptrdiff_t read_some(int fd, void* buffer, std::size_t size);
std::ptrdiff_t write_some(int fd, const void* data, std::size_t size);
int close_file(int fd);
// A file's access and modification times, in nanoseconds since 1970.
struct Timestamps {
  long long accessed_ns = 0;
  long long written_ns = 0;
};
// Read by name before the file is opened: opening or reading it may move its access time (Wine
// moves it at the opening).
Failure file_times(const std::filesystem::path& path, Timestamps& times);
Failure set_file_times(int fd, const Timestamps& times);

// A C stream on the file at `path` (fopen's modes), opened by its UTF-16 name on Windows; null
// with errno set when it cannot be opened.
std::FILE* open_stream(const std::filesystem::path& path, const char* mode);
// The descriptor as a C stream, which owns it from then on; null (errno set) when it cannot be.
std::FILE* stream_of(int fd, const char* mode);
// Opens `path` for writing, emptied when it is there, made private when it is made: a
// descriptor, or -1 with errno set.
int open_private_for_writing(const std::filesystem::path& path);

// How many bytes of a database file SQLite may read through a memory map (PRAGMA mmap_size): on
// Windows a plain read costs a system call and a copy that a mapped page does not; 0 keeps
// SQLite's own reads.
long long database_map_bytes();

// Opens the file for reading so that it stays the file it was: on Windows no one may write,
// rename or delete it while it is open.
std::FILE* open_stream_held(const std::filesystem::path& path);
// A name by which other openers (a library's own threads) reach exactly the file `stream` holds
// open, whatever `path` names by now: /proc/self/fd/N on Linux; on Windows `path` itself, which
// the held stream keeps in place.
std::filesystem::path name_of_held(std::FILE* stream, const std::filesystem::path& path);
// Everything written so far on the file system of `folder` reaches the disk, where the system
// offers that in one call (Linux's syncfs); elsewhere nothing happens.
void sync_file_system(const std::filesystem::path& folder);

// The size and modification time (seconds since 1970) of the file open as `fd`; false with
// errno set when the system cannot say.
struct FileFacts {
  std::uint64_t size = 0;
  std::time_t written = 0;
};
bool file_facts(int fd, FileFacts& facts);

// A file holding `bytes` for the life of the process, which the font libraries open by name and
// no other program may change: a sealed memory file on Linux (named under /proc/self/fd), a
// private file in the user's temporary folder on Windows, removed when the program ends. Its
// name as UTF-8 text; empty when it cannot be made.
std::string process_file(const std::string& bytes);

// The text of an errno value, as the system words it.
std::string errno_text(int err);

}  // namespace kelvane::platform
