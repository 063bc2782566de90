/*
 * Seals credential settings behind a marker for storage and opens them again, treating text
 * without that marker as already clear.
 */
#include "core/protected_settings.h"

#include <algorithm>

#include "platform/secret_store.h"

namespace kelvane {

bool is_protected_setting(std::string_view key) {
  return std::find(PROTECTED_SETTING_KEYS.begin(), PROTECTED_SETTING_KEYS.end(), key) != PROTECTED_SETTING_KEYS.end();
}

std::string protect_setting(const platform::SecretStore& store, std::string_view clear) {
  if (clear.empty()) return "";
  return std::string(PROTECTED_MARKER) + store.seal(clear);
}

std::string reveal_setting(const platform::SecretStore& store, std::string_view stored) {
  if (stored.substr(0, PROTECTED_MARKER.size()) != PROTECTED_MARKER) return std::string(stored);
  auto clear = store.open(stored.substr(PROTECTED_MARKER.size()));
  // A box that fails to open and a stored empty value both come back empty, so callers cannot tell
  // them apart.
  return clear ? *clear : std::string();
}

}  // namespace kelvane
