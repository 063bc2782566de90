#pragma once
#include <windows.h>

#include <filesystem>
#include <string>
#include <string_view>

// What the Windows implementations of the platform share: text crossing the system boundary as
// UTF-16, the system's own words for an error, and the one security descriptor of private files.
namespace kelvane::platform::windows {

std::wstring wide(std::string_view utf8);
std::string utf8(std::wstring_view text);
// Long paths (past MAX_PATH) reach the wide file calls with the \\?\ prefix.
std::wstring system_path(const std::filesystem::path& path);

// GetLastError's value in the system's words ("Access is denied."), without the line break.
std::string error_text(DWORD code);

// A DACL granting this user alone full control, besides the system itself (LocalSystem, as which
// Windows' own services run: it reads every file anyway), not inheriting from the folder above;
// folders pass it on to what is made in them. Null when the user's SID cannot be read.
class PrivateAcl {
 public:
  explicit PrivateAcl(bool folder);
  ~PrivateAcl();
  PrivateAcl(const PrivateAcl&) = delete;
  PrivateAcl& operator=(const PrivateAcl&) = delete;
  PACL acl() const { return acl_; }
  // For CreateFileW / CreateDirectoryW: the object is private from its first moment.
  SECURITY_ATTRIBUTES* attributes() { return acl_ ? &attributes_ : nullptr; }

 private:
  PACL acl_ = nullptr;
  SECURITY_DESCRIPTOR descriptor_{};
  SECURITY_ATTRIBUTES attributes_{};
};

// This user's SID, or empty; LocalSystem's.
std::string current_user_sid_bytes();
std::string local_system_sid_bytes();

}  // namespace kelvane::platform::windows
