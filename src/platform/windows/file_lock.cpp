#include "platform/file_lock.h"

#include <windows.h>

#include <io.h>
#include <winternl.h>

#include "platform/windows/system_text.h"

namespace kelvane::platform {

namespace {

// Windows' locks are mandatory: a locked byte cannot be written through another handle, this
// process's own included (a library writing a locked working file by its name). The lock is
// therefore taken on one byte far past any file's end, which no one reads or writes; it binds
// only those who ask for it, as flock's do.
const DWORD FAR_LOW = 0xFFFFFFFE, FAR_HIGH = 0x7FFFFFFF;

DWORD take_lock(HANDLE h, FileLock::Mode mode) {
  OVERLAPPED at{};
  at.Offset = FAR_LOW;
  at.OffsetHigh = FAR_HIGH;
  DWORD flags = LOCKFILE_FAIL_IMMEDIATELY | (mode == FileLock::Mode::exclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0);
  return LockFileEx(h, flags, 0, 1, 0, &at) ? ERROR_SUCCESS : GetLastError();
}

HANDLE handle_of(int fd) { return reinterpret_cast<HANDLE>(_get_osfhandle(fd)); }

// The handle locked and made a descriptor, or -1 (with `why` busy when another holds the lock).
int locked(HANDLE h, FileLock::Mode mode, FileLock::Refusal& why) {
  if (h == INVALID_HANDLE_VALUE) return -1;
  if (DWORD err = take_lock(h, mode); err != ERROR_SUCCESS) {
    CloseHandle(h);
    if (err == ERROR_LOCK_VIOLATION || err == ERROR_IO_PENDING) why = FileLock::Refusal::busy;
    return -1;
  }
  int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), 0);
  if (fd < 0) {
    CloseHandle(h);
    return -1;
  }
  why = FileLock::Refusal::none;
  return fd;
}

const DWORD SHARE_ALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

}  // namespace

std::unique_ptr<FileLock> FileLock::try_lock(const std::filesystem::path& path, Mode mode, Refusal* refusal) {
  Refusal ignored;
  Refusal& why = refusal ? *refusal : ignored;
  why = Refusal::unavailable;
  windows::PrivateAcl acl(false);
  HANDLE h = CreateFileW(windows::system_path(path).c_str(), GENERIC_READ | GENERIC_WRITE, SHARE_ALL, acl.attributes(),
                         OPEN_ALWAYS, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  int fd = locked(h, mode, why);
  if (fd < 0) return nullptr;
  return std::unique_ptr<FileLock>(new FileLock(fd));
}

std::unique_ptr<FileLock> FileLock::try_lock_existing(const std::filesystem::path& path, Mode mode) {
  Refusal why = Refusal::unavailable;
  HANDLE h = CreateFileW(windows::system_path(path).c_str(), GENERIC_READ, SHARE_ALL, nullptr, OPEN_EXISTING,
                         FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  int fd = locked(h, mode, why);
  if (fd < 0) return nullptr;
  return std::unique_ptr<FileLock>(new FileLock(fd));
}

// Closing the handle releases the lock.
FileLock::~FileLock() { _close(fd_); }

bool FileLock::names(const std::filesystem::path& path) const { return is_same_file(fd_, path); }

FileLock::Refusal lock_open_file(int fd) {
  DWORD err = take_lock(handle_of(fd), FileLock::Mode::exclusive);
  return err == ERROR_SUCCESS                                     ? FileLock::Refusal::none
         : err == ERROR_LOCK_VIOLATION || err == ERROR_IO_PENDING ? FileLock::Refusal::busy
                                                                  : FileLock::Refusal::unavailable;
}

namespace {

// One file is one file number and moment of making. The number is unique on its volume only,
// but a name cannot lead to another volume without a folder of the path being swapped for a
// mount point there, and a file there with the same number and the same creation time down to
// 100 ns is not met. Windows' own identity, the number with the volume's serial, asks for the
// volume too, and costs a third of a millisecond a query under Wine (twice a save).
bool same_file(HANDLE a, HANDLE b) {
  FILE_INTERNAL_INFORMATION na{}, nb{};
  FILE_BASIC_INFO ba{}, bb{};
  IO_STATUS_BLOCK io{};
  return NT_SUCCESS(NtQueryInformationFile(a, &io, &na, sizeof na, FileInternalInformation)) &&
         NT_SUCCESS(NtQueryInformationFile(b, &io, &nb, sizeof nb, FileInternalInformation)) &&
         GetFileInformationByHandleEx(a, FileBasicInfo, &ba, sizeof ba) &&
         GetFileInformationByHandleEx(b, FileBasicInfo, &bb, sizeof bb) &&
         na.IndexNumber.QuadPart == nb.IndexNumber.QuadPart && ba.CreationTime.QuadPart == bb.CreationTime.QuadPart;
}

}  // namespace

bool is_same_file(int fd, const std::filesystem::path& path) {
  HANDLE h = CreateFileW(windows::system_path(path).c_str(), FILE_READ_ATTRIBUTES, SHARE_ALL, nullptr, OPEN_EXISTING,
                         FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  bool same = same_file(handle_of(fd), h);
  CloseHandle(h);
  return same;
}

// NTFS takes 255 UTF-16 units a name. Paths are held to MAX_PATH: several libraries the program
// hands names to open files by the narrow, short form.
std::size_t longest_file_name(const std::filesystem::path&) { return 255; }
std::size_t longest_path() { return MAX_PATH - 1; }

}  // namespace kelvane::platform
