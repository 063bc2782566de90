/*
 * Checks the profit and loss figures for chosen periods and the rows made from them for the PDF.
 * The first test stores several months of invoices, expenses and adjustments once, then reads them
 * through different periods, so each row must count in its own dates and nowhere else. The second
 * builds ProfitLoss values by hand and needs no database.
 */
#include "accounting/profit_loss.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "core/error.h"
#include "core/formats.h"
#include "support/fixtures.h"
#include "support/ledger_fixtures.h"
#include "support/test_env.h"

using namespace kelvane;
using namespace kelvane::accounting;
using kelvane::test::TestEnv;

namespace {

using Categories = std::vector<std::pair<std::string, double>>;

}  // namespace

TEST(ProfitLoss, Periods) {
  TestEnv env;
  auto& db = *env.db;
  // February: revenue 10.4, expenses 2.5. March: an invoice, a write-off of a February invoice,
  // General expenses stored three ways, and one of another category.
  auto feb = test::make_invoice(db, {.date = "2026-02-10", .items = {{"X", 10.4}}, .with_reports = false});
  test::add_expense_row(db, "2026-02-11", 2.5, "Cash", "Rent");
  test::make_invoice(db, {.date = "2026-03-02", .items = {{"MRI", 15000}}, .with_reports = false});
  // A write-off is an expense of the month in which it is made, so this one counts in March
  // although its invoice is from February.
  test::add_adjustment(db, feb, "2026-03-03", 10.4);
  test::add_expense_row(db, "2026-03-04", 100, "Cash", "");
  test::add_expense_row(db, "2026-03-04", 200, "Cash", "General");
  // Blanks the category of the row just added, the 200. It must run before the next insert,
  // because MAX(id) would then pick another row. March still has to gather 100 + 200 + 50 = 350
  // under "General".
  db.execute("UPDATE expenses SET category = '' WHERE id = (SELECT MAX(id) FROM expenses)");
  test::add_expense_row(db, "2026-03-05", 50, "Cash", "General");
  test::add_expense_row(db, "2026-03-05", 1000, "Card", "Rent");
  // April: only a reversal.
  test::add_adjustment(db, feb, "2026-04-02", -4);

  // Categories are listed from the largest amount down. A net of exactly 0 counts as profit, as
  // May shows.
  struct Case {
    Period period;
    double income, expenses;
    Categories categories;
    std::vector<std::string> cards;  // income, expenses, net as shown
    bool profit;
  } cases[] = {
      {{"2026-02-01", "2026-02-28"}, 10.4, 2.5, {{"Rent", 2.5}}, {"Rs. 10", "Rs. 2", "Rs. 8"}, true},
      {{"2026-03-01", "2026-03-31"},
       15000,
       1360.4,
       {{"Rent", 1000}, {"General", 350}, {"Bad Debt Expense", 10.4}},
       {"Rs. 15,000", "Rs. 1,360", "Rs. 13,640"},
       true},
      {{"2026-04-01", "2026-04-30"}, 0, -4, {{"Bad Debt Reversal", -4}}, {"Rs. 0", "Rs. -4", "Rs. 4"}, true},
      {{"2026-05-01", "2026-05-31"}, 0, 0, {}, {"Rs. 0", "Rs. 0", "Rs. 0"}, true},
      {{"2026-03-31", "2026-02-01"}, 0, 0, {}, {"Rs. 0", "Rs. 0", "Rs. 0"}, true},  // From after To
      {{"2026-03-05", "2026-03-05"},
       0,
       1050,
       {{"Rent", 1000}, {"General", 50}},
       {"Rs. 0", "Rs. 1,050", "Rs. -1,050"},
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.period.start + " to " + c.period.end);
    auto pl = profit_loss(db, c.period);
    EXPECT_DOUBLE_EQ(pl.income, c.income);
    EXPECT_DOUBLE_EQ(pl.expenses, c.expenses);
    // Compares order as well as names and amounts.
    EXPECT_EQ(pl.categories, c.categories);
    EXPECT_EQ(rs_text(pl.income), c.cards[0]);
    EXPECT_EQ(rs_text(pl.expenses), c.cards[1]);
    // The net is rounded from the exact figures, not from the two cards above. March gives 15000 -
    // 1360.4 = 13639.6, shown as 13,640; February's 2.5 shows as 2, the even neighbour.
    EXPECT_EQ(rs_text(pl.net()), c.cards[2]);
    EXPECT_EQ(pl.is_profit(), c.profit);
  }
}

TEST(ProfitLoss, PdfRows) {
  // Without categories the table ends at the net row, with neither the blank separator nor any
  // "Expense:" rows.
  ProfitLoss empty{{"2026-05-01", "2026-05-31"}, 0, 0, {}};
  EXPECT_EQ(pl_title(empty), "Profit & Loss Statement \xE2\x80\x94 2026-05-01 to 2026-05-31");
  EXPECT_EQ(pl_file_name(empty), "Profit_Loss_2026-05-01_2026-05-31.pdf");
  documents::TableData expected_empty = {
      {"Description", "Amount"}, {"Invoice Revenue", "0"}, {"Expenses / Bad Debt", "0"}, {"NET PROFIT", "0"}};
  EXPECT_EQ(pl_data(empty), expected_empty);

  // The expenses total already includes the reversal: 1400 - 50 = 1350. The net is 100 - 1350 =
  // -1250, which changes the label to "NET LOSS" while the amount keeps its minus sign.
  ProfitLoss loss{{"2026-03-01", "2026-03-31"}, 100, 1350, {{"Rent", 1400}, {"Bad Debt Reversal", -50}}};
  documents::TableData expected_loss = {{"Description", "Amount"},
                                        {"Invoice Revenue", "100"},
                                        {"Expenses / Bad Debt", "1,350"},
                                        {"NET LOSS", "-1,250"},
                                        {"", ""},
                                        {"Expense: Rent", "1,400"},
                                        {"Expense: Bad Debt Reversal", "-50"}};
  EXPECT_EQ(pl_data(loss), expected_loss);
}
