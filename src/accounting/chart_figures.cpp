#include "accounting/chart_figures.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>

#include "core/formats.h"

namespace kelvane::accounting {

namespace chr = std::chrono;

namespace {

std::optional<chr::year_month_day> calendar_day(const std::string& text) {
  auto t = parse_date(text);
  if (!t) return std::nullopt;
  return chr::year_month_day{chr::floor<chr::days>(*t)};
}

std::string day_text(chr::year_month_day d) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", static_cast<int>(d.year()), static_cast<unsigned>(d.month()),
                static_cast<unsigned>(d.day()));
  return buf;
}

// Months since year 0, so that whole months and calendar quarters are plain integer steps.
int month_number(chr::year_month_day d) {
  return static_cast<int>(d.year()) * 12 + static_cast<int>(static_cast<unsigned>(d.month())) - 1;
}

chr::year_month_day first_day_of(int month) {
  return chr::year{month / 12} / chr::month{static_cast<unsigned>(month % 12 + 1)} / chr::day{1};
}

chr::year_month_day last_day_of(int month) {
  return chr::year_month_day{chr::year{month / 12} / chr::month{static_cast<unsigned>(month % 12 + 1)} / chr::last};
}

std::string group_label(Grouping g, int first_month) {
  static const char* const MONTHS[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const std::string year = std::to_string(first_month / 12);
  switch (g) {
    case Grouping::month: return std::string(MONTHS[first_month % 12]) + " " + year;
    case Grouping::quarter: return "Q" + std::to_string(first_month % 12 / 3 + 1) + " " + year;
    case Grouping::year: break;
  }
  return year;
}

int months_per_group(Grouping g) {
  switch (g) {
    case Grouping::month: return 1;
    case Grouping::quarter: return 3;
    case Grouping::year: break;
  }
  return 12;
}

// The group that holds a stored date: the last one starting on or before it. The groups share
// out the period's text range with no gap, so every row the period's BETWEEN takes in lands in
// exactly one group, as the cash book counts it, even a date written oddly.
CashGroup& group_of(std::vector<CashGroup>& groups, const std::string& date) {
  auto it = std::upper_bound(groups.begin(), groups.end(), date,
                             [](const std::string& d, const CashGroup& g) { return d < g.days.start; });
  return it == groups.begin() ? groups.front() : *(it - 1);
}

}  // namespace

int months_touched(const Period& period) {
  auto s = calendar_day(period.start), e = calendar_day(period.end);
  if (!s || !e || *e < *s) return 0;
  return month_number(*e) - month_number(*s) + 1;
}

Grouping grouping_for(const Period& period) {
  int months = months_touched(period);
  if (months <= MONTHS_BY_MONTH) return Grouping::month;
  if (months <= MONTHS_BY_QUARTER) return Grouping::quarter;
  return Grouping::year;
}

CashFigures cash_figures(Database& db, const Period& period) {
  CashFigures out;
  out.grouping = grouping_for(period);
  if (months_touched(period) == 0) return out;
  const int step = months_per_group(out.grouping);
  const int first = month_number(*calendar_day(period.start));
  const int last = month_number(*calendar_day(period.end));
  for (int m = first - first % step; m <= last; m += step) {
    std::string start = std::max(period.start, day_text(first_day_of(m)));
    std::string end = std::min(period.end, day_text(last_day_of(m + step - 1)));
    out.groups.push_back({group_label(out.grouping, m), {start, end}, 0, 0});
  }
  // Payments are a million rows at ten years: summed one group and one payment method at a time
  // over the (method, date, amount) index, each sum a range of the index alone, instead of
  // fetching every row or sorting them into groups. A group takes every date from its start up to
  // the next one's, so a date written oddly still lands in one group, as the cash book lists it.
  // Every payment has a method (the column is NOT NULL), so the methods found cover them all.
  std::vector<std::string> methods;
  for (const auto& r : db.q("WITH RECURSIVE m(method) AS (SELECT MIN(payment_method) FROM payments UNION ALL"
                            " SELECT (SELECT MIN(payment_method) FROM payments WHERE payment_method > m.method)"
                            " FROM m WHERE m.method IS NOT NULL) SELECT method FROM m WHERE method IS NOT NULL"))
    methods.push_back(r.text(0));
  for (std::size_t g = 0; g < out.groups.size(); ++g) {
    auto& group = out.groups[g];
    const bool last_group = g + 1 == out.groups.size();
    const std::string upto = last_group ? period.end : out.groups[g + 1].days.start;
    const std::string sql = std::string(
                                "SELECT SUM(amount), COUNT(*) FROM payments WHERE payment_method = ?"
                                " AND payment_date >= ? AND payment_date ") +
                            (last_group ? "<= ?" : "< ?");
    for (const auto& method : methods) {
      auto row = db.one(sql, {method, group.days.start, upto});
      if (row->integer(1) == 0) continue;
      group.received += row->real(0);
      out.has_data = true;
    }
  }
  for (const auto& r : db.q("SELECT expense_date, SUM(amount) FROM expenses WHERE expense_date BETWEEN ? AND ?"
                            " GROUP BY expense_date",
                            {period.start, period.end})) {
    group_of(out.groups, r.text(0)).expenses += r.real(1);
    out.has_data = true;
  }
  return out;
}

std::vector<ChartBar> expense_category_bars(const ProfitLoss& pl) {
  std::vector<ChartBar> out;
  auto regular_end = pl.categories.end();
  std::optional<ChartBar> bad_debt;
  // The statement appends its net bad debt after the categories, so only the last row can be it.
  if (!pl.categories.empty()) {
    const auto& [label, amount] = pl.categories.back();
    if ((label == "Bad Debt Expense" && amount > 0) || (label == "Bad Debt Reversal" && amount < 0)) {
      bad_debt = ChartBar{label, amount};
      --regular_end;
    }
  }
  const auto count = static_cast<std::size_t>(regular_end - pl.categories.begin());
  // One bar of "Other" for a single category would only hide its name.
  const bool group_rest = count > NAMED_CATEGORY_BARS + 1;
  double rest = 0;
  for (auto it = pl.categories.begin(); it != regular_end; ++it) {
    if (group_rest && (out.size() == NAMED_CATEGORY_BARS || it->first == OTHER_BAR))
      rest += it->second;
    else
      out.push_back({it->first, it->second});
  }
  if (group_rest) out.push_back({OTHER_BAR, rest});
  if (bad_debt) out.push_back(*bad_debt);
  return out;
}

std::vector<ChartBar> aging_bars(const ReceivableTotals& totals) {
  std::vector<ChartBar> out;
  for (int b = 0; b < AGE_BANDS; ++b) out.push_back({band_label(b), totals.bands.at(static_cast<std::size_t>(b))});
  return out;
}

std::vector<ChartBar> aging_bars(Database& db, const std::string& today) {
  return aging_bars(receivable_totals(db, today));
}

std::vector<ChartBar> received_by_day(Database& db, const std::string& today) {
  auto t = parse_date(today);
  if (!t) return {};
  const auto last = chr::floor<chr::days>(*t);
  std::vector<ChartBar> out;
  for (int k = DASHBOARD_DAYS - 1; k >= 0; --k) out.push_back({day_text(chr::year_month_day{last - chr::days{k}}), 0});
  // The same sum as the card's, per invoice date, over the date index.
  for (const auto& r : db.q("SELECT invoice_date, SUM(paid) FROM invoices WHERE invoice_date BETWEEN ? AND ?"
                            " GROUP BY invoice_date",
                            {out.front().label, out.back().label})) {
    auto it = std::find_if(out.begin(), out.end(), [&](const ChartBar& b) { return b.label == r.text(0); });
    if (it != out.end()) it->amount += r.real(1);
  }
  return out;
}

}  // namespace kelvane::accounting
