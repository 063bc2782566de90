#include "platform/file_system.h"

#include <windows.h>

#include <aclapi.h>
#include <bcrypt.h>
#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/windows/system_text.h"

namespace kelvane::platform {

namespace fs = std::filesystem;
using windows::error_text;
using windows::PrivateAcl;
using windows::system_path;

namespace {

// The rule Linux does not have: a file another program holds open cannot be replaced. The
// system's words for it ("The process cannot access the file…") do not say what to do.
Failure failure_of(DWORD code) {
  if (code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION)
    return "the file is open in another program; close it there and try again";
  return error_text(code);
}

// The handle as a C runtime descriptor; the descriptor owns it from here on.
int descriptor_of(HANDLE h) {
  int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_BINARY);
  if (fd < 0) CloseHandle(h);
  return fd;
}

const DWORD SHARE_ALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

}  // namespace

std::string errno_text(int err) { return std::strerror(err); }

CreatedFile create_unique_file(const fs::path& folder, const std::string& prefix, const std::string& suffix,
                               Failure& why) {
  static const char LETTERS[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  PrivateAcl acl(false);
  for (int attempt = 0; attempt < 100; ++attempt) {
    unsigned char random[6];
    if (BCryptGenRandom(nullptr, random, sizeof random, BCRYPT_USE_SYSTEM_PREFERRED_RNG) != 0) {
      why = "no random source";
      return {};
    }
    std::string name = prefix;
    for (unsigned char r : random) name.push_back(LETTERS[r % (sizeof LETTERS - 1)]);
    name += suffix;
    fs::path path = folder / fs::u8path(name);
    HANDLE h = CreateFileW(system_path(path).c_str(), GENERIC_READ | GENERIC_WRITE, SHARE_ALL, acl.attributes(),
                           CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      DWORD code = GetLastError();
      if (code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS) continue;
      why = failure_of(code);
      return {};
    }
    int fd = descriptor_of(h);
    if (fd < 0) {
      why = errno_text(errno);
      DeleteFileW(system_path(path).c_str());
      return {};
    }
    return {path, fd};
  }
  why = "no unused file name";
  return {};
}

// CREATE_NEW never follows a link: a name that is taken, by a link too, fails.
int create_private_file_for_writing(const fs::path& path, Failure& why) {
  PrivateAcl acl(false);
  HANDLE h = CreateFileW(system_path(path).c_str(), GENERIC_READ | GENERIC_WRITE, SHARE_ALL, acl.attributes(),
                         CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    DWORD code = GetLastError();
    if (code != ERROR_FILE_EXISTS && code != ERROR_ALREADY_EXISTS) why = failure_of(code);
    return -1;
  }
  int fd = descriptor_of(h);
  if (fd < 0) why = errno_text(errno);
  return fd;
}

bool create_private_file(const fs::path& path, Failure& why) {
  int fd = create_private_file_for_writing(path, why);
  if (fd < 0) return false;
  _close(fd);
  return true;
}

Failure make_private_and_flush(const fs::path& path, bool to_disk) {
  // FILE_FLAG_OPEN_REPARSE_POINT: a link put in the working file's place is flushed as itself,
  // never followed to another file.
  HANDLE h = CreateFileW(system_path(path).c_str(), GENERIC_WRITE | WRITE_DAC | READ_CONTROL, SHARE_ALL, nullptr,
                         OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return failure_of(GetLastError());
  // Only the attributes: the full query also asks for the volume, and costs half a millisecond a
  // save under Wine.
  FILE_ATTRIBUTE_TAG_INFO info{};
  if (!GetFileInformationByHandleEx(h, FileAttributeTagInfo, &info, sizeof info) ||
      (info.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    CloseHandle(h);
    return "not a plain file";
  }
  PrivateAcl acl(false);
  if (acl.acl())
    SetSecurityInfo(h, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr,
                    nullptr, acl.acl(), nullptr);
  if (to_disk && !FlushFileBuffers(h)) {
    DWORD code = GetLastError();
    CloseHandle(h);
    return failure_of(code);
  }
  CloseHandle(h);
  return {};
}

Failure replace_file(const fs::path& from, const fs::path& to) {
  // The moved file keeps its own (private) rights; ReplaceFileW would give it the old file's.
  // A virus scanner or the search indexer holds a fresh file for a moment: wait a second at
  // most for it to let go.
  DWORD code = 0;
  for (int attempt = 0; attempt < 20; ++attempt) {
    if (MoveFileExW(system_path(from).c_str(), system_path(to).c_str(),
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
      return {};
    code = GetLastError();
    if (code != ERROR_SHARING_VIOLATION && code != ERROR_LOCK_VIOLATION && code != ERROR_ACCESS_DENIED) break;
    Sleep(50);
  }
  // Windows answers "access denied" for a target another program holds open, too: a probe for
  // the right to delete it tells that apart from a file or folder the user may not change.
  if (code == ERROR_ACCESS_DENIED) {
    HANDLE probe = CreateFileW(system_path(to).c_str(), DELETE, SHARE_ALL, nullptr, OPEN_EXISTING,
                               FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (probe != INVALID_HANDLE_VALUE)
      CloseHandle(probe);
    else if (GetLastError() == ERROR_SHARING_VIOLATION)
      code = ERROR_SHARING_VIOLATION;
  }
  return failure_of(code);
}

// NTFS journals the names in a folder itself, and MOVEFILE_WRITE_THROUGH waits for the move.
void flush_folder(const fs::path&) {}

void make_private(const fs::path& path, bool folder) {
  PrivateAcl acl(folder);
  if (!acl.acl()) return;
  std::wstring p = system_path(path);
  SetNamedSecurityInfoW(p.data(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                        nullptr, nullptr, acl.acl(), nullptr);
}

bool is_private(const fs::path& path) {
  std::wstring p = system_path(path);
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetNamedSecurityInfoW(p.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr,
                            &descriptor) != ERROR_SUCCESS)
    return false;
  std::string sid = windows::current_user_sid_bytes(), system = windows::local_system_sid_bytes();
  bool mine_only = dacl != nullptr && !sid.empty();
  for (DWORD i = 0; mine_only && i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    if (!GetAce(dacl, i, &ace)) {
      mine_only = false;
      break;
    }
    auto* header = static_cast<ACE_HEADER*>(ace);
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) continue;
    PSID who = &static_cast<ACCESS_ALLOWED_ACE*>(ace)->SidStart;
    mine_only = EqualSid(who, sid.data()) || (!system.empty() && EqualSid(who, system.data()));
  }
  LocalFree(descriptor);
  return mine_only;
}

int open_for_reading(const fs::path& path) {
  HANDLE h = CreateFileW(system_path(path).c_str(), GENERIC_READ, SHARE_ALL, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    DWORD code = GetLastError();
    errno = code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND     ? ENOENT
            : code == ERROR_ACCESS_DENIED || code == ERROR_SHARING_VIOLATION ? EACCES
                                                                             : EIO;
    return -1;
  }
  return descriptor_of(h);
}

std::ptrdiff_t read_some(int fd, void* buffer, std::size_t size) {
  return _read(fd, buffer, static_cast<unsigned>(size > (1u << 30) ? (1u << 30) : size));
}
std::ptrdiff_t write_some(int fd, const void* data, std::size_t size) {
  return _write(fd, data, static_cast<unsigned>(size > (1u << 30) ? (1u << 30) : size));
}
int close_file(int fd) { return _close(fd); }

namespace {
// FILETIME counts 100 ns steps from 1601.
const long long EPOCH_STEPS = 116444736000000000LL;
long long ns_of(const FILETIME& f) {
  return ((static_cast<long long>(f.dwHighDateTime) << 32 | f.dwLowDateTime) - EPOCH_STEPS) * 100;
}
FILETIME filetime_of(long long ns) {
  long long steps = ns / 100 + EPOCH_STEPS;
  return {static_cast<DWORD>(steps), static_cast<DWORD>(steps >> 32)};
}
}  // namespace

std::FILE* open_stream(const fs::path& path, const char* mode) {
  std::wstring wide_mode(mode, mode + std::strlen(mode));
  return _wfopen(system_path(path).c_str(), wide_mode.c_str());
}

std::FILE* stream_of(int fd, const char* mode) { return _fdopen(fd, mode); }

int open_private_for_writing(const fs::path& path) {
  PrivateAcl acl(false);
  HANDLE h = CreateFileW(system_path(path).c_str(), GENERIC_WRITE, SHARE_ALL, acl.attributes(), CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    DWORD code = GetLastError();
    errno = code == ERROR_PATH_NOT_FOUND ? ENOENT : code == ERROR_DISK_FULL ? ENOSPC : EACCES;
    return -1;
  }
  return descriptor_of(h);
}

std::FILE* open_stream_held(const fs::path& path) { return _wfsopen(system_path(path).c_str(), L"rbN", _SH_DENYWR); }

fs::path name_of_held(std::FILE*, const fs::path& path) { return path; }

// Flushing a whole volume takes an administrator on Windows; the moves are written through.
void sync_file_system(const fs::path&) {}

bool file_facts(int fd, FileFacts& facts) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(reinterpret_cast<HANDLE>(_get_osfhandle(fd)), &info)) {
    errno = EIO;
    return false;
  }
  facts.size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  const long long steps =
      (static_cast<long long>(info.ftLastWriteTime.dwHighDateTime) << 32 | info.ftLastWriteTime.dwLowDateTime);
  facts.written = static_cast<std::time_t>((steps - 116444736000000000LL) / 10000000LL);
  return true;
}

namespace {
std::mutex made_mutex;
std::vector<std::wstring> made_files;
void remove_made_files() {
  std::lock_guard<std::mutex> lock(made_mutex);
  for (const auto& f : made_files) {
    SetFileAttributesW(f.c_str(), FILE_ATTRIBUTE_NORMAL);
    DeleteFileW(f.c_str());
  }
}
}  // namespace

// Read-only and private to the user; the font libraries open it by a narrow name, so the short
// (8.3) form is given where the volume keeps one: a user's folder in Urdu has no other.
std::string process_file(const std::string& bytes) {
  wchar_t temp[MAX_PATH + 1];
  DWORD n = GetTempPathW(MAX_PATH + 1, temp);
  if (n == 0 || n > MAX_PATH) return {};
  Failure why;
  auto f = create_unique_file(fs::path(std::wstring(temp, n)), "kelvane-face-", ".ttf", why);
  if (f.fd < 0) return {};
  const char* p = bytes.data();
  size_t left = bytes.size();
  bool ok = true;
  while (ok && left > 0) {
    auto w = write_some(f.fd, p, left);
    ok = w > 0;
    if (ok) p += w, left -= static_cast<size_t>(w);
  }
  ok = close_file(f.fd) == 0 && ok;
  std::wstring wide = f.path.wstring();
  if (!ok) {
    DeleteFileW(wide.c_str());
    return {};
  }
  SetFileAttributesW(wide.c_str(), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_TEMPORARY);
  {
    std::lock_guard<std::mutex> lock(made_mutex);
    if (made_files.empty()) std::atexit(remove_made_files);
    made_files.push_back(wide);
  }
  wchar_t short_name[MAX_PATH + 1];
  DWORD s = GetShortPathNameW(wide.c_str(), short_name, MAX_PATH + 1);
  return windows::utf8(s > 0 && s <= MAX_PATH ? std::wstring(short_name, s) : wide);
}

Failure file_times(const fs::path& path, Timestamps& times) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExW(system_path(path).c_str(), GetFileExInfoStandard, &data)) return error_text(GetLastError());
  times.accessed_ns = ns_of(data.ftLastAccessTime);
  times.written_ns = ns_of(data.ftLastWriteTime);
  return {};
}

Failure set_file_times(int fd, const Timestamps& times) {
  FILETIME accessed = filetime_of(times.accessed_ns), written = filetime_of(times.written_ns);
  if (!SetFileTime(reinterpret_cast<HANDLE>(_get_osfhandle(fd)), nullptr, &accessed, &written))
    return error_text(GetLastError());
  return {};
}

// Enough for a centre of ten years and more (its file is about 700 MB); SQLite maps no more than
// the file holds.
long long database_map_bytes() { return 2LL << 30; }

}  // namespace kelvane::platform
