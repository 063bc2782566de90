/*
 * Checks the date helpers behind the reports: reading typed dates, pairing them into a period,
 * counting days and naming files. A FixedClock stands in for today, so the results do not depend
 * on when the tests run, and no database is needed.
 */
#include "accounting/periods.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "core/clock.h"
#include "core/error.h"

using namespace kelvane;
using namespace kelvane::accounting;

TEST(Periods, TypedDates) {
  // Two forms pass, with dashes or as eight digits, and both come out with dashes. Blanks are not
  // trimmed, months and days need two digits, and the day must exist: 29 February passes in 2024
  // but not in 2025.
  struct Case {
    const char* typed;
    const char* expected;  // nullptr: refused
  } cases[] = {
      {"2026-03-14", "2026-03-14"}, {"20260314", "2026-03-14"}, {"2024-02-29", "2024-02-29"},
      {" 2026-03-14", nullptr},     {"2026-03-14 ", nullptr},   {"2026-3-14", nullptr},
      {"2026-03-4", nullptr},       {"2026-02-30", nullptr},    {"20260230", nullptr},
      {"2025-02-29", nullptr},      {"2026-13-01", nullptr},    {"2026031", nullptr},
      {"202603145", nullptr},       {"2026/03/14", nullptr},    {"", nullptr},
      {"2026-03-1a", nullptr},
  };
  for (const auto& c : cases) {
    auto got = normalize_date(c.typed);
    if (c.expected) {
      // Stops the test here, since reading an empty result on the next line would be undefined.
      ASSERT_TRUE(got) << c.typed;
      EXPECT_EQ(*got, c.expected) << c.typed;
    } else {
      EXPECT_FALSE(got) << c.typed;
    }
  }
}

// The ends are kept in the order given, not swapped.
TEST(Periods, StartAfterEndIsAcceptedAndEitherBadEndRefuses) {
  auto p = valid_dates("2026-03-31", "20260301");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->start, "2026-03-31");
  EXPECT_EQ(p->end, "2026-03-01");
  EXPECT_FALSE(valid_dates("2026-03-01", "2026-02-30"));
  EXPECT_FALSE(valid_dates("2026-3-01", "2026-03-02"));
}

TEST(Periods, PresetsAndDays) {
  FixedClock clock("2026-01-01T08:00:00");
  EXPECT_EQ(first_of_month(clock), "2026-01-01");
  EXPECT_EQ(first_of_year(clock), "2026-01-01");
  clock.set("2026-03-14T08:00:00");
  EXPECT_EQ(first_of_month(clock), "2026-03-01");
  EXPECT_EQ(first_of_year(clock), "2026-01-01");
  // The count runs from the first date to the second and can be negative. Across the end of
  // February it is 1 in 2026 but 2 in the leap year 2024.
  EXPECT_EQ(days_between("2026-02-28", "2026-03-01"), 1);
  EXPECT_EQ(days_between("2024-02-28", "2024-03-01"), 2);
  EXPECT_EQ(days_between("2026-03-20", "2026-03-14"), -6);
  EXPECT_FALSE(days_between("bad", "2026-03-14"));
}

TEST(Periods, FileNames) {
  FixedClock clock("2026-03-14T08:00:00");
  // Printing and exporting can name the same report differently. The first title keeps its "&"
  // when printed, while the one with a slash, which cannot stand in a file name, takes the export
  // prefix.
  struct Case {
    const char* title;
    const char* export_prefix;
    const char* prefix;
  } cases[] = {
      {"Cash & Bank Book", "Cash_Bank_Book", "Cash_&_Bank_Book"},
      {"Accounts Receivable / Aging", "Receivables_Aging", "Receivables_Aging"},
      {"Inventory Stock Report", "Inventory_Stock", "Inventory_Stock_Report"},
  };
  for (const auto& c : cases) EXPECT_EQ(print_prefix(c.title, c.export_prefix), c.prefix);
  EXPECT_EQ(period_file_name("Cash_Bank_Book", {"2026-03-01", "2026-03-14"}, clock),
            "Cash_Bank_Book_2026-03-01_2026-03-14.pdf");
  // With an empty period both dates come from the clock.
  EXPECT_EQ(period_file_name("Receivables_Aging", {}, clock), "Receivables_Aging_2026-03-14_2026-03-14.pdf");
}
