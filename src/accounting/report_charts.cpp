/*
 * Turns accounting figures into charts and pairs each chart with its table as the content of a
 * report. The chart builders work on figures handed to them; the content functions gather those
 * figures and pass them on. Each finished chart carries a text for the case without data, but the
 * test for that case differs between charts.
 */
#include "accounting/report_charts.h"

#include <algorithm>

#include "accounting/cash_book.h"
#include "accounting/receivables.h"

namespace kelvane::accounting {

namespace {

// Labels and values are filled in step, one of each per bar. Bars that are all 0 count as no data.
documents::Chart bar_chart(const std::vector<ChartBar>& bars, const char* series) {
  documents::Chart c;
  documents::ChartSeries s{series, {}};
  for (const auto& b : bars) {
    c.groups.push_back(b.label);
    s.values.push_back(b.amount);
  }
  c.bars.push_back(std::move(s));
  c.has_data = std::any_of(bars.begin(), bars.end(), [](const ChartBar& b) { return b.amount != 0; });
  return c;
}

}  // namespace

documents::Chart cash_chart(const CashFigures& figures) {
  documents::Chart c;
  c.title = "Received and Spent";
  // Each series gets one value per group, in group order, so the positions match the labels.
  documents::ChartSeries received{"Received", {}}, expenses{"Expenses", {}}, net{"Net", {}};
  for (const auto& g : figures.groups) {
    c.groups.push_back(g.label);
    received.values.push_back(g.received);
    expenses.values.push_back(g.expenses);
    net.values.push_back(g.net());
  }
  c.bars = {std::move(received), std::move(expenses)};
  c.line = std::move(net);
  c.has_data = figures.has_data;
  c.no_data = "No payments or expenses in this period.";
  return c;
}

documents::Chart expense_chart(const std::vector<ChartBar>& bars) {
  documents::Chart c = bar_chart(bars, "Expenses / Bad Debt");
  c.title = "Where the Money Went";
  c.direction = documents::ChartDirection::horizontal;
  // Replaces the test made by bar_chart: here one category is enough, even with an amount of 0.
  c.has_data = !bars.empty();
  c.no_data = "No expenses in this period.";
  return c;
}

documents::Chart aging_chart(const std::vector<ChartBar>& bars) {
  documents::Chart c = bar_chart(bars, "Outstanding");
  c.title = "Owed by Age";
  c.no_data = "No outstanding balances.";
  return c;
}

documents::ReportContent cashbook_content(Database& db, const Period& period) {
  return {cashbook_data(cash_entries(db, period)), cash_chart(cash_figures(db, period))};
}

documents::ReportContent receivables_content(Database& db, const std::string& today) {
  auto lines = receivables(db, today);
  // Totalled from the lines just read, not by receivable_totals, so the chart and the table rest
  // on the same read.
  ReceivableTotals totals{band_totals(lines), static_cast<std::int64_t>(lines.size())};
  return {receivables_data(lines), aging_chart(aging_bars(totals))};
}

documents::ReportContent pl_content(const ProfitLoss& pl) {
  return {pl_data(pl), expense_chart(expense_category_bars(pl))};
}

}  // namespace kelvane::accounting
