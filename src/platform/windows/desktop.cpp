#include "platform/desktop.h"

#include <windows.h>

#include <shellapi.h>

#include <stdexcept>

#include "platform/windows/system_text.h"

namespace kelvane::platform {

namespace {

// The shell's "open" action: the viewer the user chose for the file's type, the default browser
// for an address.
void shell_open(const std::string& target) {
  std::wstring what = windows::wide(target);
  auto rc = reinterpret_cast<INT_PTR>(ShellExecuteW(nullptr, L"open", what.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  if (rc <= 32) {
    std::string why = rc == SE_ERR_NOASSOC ? "no program is set to open it"
                                           : windows::error_text(rc == 0 ? ERROR_OUTOFMEMORY : GetLastError());
    throw std::runtime_error("Cannot open " + target + ": " + why);
  }
}

}  // namespace

void SystemDesktop::open_file(const std::string& path) { shell_open(path); }
void SystemDesktop::open_url(const std::string& url) { shell_open(url); }

}  // namespace kelvane::platform
