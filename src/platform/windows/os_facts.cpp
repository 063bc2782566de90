#include "platform/os_facts.h"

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

}  // namespace kelvane::platform
