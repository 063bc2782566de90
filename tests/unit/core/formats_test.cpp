/*
 * Checks the texts made from amounts and moments, the reading of both from text, and the rule that
 * locks a record after 24 hours. These are table-driven checks without a database; the lock test
 * supplies a fixed clock, so its results do not depend on the day it runs.
 */
#include <gtest/gtest.h>

#include "core/clock.h"
#include "core/formats.h"
#include "core/lock.h"

using namespace kelvane;

TEST(MoneyText, RoundsHalfToEvenAndGroupsThousands) {
  // Ties go to the even neighbour: 2500.5 gives 2,500 but 2501.5 gives 2,502. A small negative
  // such as -0.4 must print as 0, without a minus sign.
  struct Case {
    double in;
    const char* out;
  } cases[] = {{0, "0"},          {12500, "12,500"},        {2500.5, "2,500"}, {2501.5, "2,502"},
               {-1500, "-1,500"}, {999.49, "999"},          {0.5, "0"},        {1.5, "2"},
               {-0.4, "0"},       {1234567.8, "1,234,568"}, {100, "100"},      {-2.5, "-2"}};
  for (const auto& c : cases) EXPECT_EQ(money_text(c.in), c.out) << c.in;
  EXPECT_EQ(rs_text(12500), "Rs. 12,500");
}

TEST(StockText, TwoDecimalsWithThousands) {
  EXPECT_EQ(stock_text(1234.5), "1,234.50");
  EXPECT_EQ(stock_text(0), "0.00");
  EXPECT_EQ(stock_text(-2.5), "-2.50");
  EXPECT_EQ(stock_text(2.5), "2.50");
}

TEST(PlainNumberText, ShortestRoundTripWithFraction) {
  struct Case {
    // The text has the fewest digits that read back as the same double, so 0.1 + 0.2 needs all
    // seventeen. Whole numbers gain ".0", and at 1e16 the form changes to an exponent.
    double in;
    const char* out;
  } cases[] = {{1500, "1500.0"},
               {2.5, "2.5"},
               {0.5, "0.5"},
               {0.1 + 0.2, "0.30000000000000004"},
               {-3, "-3.0"},
               {1e16, "1e+16"},
               {1e15, "1000000000000000.0"},
               {0, "0.0"}};
  for (const auto& c : cases) EXPECT_EQ(plain_number_text(c.in), c.out);
}

TEST(ParseNumber, OnlyFiniteDecimalNumbers) {
  EXPECT_EQ(parse_number("1500"), 1500);
  EXPECT_EQ(parse_number(" 2.5 "), 2.5);
  EXPECT_EQ(parse_number("-3"), -3);
  // Common C and C++ parsers accept "nan" and "inf" as numbers, and "1e999" is too large for a
  // double, so these need refusing explicitly.
  for (const char* bad : {"", "  ", "abc", "nan", "NaN", "inf", "-inf", "infinity", "1,500", "12abc", "1e999"})
    EXPECT_FALSE(parse_number(bad).has_value()) << bad;
}

TEST(Moments, ParseAndFormat) {
  auto t = parse_moment("2026-03-14T10:05:09");
  ASSERT_TRUE(t);
  EXPECT_EQ(moment_text(*t), "2026-03-14T10:05:09");
  EXPECT_EQ(date_text(*t), "2026-03-14");
  // A date alone means midnight. In the next case a blank replaces the T and the fraction of a
  // second is dropped.
  EXPECT_EQ(moment_text(*parse_moment("2026-03-14")), "2026-03-14T00:00:00");
  EXPECT_EQ(moment_text(*parse_moment("2026-03-14 10:05:09.123456")), "2026-03-14T10:05:09");
  // The calendar is checked as well as the shape, so 30 February is refused.
  for (const char* bad : {"", "garbled", "2026-02-30", "2026-3-14", "2026-03-14T25:00:00", "2026-03-14X10:00:00"})
    EXPECT_FALSE(parse_moment(bad).has_value()) << bad;
}

TEST(IsLocked, TwentyFourHourRule) {
  FixedClock clock("2026-03-15T10:00:00");
  // The limit is inclusive: exactly 24 hours locks, one second less does not. A missing or
  // unreadable moment locks too. The ".5" case was created only 23:59:59.5 ago but is locked,
  // because its fraction is dropped before comparing.
  struct Case {
    const char* created;
    bool locked;
  } cases[] = {{"2026-03-14T10:00:01", false},  // 23:59:59 ago
               {"2026-03-14T10:00:00", true},   // exactly 24 hours ago
               {"2026-03-15T09:00:00", false},
               {"2026-03-15", false},  // midnight today
               {"2026-03-14", true},   // midnight yesterday: 34 hours
               {"", true},
               {"garbled", true},
               {"2026-03-14T10:00:00.5", true}};
  for (const auto& c : cases) EXPECT_EQ(is_locked(c.created, clock), c.locked) << c.created;
}
