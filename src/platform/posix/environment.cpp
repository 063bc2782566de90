/*
 * Finds the user's folders from HOME, with the current folder as fallback, and breaks a time into
 * local fields.
 */
#include "platform/environment.h"

#include <cstdlib>

namespace kelvane::platform {

namespace fs = std::filesystem;

std::optional<fs::path> environment_path(const char* name) {
  const char* v = std::getenv(name);
  // A variable set to nothing counts as unset.
  if (!v || !*v) return std::nullopt;
  return fs::path(v);
}

fs::path home_folder() {
  if (auto h = environment_path("HOME")) return *h;
  return fs::current_path();
}

fs::path documents_folder() { return home_folder() / "Documents"; }

std::tm local_time(std::time_t t) {
  std::tm tm{};
  localtime_r(&t, &tm);
  return tm;
}

}  // namespace kelvane::platform
