/*
 * Builds moments from the system's local time or from given text, and formats them through now(),
 * so both texts follow whichever clock is in use.
 */
#include "core/clock.h"

#include <ctime>

#include "core/error.h"
#include "core/formats.h"
#include "platform/environment.h"

namespace kelvane {

std::string Clock::today_text() const { return date_text(now()); }
std::string Clock::moment_text() const { return kelvane::moment_text(now()); }

LocalTime SystemClock::now() const {
  std::tm tm = platform::local_time(std::time(nullptr));
  using namespace std::chrono;
  // tm counts years from 1900 and months from 0: tm_year 126 with tm_mon 11 is December 2026.
  auto day = local_days{year{tm.tm_year + 1900} / month{static_cast<unsigned>(tm.tm_mon + 1)} /
                        static_cast<unsigned>(tm.tm_mday)};
  return day + hours{tm.tm_hour} + minutes{tm.tm_min} + seconds{tm.tm_sec};
}

static LocalTime parse_or_throw(std::string_view moment) {
  auto t = parse_moment(moment);
  if (!t) throw Error("Not a moment: " + std::string(moment));
  return *t;
}

FixedClock::FixedClock(std::string_view moment) : t_(parse_or_throw(moment)) {}
// Unreadable text throws before the assignment, so the clock keeps its moment.
void FixedClock::set(std::string_view moment) { t_ = parse_or_throw(moment); }

}  // namespace kelvane
