#pragma once
#include <string>

namespace kelvane::platform {

// The operating system as a support request names it: the version record on Windows, the
// platform's short identifier ("linux", "darwin") elsewhere.
std::string os_version_text();

}  // namespace kelvane::platform
