#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "core/clock.h"

namespace kelvane {

// Whole currency units, exact halves to the even neighbour, "," between thousands: 12,500 / -1,500.
std::string money_text(double amount);
// "Rs. " + money_text: the form labels, cards, prompts and messages use.
std::string rs_text(double amount);
// Two decimals with "," between thousands: 1,234.50 (stock quantities, costs and values).
std::string stock_text(double value);
// Shortest text that reads back as the same number, always with a fractional part: 1500.0, 2.5.
std::string plain_number_text(double value);

std::string date_text(LocalTime t);    // YYYY-MM-DD
std::string moment_text(LocalTime t);  // YYYY-MM-DDTHH:MM:SS

// ISO date or date-time; a bare date is its midnight, fractions of a second are dropped,
// "T" or one space may separate date and time. Nothing else is accepted.
std::optional<LocalTime> parse_moment(std::string_view text);
// A calendar date written exactly YYYY-MM-DD.
std::optional<LocalTime> parse_date(std::string_view text);

// A number typed by the user: the whole text (blanks around it allowed) must be a finite decimal number.
std::optional<double> parse_number(std::string_view text);

std::string trim(std::string_view s);
std::string to_lower_ascii(std::string_view s);

}  // namespace kelvane
