#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "core/clock.h"

namespace kelvane::accounting {

// A reporting period; both ends inclusive, compared as "YYYY-MM-DD" text.
struct Period {
  std::string start, end;
};

// A typed date: a calendar date written YYYY-MM-DD or as eight digits YYYYMMDD, nothing around
// it. Gives it back written YYYY-MM-DD.
std::optional<std::string> normalize_date(std::string_view typed);
// Both ends must be dates; a start after the end is accepted (it simply holds no rows).
std::optional<Period> valid_dates(std::string_view start, std::string_view end);

std::string first_of_month(const Clock& clock);
std::string first_of_year(const Clock& clock);
// Whole days from `from` to `to` (negative when `to` is earlier); nothing when either is no date.
std::optional<long> days_between(std::string_view from, std::string_view to);

// The name a preview or print is written under: the title with blanks as "_", or the export
// prefix when the title holds a "/" (the file must lie directly in the report folder).
std::string print_prefix(std::string_view title, std::string_view export_prefix);
// "{prefix}_{start}_{end}.pdf"; a missing end of the period stands as today.
std::string period_file_name(std::string_view prefix, const Period& period, const Clock& clock);

}  // namespace kelvane::accounting
