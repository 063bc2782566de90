#pragma once
#include <string_view>

#include "core/clock.h"

namespace kelvane {

// The 24-hour lock: locked from the moment 24 hours after created_at, and whenever created_at
// is missing or unreadable.
bool is_locked(std::string_view created_at, LocalTime now);
bool is_locked(std::string_view created_at, const Clock& clock);

}  // namespace kelvane
