#include "platform/os_facts.h"

#include <windows.h>

#include <psapi.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include "platform/windows/system_text.h"

namespace kelvane::platform {

// RtlGetVersion tells the truth where GetVersionEx answers as the program's manifest allows.
std::string os_version_text() {
  using Query = LONG(WINAPI*)(OSVERSIONINFOEXW*);
  OSVERSIONINFOEXW v{};
  v.dwOSVersionInfoSize = sizeof v;
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  auto query =
      ntdll ? reinterpret_cast<Query>(reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlGetVersion"))) : nullptr;
  if (!query || query(&v) != 0) return "unknown";
  return "major=" + std::to_string(v.dwMajorVersion) + ", minor=" + std::to_string(v.dwMinorVersion) +
         ", build=" + std::to_string(v.dwBuildNumber) + ", platform=" + std::to_string(v.dwPlatformId) +
         ", service_pack='" + windows::utf8(v.szCSDVersion) + "'";
}

std::filesystem::path executable_path() {
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return std::filesystem::current_path() / "kelvane.exe";
    if (n < buf.size()) return std::filesystem::path(buf.substr(0, n));
    buf.resize(buf.size() * 2);
  }
}

// Without debug symbols: each frame as its module and the offset in it, which the build's map
// turns back into a function.
std::string call_stack_text() {
  void* frames[62];
  USHORT n = CaptureStackBackTrace(0, 62, frames, nullptr);
  std::string text;
  for (USHORT i = 0; i < n; ++i) {
    HMODULE module = nullptr;
    wchar_t name[MAX_PATH] = L"?";
    if (GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                           static_cast<LPCWSTR>(frames[i]), &module))
      GetModuleBaseNameW(GetCurrentProcess(), module, name, MAX_PATH);
    char offset[32];
    std::snprintf(
        offset, sizeof offset, "+0x%llx",
        static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(frames[i]) - reinterpret_cast<uintptr_t>(module)));
    text += "  " + windows::utf8(name) + offset + "\n";
  }
  return text;
}

bool has_display() { return true; }

bool system_error_box(const std::string& title, const std::string& text) {
  MessageBoxW(nullptr, windows::wide(text).c_str(), windows::wide(title).c_str(),
              MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
  return true;
}

namespace {
// A stream the program was started with: a file or pipe the caller gave (a redirect), or a
// console. A windowed program started from a console gets neither for the streams left alone.
bool stream_leads_somewhere(DWORD which) {
  HANDLE h = GetStdHandle(which);
  return h != nullptr && h != INVALID_HANDLE_VALUE && GetFileType(h) != FILE_TYPE_UNKNOWN;
}
}  // namespace

void prepare_font_configuration() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (const char* given = std::getenv("FONTCONFIG_FILE"); given && *given) return;
    const std::wstring fonts = (executable_path().parent_path() / "fonts").wstring();
    auto ascii = [](const std::wstring& s) {
      return std::all_of(s.begin(), s.end(), [](wchar_t c) { return c > 0 && c < 128; });
    };
    if (ascii(fonts) || GetFileAttributesW((fonts + L"\\fonts.conf").c_str()) == INVALID_FILE_ATTRIBUTES) return;
    std::wstring short_name(MAX_PATH, L'\0');
    DWORD n = GetShortPathNameW(fonts.c_str(), short_name.data(), MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return;
    short_name.resize(n);
    if (!ascii(short_name)) return;
    // The C runtime's own environment, which fontconfig's getenv reads (the same msvcrt).
    const std::string folder = windows::utf8(short_name);
    _putenv_s("FONTCONFIG_PATH", folder.c_str());
    _putenv_s("FONTCONFIG_FILE", (folder + "\\fonts.conf").c_str());
  });
}

void attach_parent_console() {
  const bool out = stream_leads_somewhere(STD_OUTPUT_HANDLE), err = stream_leads_somewhere(STD_ERROR_HANDLE);
  if (out && err) return;
  // Fails when the parent has no console (Explorer, the Start menu, the task scheduler).
  if (!AttachConsole(ATTACH_PARENT_PROCESS)) return;
  if (!out && std::freopen("CONOUT$", "w", stdout)) std::setvbuf(stdout, nullptr, _IONBF, 0);
  if (!err && std::freopen("CONOUT$", "w", stderr)) std::setvbuf(stderr, nullptr, _IONBF, 0);
}

}  // namespace kelvane::platform
