/*
 * Finds the user's folders through the Windows environment and known-folder calls, and breaks a
 * time into local fields.
 */
#include "platform/environment.h"

#include <windows.h>

#include <knownfolders.h>
#include <shlobj.h>

#include <string>

namespace kelvane::platform {

namespace fs = std::filesystem;

std::optional<fs::path> environment_path(const char* name) {
  std::wstring wide(name, name + std::char_traits<char>::length(name));
  DWORD n = GetEnvironmentVariableW(wide.c_str(), nullptr, 0);
  // The size includes the terminating null: 0 means unset and 1 means empty, and both count as no
  // value.
  if (n <= 1) return std::nullopt;
  std::wstring value(n, L'\0');
  // On success this call returns the length without the null: a value of 8 characters gives n = 9,
  // and the string shrinks back to 8.
  value.resize(GetEnvironmentVariableW(wide.c_str(), value.data(), n));
  if (value.empty()) return std::nullopt;
  return fs::path(value);
}

fs::path home_folder() {
  if (auto h = environment_path("USERPROFILE")) return *h;
  return fs::current_path();
}

fs::path documents_folder() {
  PWSTR path = nullptr;
  fs::path out;
  if (SHGetKnownFolderPath(FOLDERID_Documents, KF_FLAG_DEFAULT, nullptr, &path) == S_OK && path) out = path;
  // The buffer is the caller's to free whether or not the call succeeded; CoTaskMemFree accepts
  // null.
  CoTaskMemFree(path);
  return out.empty() ? home_folder() / "Documents" : out;
}

std::tm local_time(std::time_t t) {
  std::tm tm{};
  localtime_s(&tm, &t);
  return tm;
}

}  // namespace kelvane::platform
