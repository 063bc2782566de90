/*
 * Compares a creation time, parsed from its text, with the given clock's now.
 */
#include "core/lock.h"

#include "core/formats.h"

namespace kelvane {

bool is_locked(std::string_view created_at, const Clock& clock) {
  auto t = parse_moment(created_at);
  if (!t) return true;
  return clock.now() >= *t + std::chrono::hours(24);
}

}  // namespace kelvane
