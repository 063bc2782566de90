/*
 * Turns amounts, numbers and local times into text and back. Money and stock values are rounded
 * before their digits are grouped, so the commas follow the rounded figure. The parsers answer
 * nullopt for malformed text, and the date parsers check shape and digits before converting,
 * because to_int reports no failure. moment_text builds on date_text and parse_moment on
 * parse_date, so both directions share one date form.
 */
#include "core/formats.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace kelvane {

namespace {

// Expects bare digits, without sign or point. A comma follows a digit when the number of digits
// still to come is a non-zero multiple of three: in 12500 that is after the 2, with 3 left, which
// gives 12,500.
std::string group_thousands(std::string digits) {
  std::string out;
  int n = static_cast<int>(digits.size());
  for (int i = 0; i < n; ++i) {
    out.push_back(digits[static_cast<size_t>(i)]);
    int left = n - 1 - i;
    if (left > 0 && left % 3 == 0) out.push_back(',');
  }
  return out;
}

bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// Ignores conversion errors and yields 0 when no digit leads, so callers run all_digits first. The
// pieces they pass have two or four digits and cannot overflow an int.
int to_int(std::string_view s) {
  int v = 0;
  std::from_chars(s.data(), s.data() + s.size(), v);
  return v;
}

}  // namespace

std::string money_text(double amount) {
  if (!std::isfinite(amount)) return "0";
  // nearbyint honours the default rounding mode, round-half-to-even.
  double r = std::nearbyint(amount);
  // Also catches negative zero, which -0.4 rounds to, so the text is never "-0".
  if (r == 0) return "0";
  bool negative = r < 0;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.0f", std::fabs(r));
  return (negative ? "-" : "") + group_thousands(buf);
}

std::string rs_text(double amount) { return "Rs. " + money_text(amount); }

std::string stock_text(double value) {
  if (!std::isfinite(value)) value = 0;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.2f", std::fabs(value));
  std::string s = buf;
  auto dot = s.find('.');
  std::string whole = group_thousands(s.substr(0, dot));
  // The sign is settled after rounding: -0.004 becomes 0.00 and gets no minus, while -1234.5 gives
  // -1,234.50.
  bool negative = value < 0 && s != "0.00";
  return (negative ? "-" : "") + whole + s.substr(dot);
}

std::string plain_number_text(double value) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  char buf[64];
  double a = std::fabs(value);
  // Same switch to exponent form as the usual shortest-repr convention (below 1e-4, from 1e16).
  bool sci = a != 0 && (a < 1e-4 || a >= 1e16);
  // Without a precision, to_chars writes the fewest digits that read back as the same double.
  // Fixed form is kept to magnitudes from 1e-4 to below 1e16 (and zero), so the buffer is ample.
  auto res =
      std::to_chars(buf, buf + sizeof buf, value, sci ? std::chars_format::scientific : std::chars_format::fixed);
  std::string s(buf, res.ptr);
  // Exponent forms (1e+16, 1.5e-05) read back as they are and get no ".0".
  if (!sci && s.find('.') == std::string::npos) s += ".0";
  return s;
}

std::string date_text(LocalTime t) {
  using namespace std::chrono;
  // floor rounds towards the past, so a time before 1970 still falls on its own day.
  auto day = floor<days>(t);
  year_month_day ymd{day};
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                static_cast<unsigned>(ymd.day()));
  return buf;
}

std::string moment_text(LocalTime t) {
  using namespace std::chrono;
  auto day = floor<days>(t);
  hh_mm_ss hms{t - day};
  char buf[64];
  std::snprintf(buf, sizeof buf, "T%02ld:%02ld:%02ld", static_cast<long>(hms.hours().count()),
                static_cast<long>(hms.minutes().count()), static_cast<long>(hms.seconds().count()));
  return date_text(t) + buf;
}

std::optional<LocalTime> parse_date(std::string_view s) {
  using namespace std::chrono;
  if (s.size() != 10 || s[4] != '-' || s[7] != '-') return std::nullopt;
  auto y = s.substr(0, 4), m = s.substr(5, 2), d = s.substr(8, 2);
  if (!all_digits(y) || !all_digits(m) || !all_digits(d)) return std::nullopt;
  year_month_day ymd{year{to_int(y)}, month{static_cast<unsigned>(to_int(m))}, day{static_cast<unsigned>(to_int(d))}};
  // ok() knows month lengths and leap years: 2023-02-29 passes the digit checks and is refused
  // here.
  if (!ymd.ok()) return std::nullopt;
  return local_days{ymd} + seconds{0};
}

std::optional<LocalTime> parse_moment(std::string_view s) {
  using namespace std::chrono;
  if (s.size() < 10) return std::nullopt;
  auto day = parse_date(s.substr(0, 10));
  if (!day) return std::nullopt;
  if (s.size() == 10) return day;
  if (s[10] != 'T' && s[10] != ' ') return std::nullopt;
  auto rest = s.substr(11);
  // HH:MM, HH:MM:SS or HH:MM:SS.ffffff
  if (rest.size() < 5 || rest[2] != ':') return std::nullopt;
  auto hh = rest.substr(0, 2), mm = rest.substr(3, 2);
  std::string_view ss = "00";
  std::string_view tail;
  if (rest.size() > 5) {
    // Seconds need their colon and both digits, so 10:30:5 is refused, and the two substr calls
    // below stay in range.
    if (rest[5] != ':' || rest.size() < 8) return std::nullopt;
    ss = rest.substr(6, 2);
    tail = rest.substr(8);
  }
  if (!all_digits(hh) || !all_digits(mm) || !all_digits(ss)) return std::nullopt;
  if (!tail.empty()) {
    // A lone point is refused too, because all_digits rejects an empty string.
    if (tail[0] != '.' || !all_digits(tail.substr(1))) return std::nullopt;
  }
  int h = to_int(hh), mi = to_int(mm), se = to_int(ss);
  if (h > 23 || mi > 59 || se > 59) return std::nullopt;
  return *day + hours{h} + minutes{mi} + seconds{se};
}

std::optional<double> parse_number(std::string_view text) {
  std::string t = trim(text);
  if (t.empty()) return std::nullopt;
  const char* b = t.data();
  const char* e = b + t.size();
  if (*b == '+') ++b;  // "+5" is a number to a person typing it
  double v = 0;
  auto res = std::from_chars(b, e, v, std::chars_format::general);
  // from_chars stops at the first character it cannot use; without the end check "12abc" would
  // pass as 12.
  if (res.ec != std::errc() || res.ptr != e) return std::nullopt;
  // from_chars also accepts "inf" and "nan", which are no amounts.
  if (!std::isfinite(v)) return std::nullopt;
  return v;
}

std::string trim(std::string_view s) {
  auto is_blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  size_t b = 0, e = s.size();
  while (b < e && is_blank(s[b])) ++b;
  while (e > b && is_blank(s[e - 1])) --e;
  return std::string(s.substr(b, e - b));
}

std::string to_lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace kelvane
