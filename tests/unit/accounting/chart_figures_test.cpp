#include "accounting/chart_figures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "accounting/cash_book.h"
#include "accounting/profit_loss.h"
#include "accounting/receivables.h"
#include "billing/invoice_list.h"
#include "support/fixtures.h"
#include "support/ledger_fixtures.h"
#include "support/test_env.h"

using namespace kelvane;
using namespace kelvane::accounting;

namespace {

std::int64_t paisa(double amount) { return std::llround(amount * 100); }

// Today is 2026-03-14. Invoices in every age band and one dated ahead, paid on the day and later,
// written off whole and in part, a write-off turned back by a later payment, a duplicate, eleven
// expense categories (one of them typed "Other", some without any), and a payment years back.
void fill_centre(Database& db) {
  auto patient = test::make_patient(db, "Ayesha Khan");
  struct Visit {
    const char* date;
    double total, paid;
    const char* method;
    std::vector<double> adjustments;
  } visits[] = {
      {"2026-03-14", 1500, 1500, "Cash", {}},               // paid today
      {"2026-03-10", 3000, 1000, "Card", {}},               // 0-30 days, part paid
      {"2026-02-28", 2500.5, 0.25, "cash", {}},             // 0-30 days, a method in no account
      {"2026-02-01", 8000, 0, "Credit", {}},                // 31-60 days
      {"2026-01-05", 15000, 0, "JazzCash", {5000, -2000}},  // 61-90 days, write-off part reversed
      {"2025-12-20", 11000, 3000, "Easypaisa", {8000}},     // written off whole, paid back later
      {"2025-06-01", 20000, 500.25, "Bank Transfer", {}},   // 90+ days
      {"2026-03-20", 500, 0, "Cash", {}},                   // dated after today: 0-30 days
      {"2016-04-02", 900, 900, "Cash", {}},                 // ten years back
  };
  for (const auto& v : visits) {
    auto id = test::make_invoice(db, {.patient_id = patient,
                                      .date = v.date,
                                      .total = v.total,
                                      .paid = v.paid,
                                      .method = v.method,
                                      .with_reports = false});
    for (double a : v.adjustments) test::add_adjustment(db, id, v.date, a);
  }
  // Later payments: one on a part-paid invoice, one turning part of the write-off back.
  test::add_payment(db, 2, "2026-03-12", 500, "Cash", "INV-2");
  db.execute("UPDATE invoices SET paid = paid + 500 WHERE id = 2");
  test::add_payment(db, 6, "2026-03-02", 1000, "Cash", "INV-6");
  db.execute("UPDATE invoices SET paid = paid + 1000 WHERE id = 6");
  test::add_adjustment(db, 6, "2026-03-02", -1000);
  db.execute(
      "INSERT INTO invoices (invoice_no, patient_id, invoice_date, subtotal, discount, total, paid, payment_method, "
      "notes, created_by, created_at, is_duplicate, duplicate_of) SELECT invoice_no || '-D', patient_id, "
      "invoice_date, subtotal, discount, total, 0, payment_method, notes, created_by, created_at, 1, id "
      "FROM invoices WHERE id = 1");
  const char* categories[] = {"Rent",     "Staff Salary", "Other",    "Film Purchase", "Electricity",  "",
                              "Cleaning", "Transport",    "Internet", "Stationery",    "Software / IT"};
  double amount = 5000;
  for (const char* category : categories) {
    for (const char* date : {"2026-03-03", "2026-01-15", "2025-07-31"})
      test::add_expense_row(db, date, amount, "Cash", category);
    amount = amount * 0.7 + 0.33;
  }
  test::add_expense_row(db, "2025-07-31", 40, "cash", "General");  // the same row as the blank ones
  test::add_expense_row(db, "2016-05-09", 75.5, "Card", "Rent");
}

struct PeriodCase {
  const char* start;
  const char* end;
  Grouping grouping;
};
const PeriodCase PERIODS[] = {
    {"2026-03-01", "2026-03-14", Grouping::month},    // the current month
    {"2025-06-15", "2026-03-14", Grouping::month},    // part of a first month
    {"2024-01-01", "2026-03-14", Grouping::quarter},  // 27 months
    {"2016-01-01", "2026-03-14", Grouping::year},     // ten years
    {"2026-03-15", "2026-12-31", Grouping::month},    // nothing in it but an invoice ahead
};

class ChartFigures : public ::testing::Test {
 protected:
  void SetUp() override { fill_centre(db); }
  test::TestEnv env;
  Database& db = *env.db;
};

}  // namespace

// Each group's received and spent money is what the cash book lists over the group's days; the
// groups share the period out with nothing left over or counted twice.
TEST_F(ChartFigures, IncomeAndExpenseGroupsAreTheCashBookOfTheirDays) {
  for (const auto& c : PERIODS) {
    SCOPED_TRACE(std::string(c.start) + " to " + c.end);
    Period period{c.start, c.end};
    auto figures = cash_figures(db, period);
    EXPECT_EQ(figures.grouping, c.grouping);
    ASSERT_FALSE(figures.groups.empty());
    EXPECT_EQ(figures.groups.front().days.start, period.start);
    EXPECT_EQ(figures.groups.back().days.end, period.end);
    double received = 0, spent = 0;
    for (const auto& g : figures.groups) {
      SCOPED_TRACE(g.label);
      double in = 0, out = 0;
      for (const auto& e : cash_entries(db, g.days)) (e.kind == "Receipt" ? in : out) += e.amount;
      EXPECT_EQ(paisa(g.received), paisa(in));
      EXPECT_EQ(paisa(g.expenses), paisa(-out));
      EXPECT_EQ(paisa(g.net()), paisa(in + out));
      received += g.received;
      spent += g.expenses;
    }
    double in = 0, out = 0;
    for (const auto& e : cash_entries(db, period)) (e.kind == "Receipt" ? in : out) += e.amount;
    EXPECT_EQ(paisa(received), paisa(in));
    EXPECT_EQ(paisa(spent), paisa(-out));
    EXPECT_EQ(figures.has_data, in != 0 || out != 0);
  }
  EXPECT_EQ(paisa(cash_figures(db, {"2026-03-01", "2026-03-14"}).groups.at(0).received),
            paisa(1500 + 1000 + 500 + 1000));  // the 14th, the 10th, the 12th, the 2nd
}

// The category bars are the statement's rows: named ones equal their row, "Other" holds exactly
// the rows not named, the bad-debt row is last, and together they are the expenses card.
TEST_F(ChartFigures, CategoryBarsAddUpToTheStatementRows) {
  for (const auto& c : PERIODS) {
    SCOPED_TRACE(std::string(c.start) + " to " + c.end);
    auto pl = profit_loss(db, {c.start, c.end});
    auto bars = expense_category_bars(pl);
    std::size_t regular = pl.categories.size();
    if (regular && pl.categories.back().first.rfind("Bad Debt ", 0) == 0) --regular;
    const bool grouped = regular > NAMED_CATEGORY_BARS + 1;
    double total = 0, named = 0;
    for (const auto& bar : bars) {
      total += bar.amount;
      if (grouped && bar.label == OTHER_BAR) continue;
      auto row =
          std::find_if(pl.categories.begin(), pl.categories.end(), [&](const auto& r) { return r.first == bar.label; });
      ASSERT_NE(row, pl.categories.end()) << bar.label;
      EXPECT_EQ(paisa(bar.amount), paisa(row->second)) << bar.label;
      named += bar.amount;
    }
    EXPECT_EQ(paisa(total), paisa(pl.expenses));
    if (grouped) {
      EXPECT_EQ(bars.at(NAMED_CATEGORY_BARS).label, OTHER_BAR);
      EXPECT_EQ(paisa(bars.at(NAMED_CATEGORY_BARS).amount), paisa(pl.expenses - named));
    }
    if (!pl.categories.empty()) {
      EXPECT_EQ(bars.back().label, grouped && regular == pl.categories.size() ? OTHER_BAR : pl.categories.back().first);
    }
  }
  // Eleven categories and the bad debt of the last four months: eight by name, "Other" with the
  // rest and the category typed "Other", then the bad debt.
  auto bars = expense_category_bars(profit_loss(db, {"2025-12-01", "2026-03-14"}));
  ASSERT_EQ(bars.size(), NAMED_CATEGORY_BARS + 2);
  EXPECT_EQ(bars.at(0).label, "Rent");
  EXPECT_EQ(bars.at(NAMED_CATEGORY_BARS).label, "Other");
  EXPECT_EQ(bars.back().label, "Bad Debt Expense");
  EXPECT_EQ(paisa(bars.back().amount), paisa(5000 - 2000 + 8000 - 1000));
  for (std::size_t k = 0; k < NAMED_CATEGORY_BARS; ++k) EXPECT_NE(bars.at(k).label, "Other");
}

// Each band's bar is the sum of the receivables list's balances in that band.
TEST_F(ChartFigures, AgingBarsAreTheReceivablesOfEachBand) {
  const std::string today = env.clock.today_text();
  auto bars = aging_bars(db, today);
  ASSERT_EQ(bars.size(), static_cast<std::size_t>(AGE_BANDS));
  std::array<double, AGE_BANDS> listed{};
  for (const auto& line : receivables(db, today)) listed.at(static_cast<std::size_t>(line.band)) += line.balance;
  for (int b = 0; b < AGE_BANDS; ++b) {
    SCOPED_TRACE(band_label(b));
    EXPECT_EQ(bars.at(static_cast<std::size_t>(b)).label, band_label(b));
    EXPECT_EQ(paisa(bars.at(static_cast<std::size_t>(b)).amount), paisa(listed.at(static_cast<std::size_t>(b))));
    EXPECT_GT(bars.at(static_cast<std::size_t>(b)).amount, 0);  // the file has invoices in every band
  }
  EXPECT_EQ(paisa(bars.at(2).amount), paisa(15000 - 5000 + 2000));
}

// Each day of the Dashboard's line is what the "Today's Received" card shows on that day.
TEST_F(ChartFigures, DashboardDaysAreTheReceivedCardOfEachDay) {
  auto days = received_by_day(db, env.clock.today_text());
  ASSERT_EQ(days.size(), static_cast<std::size_t>(DASHBOARD_DAYS));
  EXPECT_EQ(days.front().label, "2026-02-13");
  EXPECT_EQ(days.back().label, "2026-03-14");
  for (const auto& day : days) {
    SCOPED_TRACE(day.label);
    env.clock.set(day.label + "T10:00:00");
    EXPECT_EQ(paisa(day.amount), paisa(billing::dashboard_figures(db).received_today));
  }
  EXPECT_EQ(paisa(days.back().amount), paisa(1500));  // the duplicate was saved unpaid
  EXPECT_EQ(paisa(days.at(25).amount), paisa(1500));  // 03-10: 1,000 on the day and 500 on the 12th
}

TEST(ChartGrouping, MonthsQuartersAndYearsAtTheirBoundaries) {
  struct Case {
    const char* start;
    const char* end;
    int months;
    Grouping grouping;
    std::vector<std::string> labels;  // first and last
    std::size_t groups;
  } cases[] = {
      {"2024-03-01", "2026-02-28", 24, Grouping::month, {"Mar 2024", "Feb 2026"}, 24},
      {"2024-03-01", "2026-03-01", 25, Grouping::quarter, {"Q1 2024", "Q1 2026"}, 9},
      {"2018-01-01", "2025-12-31", 96, Grouping::quarter, {"Q1 2018", "Q4 2025"}, 32},
      {"2018-01-01", "2026-01-01", 97, Grouping::year, {"2018", "2026"}, 9},
      {"2017-01-01", "2025-12-31", 108, Grouping::year, {"2017", "2025"}, 9},
      {"2026-01-31", "2026-02-01", 2, Grouping::month, {"Jan 2026", "Feb 2026"}, 2},
      {"2026-03-14", "2026-03-14", 1, Grouping::month, {"Mar 2026", "Mar 2026"}, 1},
  };
  test::TestEnv env;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.start) + " to " + c.end);
    Period period{c.start, c.end};
    EXPECT_EQ(months_touched(period), c.months);
    EXPECT_EQ(grouping_for(period), c.grouping);
    auto figures = cash_figures(*env.db, period);
    ASSERT_EQ(figures.groups.size(), c.groups);
    EXPECT_EQ(figures.groups.front().label, c.labels.at(0));
    EXPECT_EQ(figures.groups.back().label, c.labels.at(1));
    EXPECT_FALSE(figures.has_data);
    for (std::size_t k = 1; k < figures.groups.size(); ++k)  // each group begins the day after the one before
      EXPECT_EQ(days_between(figures.groups[k - 1].days.end, figures.groups[k].days.start), 1);
  }
  // A quarter cut by the period keeps its calendar label and holds only the period's days.
  auto cut = cash_figures(*env.db, {"2024-02-10", "2026-05-20"}).groups;
  EXPECT_EQ(cut.front().label, "Q1 2024");
  EXPECT_EQ(cut.front().days.start, "2024-02-10");
  EXPECT_EQ(cut.front().days.end, "2024-03-31");
  EXPECT_EQ(cut.back().days.end, "2026-05-20");
  EXPECT_TRUE(cash_figures(*env.db, {"2026-03-14", "2026-03-01"}).groups.empty());
}

TEST(ChartCategories, OtherGathersTheRestOnlyWhenThereIsMoreThanOneToGather) {
  auto categories = [](int n, const char* named_other_at = nullptr) {
    ProfitLoss pl;
    for (int k = 0; k < n; ++k) pl.categories.emplace_back("C" + std::to_string(k), 1000 - k * 10);
    if (named_other_at) pl.categories.at(2).first = named_other_at;
    return pl;
  };
  struct Case {
    int categories;
    const char* third_named;
    std::vector<std::string> labels;
    double other;
  } cases[] = {
      {0, nullptr, {}, 0},
      {9, nullptr, {"C0", "C1", "C2", "C3", "C4", "C5", "C6", "C7", "C8"}, 0},
      {10, nullptr, {"C0", "C1", "C2", "C3", "C4", "C5", "C6", "C7", "Other"}, 920 + 910},
      {9, "Other", {"C0", "C1", "Other", "C3", "C4", "C5", "C6", "C7", "C8"}, 980},
      {10, "Other", {"C0", "C1", "C3", "C4", "C5", "C6", "C7", "C8", "Other"}, 980 + 910},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.categories) + (c.third_named ? " with Other" : ""));
    auto pl = categories(c.categories, c.third_named);
    auto bars = expense_category_bars(pl);
    std::vector<std::string> labels;
    for (const auto& b : bars) labels.push_back(b.label);
    EXPECT_EQ(labels, c.labels);
    auto other = std::find_if(bars.begin(), bars.end(), [](const ChartBar& b) { return b.label == "Other"; });
    EXPECT_EQ(other == bars.end() ? 0 : other->amount, c.other);
    // The bad-debt row stays last on its own, a reversal too.
    for (double bad_debt : {250.0, -250.0}) {
      auto with_debt = pl;
      with_debt.categories.emplace_back(bad_debt > 0 ? "Bad Debt Expense" : "Bad Debt Reversal", bad_debt);
      auto debt_bars = expense_category_bars(with_debt);
      ASSERT_EQ(debt_bars.size(), bars.size() + 1);
      EXPECT_EQ(debt_bars.back().amount, bad_debt);
    }
  }
}
