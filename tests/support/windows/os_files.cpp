/*
 * Carries out the tests' file checks and set-ups with Win32 calls: reading and changing access
 * lists, holding a file open, and getting or setting file times. The access-list functions work on
 * a path's DACL, and most buffers Windows hands back are released with LocalFree once nothing
 * points into them. The time functions share one way of opening a path and a pair of conversions
 * between FILETIME and Unix seconds with nanoseconds. Some answers depend on under_wine(), which
 * looks for an export that only Wine's ntdll has.
 */
#include "support/os_files.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <cstdio>

#include "platform/file_system.h"
#include "platform/windows/system_text.h"

namespace kelvane::test {

bool is_private_file(const std::filesystem::path& p) {
  return std::filesystem::is_regular_file(p) && platform::is_private(p);
}
bool is_private_folder(const std::filesystem::path& p) {
  return std::filesystem::is_directory(p) && platform::is_private(p);
}
// The DACL as its entries: allowed (+) or denied (-), the SID and the access mask.
std::string rights_text(const std::filesystem::path& p) {
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  std::wstring path = p.wstring();
  if (GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr,
                            &descriptor) != ERROR_SUCCESS)
    return "no ACL could be read";
  // A missing DACL and an empty one are opposites: the first grants everyone full access, the
  // second grants no one any and prints as "ACL:" with nothing after it.
  std::string text = dacl ? "ACL:" : "no DACL (everyone may)";
  for (DWORD i = 0; dacl && i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    if (!GetAce(dacl, i, &ace)) break;
    auto* header = static_cast<ACE_HEADER*>(ace);
    auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);  // a denied entry has the same layout
    LPWSTR sid = nullptr;
    ConvertSidToStringSidW(&allowed->SidStart, &sid);
    char entry[160];
    // Read access for everyone, for example, prints as " +S-1-1-0:00120089". A SID that could not
    // be converted prints as "?".
    std::snprintf(entry, sizeof entry, " %c%ls:%08lx", header->AceType == ACCESS_ALLOWED_ACE_TYPE ? '+' : '-',
                  sid ? sid : L"?", static_cast<unsigned long>(allowed->Mask));
    text += entry;
    if (sid) LocalFree(sid);
  }
  // `dacl` points into this block, so it can be freed only after the loop.
  if (descriptor) LocalFree(descriptor);
  return text;
}

// Everyone (S-1-1-0) may read, besides this user.
void share_with_everyone(const std::filesystem::path& p) {
  SID_IDENTIFIER_AUTHORITY world = SECURITY_WORLD_SID_AUTHORITY;
  PSID everyone = nullptr;
  if (!AllocateAndInitializeSid(&world, 1, SECURITY_WORLD_RID, 0, 0, 0, 0, 0, 0, 0, &everyone)) return;
  EXPLICIT_ACCESSW access{};
  access.grfAccessPermissions = GENERIC_READ;
  access.grfAccessMode = GRANT_ACCESS;
  access.grfInheritance = NO_INHERITANCE;
  // Naming the group by SID works on every language of Windows, where the group's display name
  // differs.
  access.Trustee.TrusteeForm = TRUSTEE_IS_SID;
  access.Trustee.TrusteeType = TRUSTEE_IS_WELL_KNOWN_GROUP;
  access.Trustee.ptstrName = static_cast<LPWSTR>(everyone);
  PACL old_acl = nullptr, new_acl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  std::wstring path = p.wstring();
  // The new entry is merged into the present list, so the rights already there stay. If either
  // step fails, the file is left as it was.
  if (GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &old_acl,
                            nullptr, &descriptor) == ERROR_SUCCESS &&
      SetEntriesInAclW(1, &access, old_acl, &new_acl) == ERROR_SUCCESS)
    SetNamedSecurityInfoW(path.data(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, new_acl, nullptr);
  if (new_acl) LocalFree(new_acl);
  if (descriptor) LocalFree(descriptor);
  FreeSid(everyone);
}

// An empty, protected DACL: no one may open the file (its owner may still change the DACL).
void make_unreadable(const std::filesystem::path& p) {
  // The size covers the header alone, so there is no room for an entry and the list stays empty.
  ACL empty;
  InitializeAcl(&empty, sizeof empty, ACL_REVISION);
  std::wstring path = p.wstring();
  // Without the PROTECTED flag, entries inherited from the parent folder would be added back and
  // could open the file again.
  SetNamedSecurityInfoW(path.data(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                        nullptr, nullptr, &empty, nullptr);
}
void make_readable_again(const std::filesystem::path& p) { platform::make_private(p, false); }
std::string why_every_file_is_readable() { return under_wine() ? "Wine keeps no ACLs" : ""; }
std::string folder_of_this_system() { return R"(D:\Centre Backups)"; }
std::string folder_of_the_other_system() { return "/srv/centre-backups"; }
std::string fallback_printer_name() { return "Windows default printer"; }

// Windows refuses to replace a folder by a file, and finds no path through a file.
std::string system_words(FileFault fault) {
  return platform::windows::error_text(fault == FileFault::folder_in_the_way ? ERROR_ACCESS_DENIED
                                                                             : ERROR_PATH_NOT_FOUND);
}

bool under_wine() {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

namespace {
// FILETIME counts 100 ns steps from 1601.
const std::int64_t EPOCH_STEPS = 116444736000000000LL;
FILETIME filetime_of(std::int64_t s, long ns) {
  // For s = 1 and ns = 250 this gives 10000000 + 2 steps after the Unix epoch; anything below 100
  // ns is dropped.
  std::int64_t steps = s * 10000000LL + ns / 100 + EPOCH_STEPS;
  return {static_cast<DWORD>(steps), static_cast<DWORD>(steps >> 32)};
}
void split(const FILETIME& f, std::int64_t& s, long& ns) {
  // The high half is widened before the shift, as a 32-bit value cannot be shifted by 32. Times
  // before 1970 come out with both parts zero or negative: half a second earlier is s = 0, ns =
  // -500000000, which filetime_of turns back correctly.
  std::int64_t steps = ((static_cast<std::int64_t>(f.dwHighDateTime) << 32) | f.dwLowDateTime) - EPOCH_STEPS;
  s = steps / 10000000LL;
  ns = static_cast<long>(steps % 10000000LL) * 100;
}
HANDLE open_for_times(const std::filesystem::path& p, DWORD access) {
  // Backup semantics let the call open folders as well as files, and full sharing lets it work
  // beside other open handles.
  return CreateFileW(p.wstring().c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                     OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}
}  // namespace

bool open_in_this_process(const std::filesystem::path& p) {
  // Asking for the file with no sharing at all is refused while any handle to it is open.
  HANDLE h = CreateFileW(p.wstring().c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h != INVALID_HANDLE_VALUE) {
    CloseHandle(h);
    return false;
  }
  // A missing file or a refused right gives another error code and so counts as not open.
  return GetLastError() == ERROR_SHARING_VIOLATION;
}

// Sharing only reads means that others can read the file, but cannot write, rename or delete it
// until the destructor closes the handle.
HeldByAViewer::HeldByAViewer(const std::filesystem::path& p)
    : handle_(reinterpret_cast<std::intptr_t>(CreateFileW(p.wstring().c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr))) {
  // A constructor cannot use the ASSERT forms, which return from the function, so a failed open is
  // recorded and the object lives on with an invalid handle.
  EXPECT_NE(reinterpret_cast<HANDLE>(handle_), INVALID_HANDLE_VALUE) << p;
}
HeldByAViewer::~HeldByAViewer() {
  if (reinterpret_cast<HANDLE>(handle_) != INVALID_HANDLE_VALUE) CloseHandle(reinterpret_cast<HANDLE>(handle_));
}
bool HeldByAViewer::keeps_it() { return true; }

// If the path cannot be opened, the result is returned as it was constructed, with no error
// reported.
Times times_of(const std::filesystem::path& p) {
  Times t;
  HANDLE h = open_for_times(p, FILE_READ_ATTRIBUTES);
  FILETIME accessed{}, written{};
  if (h != INVALID_HANDLE_VALUE && GetFileTime(h, nullptr, &accessed, &written)) {
    split(accessed, t.access_s, t.access_ns);
    split(written, t.write_s, t.write_ns);
  }
  if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  return t;
}
void set_times(const std::filesystem::path& p, const Times& t) {
  HANDLE h = open_for_times(p, FILE_WRITE_ATTRIBUTES);
  if (h == INVALID_HANDLE_VALUE) return;
  FILETIME accessed = filetime_of(t.access_s, t.access_ns), written = filetime_of(t.write_s, t.write_ns);
  // The null argument leaves the creation time unchanged.
  SetFileTime(h, nullptr, &accessed, &written);
  CloseHandle(h);
}

OpenFileCreation::OpenFileCreation() = default;
OpenFileCreation::~OpenFileCreation() = default;

}  // namespace kelvane::test
