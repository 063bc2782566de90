/*
 * Answers questions about the running system and process: its name, the program's path, the call
 * stack and whether a display is configured. Each answer has a fallback instead of an exception
 * for a failed system call, such as "unknown" for the system name.
 */
#include "platform/os_facts.h"

#include <execinfo.h>
#include <sys/utsname.h>

#include <cctype>
#include <cstdlib>

namespace kelvane::platform {

std::string os_version_text() {
  struct utsname u {};
  if (uname(&u) != 0) return "unknown";
  std::string s = u.sysname;
  // tolower is undefined for negative char values, hence the cast. "Linux" becomes "linux".
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::filesystem::path executable_path() {
  std::error_code ec;
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::current_path() / "kelvane" : exe;
}

std::string call_stack_text() {
  std::string text;
  void* frames[64];
  int n = backtrace(frames, 64);
  char** symbols = backtrace_symbols(frames, n);
  for (int i = 0; symbols && i < n; ++i) text += std::string("  ") + symbols[i] + "\n";
  // backtrace_symbols returns one block that holds the strings too, so a single free releases
  // everything; it is null when memory ran out, and the text stays empty.
  std::free(symbols);
  return text;
}

bool has_display() {
  for (const char* v : {"DISPLAY", "WAYLAND_DISPLAY"})
    if (const char* d = std::getenv(v); d && *d) return true;
  // Any platform named here counts as a display, "offscreen" included.
  const char* p = std::getenv("QT_QPA_PLATFORM");
  return p && *p;
}

bool system_error_box(const std::string&, const std::string&) { return false; }

void attach_parent_console() {}

void prepare_font_configuration() {}

}  // namespace kelvane::platform
