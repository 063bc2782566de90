#include "platform/os_facts.h"

#include <sys/utsname.h>

#include <cctype>

namespace kelvane::platform {

std::string os_version_text() {
  struct utsname u {};
  if (uname(&u) != 0) return "unknown";
  std::string s = u.sysname;
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace kelvane::platform
