/*
 * Turns typed dates into YYYY-MM-DD text and derives periods, day counts and report file names
 * from it. That fixed-width form sorts as text in date order, which the period queries depend on,
 * so typed input should pass through normalize_date or valid_dates first.
 */
#include "accounting/periods.h"

#include <chrono>

#include "core/formats.h"

namespace kelvane::accounting {

std::optional<std::string> normalize_date(std::string_view typed) {
  std::string text(typed);
  // "20240305" becomes "2024-03-05"; whether such a day exists is left to parse_date below.
  if (text.size() == 8 && text.find_first_not_of("0123456789") == std::string::npos)
    text = text.substr(0, 4) + "-" + text.substr(4, 2) + "-" + text.substr(6, 2);
  if (!parse_date(text)) return std::nullopt;
  return text;
}

std::optional<Period> valid_dates(std::string_view start, std::string_view end) {
  auto s = normalize_date(start);
  auto e = normalize_date(end);
  if (!s || !e) return std::nullopt;
  return Period{*s, *e};
}

// The first 8 characters of "2024-03-15" are "2024-03-", and the first 5, used below, are "2024-".
std::string first_of_month(const Clock& clock) { return clock.today_text().substr(0, 8) + "01"; }
std::string first_of_year(const Clock& clock) { return clock.today_text().substr(0, 5) + "01-01"; }

std::optional<long> days_between(std::string_view from, std::string_view to) {
  auto a = parse_date(from);
  auto b = parse_date(to);
  if (!a || !b) return std::nullopt;
  return static_cast<long>(std::chrono::duration_cast<std::chrono::days>(*b - *a).count());
}

std::string print_prefix(std::string_view title, std::string_view export_prefix) {
  // A "/" in the name would be taken as a folder separator.
  if (title.find('/') != std::string_view::npos) return std::string(export_prefix);
  std::string prefix(title);
  for (char& c : prefix)
    if (c == ' ') c = '_';
  return prefix;
}

std::string period_file_name(std::string_view prefix, const Period& period, const Clock& clock) {
  std::string today = clock.today_text();
  return std::string(prefix) + "_" + (period.start.empty() ? today : period.start) + "_" +
         (period.end.empty() ? today : period.end) + ".pdf";
}

}  // namespace kelvane::accounting
