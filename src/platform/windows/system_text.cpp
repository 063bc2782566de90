/*
 * Converts text between UTF-8 and UTF-16, prepares long paths and error messages, and builds the
 * access list for private files. The access list combines two SIDs, the process user's and
 * LocalSystem's, which are passed around as raw bytes in strings. If either is missing or a step
 * of the build fails, the object holds no list and hands out null attributes, so callers have to
 * check for that.
 */
#include "platform/windows/system_text.h"

#include <windows.h>

#include <aclapi.h>

#include <vector>

namespace kelvane::platform::windows {

std::wstring wide(std::string_view utf8) {
  if (utf8.empty()) return {};
  // The first call measures and the second fills. With an explicit length no terminator is
  // counted, and a length of zero is an error to the API, hence the early return.
  int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

std::string utf8(std::wstring_view text) {
  if (text.empty()) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
  return out;
}

std::wstring system_path(const std::filesystem::path& path) {
  // Made absolute with backslashes first, because behind the prefix Windows no longer resolves
  // relative parts or forward slashes.
  std::wstring p = std::filesystem::absolute(path).make_preferred().wstring();
  // MAX_PATH is 260, so paths from 248 characters on get the prefix: a new directory's path must
  // leave room for an 8.3 file name. One that already has it is returned as it is.
  if (p.size() < MAX_PATH - 12 || p.rfind(L"\\\\?\\", 0) == 0) return p;
  // A share needs its own form: \\server\share becomes \\?\UNC\server\share.
  if (p.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + p.substr(2);
  return L"\\\\?\\" + p;
}

std::string error_text(DWORD code) {
  wchar_t* buf = nullptr;
  // The system allocates the buffer, so it is freed with LocalFree below. Inserts are ignored
  // because there are no arguments to fill a message's placeholders.
  DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, code, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  std::wstring text = n && buf ? std::wstring(buf, n) : L"";
  if (buf) LocalFree(buf);
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ')) text.pop_back();
  if (text.empty()) return "system error " + std::to_string(code);
  return utf8(text);
}

namespace {

std::string read_user_sid_bytes() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
  DWORD size = 0;
  // Expected to fail: it only reports the size needed.
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> buf(size);
  std::string sid;
  if (size && GetTokenInformation(token, TokenUser, buf.data(), size, &size)) {
    PSID user = reinterpret_cast<TOKEN_USER*>(buf.data())->User.Sid;
    // The SID lies inside buf, so its bytes are copied out. The length is explicit because they
    // may include zeros.
    sid.assign(static_cast<const char*>(user), GetLengthSid(user));
  }
  CloseHandle(token);
  return sid;
}

}  // namespace

// Asked for every private file (twice a save): the process's user does not change, and each ask
// is a round of token queries (a tenth of a millisecond under Wine).
std::string current_user_sid_bytes() {
  // Initialised once, even when several threads make the first call together.
  static const std::string sid = read_user_sid_bytes();
  return sid;
}

std::string local_system_sid_bytes() {
  std::string sid(SECURITY_MAX_SID_SIZE, '\0');
  DWORD size = static_cast<DWORD>(sid.size());
  if (!CreateWellKnownSid(WinLocalSystemSid, nullptr, sid.data(), &size)) return {};
  sid.resize(size);
  return sid;
}

PrivateAcl::PrivateAcl(bool folder) {
  std::string sid = current_user_sid_bytes(), system = local_system_sid_bytes();
  if (sid.empty() || system.empty()) return;
  PSID user = sid.data();
  // Each ACE structure already contains the first four bytes of its SID, so this sum is slightly
  // more than enough.
  DWORD size = sizeof(ACL) + 2 * sizeof(ACCESS_ALLOWED_ACE) + GetLengthSid(user) + GetLengthSid(system.data());
  acl_ = static_cast<PACL>(LocalAlloc(LPTR, size));
  DWORD inherit = folder ? (OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE) : 0;
  // The descriptor stores a pointer to the list, not a copy, so acl_ must live as long as the
  // object. The protected flag is what keeps out entries inherited from the parent folder.
  if (!acl_ || !InitializeAcl(acl_, size, ACL_REVISION) ||
      !AddAccessAllowedAceEx(acl_, ACL_REVISION, inherit, GENERIC_ALL, user) ||
      !AddAccessAllowedAceEx(acl_, ACL_REVISION, inherit, GENERIC_ALL, system.data()) ||
      !InitializeSecurityDescriptor(&descriptor_, SECURITY_DESCRIPTOR_REVISION) ||
      !SetSecurityDescriptorDacl(&descriptor_, TRUE, acl_, FALSE) ||
      !SetSecurityDescriptorControl(&descriptor_, SE_DACL_PROTECTED, SE_DACL_PROTECTED)) {
    if (acl_) LocalFree(acl_);
    acl_ = nullptr;
    return;
  }
  attributes_.nLength = sizeof attributes_;
  // Points into this same object, so the pointer from attributes() is good only while the object
  // lives.
  attributes_.lpSecurityDescriptor = &descriptor_;
  attributes_.bInheritHandle = FALSE;
}

PrivateAcl::~PrivateAcl() {
  if (acl_) LocalFree(acl_);
}

}  // namespace kelvane::platform::windows
