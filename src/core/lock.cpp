/*
 * A created_at of 09:00 is open until 08:59:59 the next day and locked from 09:00:00 on.
 */
#include "core/lock.h"

#include "core/formats.h"

namespace kelvane {

bool is_locked(std::string_view created_at, LocalTime now) {
  auto t = parse_moment(created_at);
  if (!t) return true;
  return now >= *t + std::chrono::hours(24);
}

bool is_locked(std::string_view created_at, const Clock& clock) { return is_locked(created_at, clock.now()); }

}  // namespace kelvane
