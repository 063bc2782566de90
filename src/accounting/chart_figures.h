#pragma once
#include <array>
#include <string>
#include <vector>

#include "accounting/periods.h"
#include "accounting/profit_loss.h"
#include "accounting/receivables.h"
#include "core/database.h"

namespace kelvane::accounting {

// The figures the charts draw, as plain values: the screens and the PDFs draw the same bars from
// them, with the same labels. Amounts are unrounded sums; they are rounded only when shown.

// One bar: its label as shown under it and its amount.
struct ChartBar {
  std::string label;
  double amount = 0;
};

// How the months of a period are put together: up to 24 months one bar per month, up to 8 years
// (96 months) one per calendar quarter, beyond that one per calendar year.
enum class Grouping { month, quarter, year };
inline constexpr int MONTHS_BY_MONTH = 24;
inline constexpr int MONTHS_BY_QUARTER = 96;
// Calendar months the period touches, both ends counted ("2026-01-31" to "2026-02-01" is 2); 0
// when the start is after the end or either end is no date.
int months_touched(const Period& period);
Grouping grouping_for(const Period& period);

// Money received and money spent in one group of the period: what the cash book lists as
// receipts (payments by payment date) and as expenses (recorded expenses by expense date) on
// the days of the period the group covers.
struct CashGroup {
  std::string label;  // "Jan 2026", "Q1 2026" or "2026"
  Period days;        // the group's days inside the period: a first or last group may be partial
  double received = 0;
  double expenses = 0;
  double net() const { return received - expenses; }
};

struct CashFigures {
  Grouping grouping = Grouping::month;
  std::vector<CashGroup> groups;  // every group of the period, oldest first, empty ones at 0
  bool has_data = false;          // some payment or expense lies in the period
};

CashFigures cash_figures(Database& db, const Period& period);

// Expense bars named one by one before the rest are put together as "Other".
inline constexpr std::size_t NAMED_CATEGORY_BARS = 8;
inline constexpr const char* OTHER_BAR = "Other";

// Where the money of a loaded profit and loss went, from its categories: largest first; when
// there are more than NAMED_CATEGORY_BARS + 1 categories, the first NAMED_CATEGORY_BARS by name
// and one "Other" bar after them with the rest (a category itself named "Other" goes into it).
// The net bad-debt row stays a bar of its own at the end, as in the table, whatever its size
// (a reversal is negative). The bars add up to the statement's expenses.
std::vector<ChartBar> expense_category_bars(const ProfitLoss& pl);

// What is owed in each age band, in band order and with the band labels, empty bands at 0.
std::vector<ChartBar> aging_bars(const ReceivableTotals& totals);
std::vector<ChartBar> aging_bars(Database& db, const std::string& today);

// What the Dashboard's "Today's Received" card shows, for each of the 30 days ending `today`
// (oldest first, labelled YYYY-MM-DD): the sum paid so far on the invoices dated that day, 0 on
// a day without any. Its last bar is the card's figure.
inline constexpr int DASHBOARD_DAYS = 30;
std::vector<ChartBar> received_by_day(Database& db, const std::string& today);

}  // namespace kelvane::accounting
