/*
 * Checks the cash book's list, the account balances and the daily closing against small ledgers
 * whose sums can be done by hand. Each test opens a database of its own and adds an invoice
 * without its payment row where it needs receipts, so that the payments it adds itself are the
 * ones counted. Receipts count as positive and expenses as negative amounts. The list shows an
 * entry under whatever account name was typed, while balances and closings take only exact
 * matches.
 */
#include "accounting/cash_book.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "core/error.h"
#include "support/fixtures.h"
#include "support/ledger_fixtures.h"
#include "support/test_env.h"

using namespace kelvane;
using namespace kelvane::accounting;
using kelvane::test::TestEnv;

namespace {

// Amounts and accounts are left out, so the lists compared need a distinct reference for each
// entry.
std::vector<std::string> kinds_and_refs(const std::vector<CashEntry>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e.date + " " + e.kind + " " + e.reference);
  return out;
}

// A missing name fails the test without stopping it, so a caller that expects 0 cannot pass by
// accident.
double balance_of(const std::vector<AccountBalance>& balances, const std::string& name) {
  for (const auto& b : balances)
    if (b.name == name) return b.balance;
  ADD_FAILURE() << "no account " << name;
  return 0;
}

}  // namespace

TEST(CashBook, EntriesByDateReceiptsFirstInRecordedOrder) {
  TestEnv env;
  auto& db = *env.db;
  auto inv = test::make_invoice(db, {.date = "2026-03-01", .with_payment_row = false, .with_reports = false});
  // E1 is recorded before P1, and the earlier-dated P0 after both, so the order of recording alone
  // cannot produce the expected list.
  test::add_expense_row(db, "2026-03-05", 300, "Cash", "Rent", "E1");
  test::add_payment(db, inv, "2026-03-05", 100, "Cash", "P1");
  test::add_expense_row(db, "2026-03-05", 50, "Cash", "Rent", "E2");
  test::add_payment(db, inv, "2026-03-05", 200, "cash", "P2");
  test::add_payment(db, inv, "2026-03-04", 10, "Card", "P0");
  // This row and "after" fall one day outside the period on either side, which pins both ends as
  // inclusive.
  test::add_payment(db, inv, "2026-02-28", 999, "Cash", "before");
  test::add_expense_row(db, "2026-03-15", 999, "Cash", "Rent", "after");

  auto entries = cash_entries(db, {"2026-03-01", "2026-03-14"});
  EXPECT_EQ(kinds_and_refs(entries),
            (std::vector<std::string>{"2026-03-04 Receipt P0", "2026-03-05 Receipt P1", "2026-03-05 Receipt P2",
                                      "2026-03-05 Expense E1", "2026-03-05 Expense E2"}));
  EXPECT_EQ(entries[2].account, "cash");
  // The list holds expenses as negative amounts, while the table shows them unsigned under Money
  // Out. Row 0 of the table is the heading, so entry 3 is row 4.
  EXPECT_DOUBLE_EQ(entries[3].amount, -300);
  auto data = cashbook_data(entries);
  EXPECT_EQ(data[0], (std::vector<std::string>{"Date", "Account", "Type", "Reference", "Money In", "Money Out"}));
  EXPECT_EQ(data[1], (std::vector<std::string>{"2026-03-04", "Card", "Receipt", "P0", "10", ""}));
  EXPECT_EQ(data[4], (std::vector<std::string>{"2026-03-05", "Cash", "Expense", "E1", "", "300"}));
  EXPECT_TRUE(cash_entries(db, {"2026-03-14", "2026-03-01"}).empty());  // From after To

  // Read a page at a time by key, across a date shared by receipts and expenses: the same list.
  const Period period{"2026-03-01", "2026-03-14"};
  // With five entries, size 1 or 2 breaks inside the shared date, 5 fills a page exactly and needs
  // an empty one to end the loop, and 8 gets everything at once.
  for (int size : {1, 2, 3, 5, 8}) {
    std::vector<CashEntry> paged;
    for (;;) {
      // A null key asks for the first page; later calls continue after the last entry read. The
      // pointer goes into `paged`, so it must be taken anew after each insert.
      auto page = cash_entries_after(db, period, paged.empty() ? nullptr : &paged.back(), size);
      paged.insert(paged.end(), page.begin(), page.end());
      if (static_cast<int>(page.size()) < size) break;
    }
    EXPECT_EQ(kinds_and_refs(paged), kinds_and_refs(entries)) << "after, page " << size;

    // Backwards from the end, each page in list order.
    paged.clear();
    for (;;) {
      auto page = cash_entries_before(db, period, paged.empty() ? nullptr : &paged.front(), size);
      // Pages arrive from the end of the list, so each goes in front, and its first entry becomes
      // the next key.
      paged.insert(paged.begin(), page.begin(), page.end());
      if (static_cast<int>(page.size()) < size) break;
    }
    EXPECT_EQ(kinds_and_refs(paged), kinds_and_refs(entries)) << "before, page " << size;

    paged.clear();
    for (std::int64_t first = 0; first < 8; first += size) {
      auto page = cash_entries_from(db, period, first, size);
      paged.insert(paged.end(), page.begin(), page.end());
    }
    EXPECT_EQ(kinds_and_refs(paged), kinds_and_refs(entries)) << "from, page " << size;

    // By position through the days' counts: the same pages, without reading the rows above them.
    auto days = cash_days(db, period);
    // Starts 5 and 6 lie past the last entry, so the two ways of reading must agree there too.
    for (std::int64_t first = 0; first < 7; ++first)
      EXPECT_EQ(kinds_and_refs(cash_entries_at(db, period, days, first, size)),
                kinds_and_refs(cash_entries_from(db, period, first, size)))
          << "at " << first << ", page " << size;
  }
  std::int64_t counted = 0;
  for (const auto& day : cash_days(db, period)) counted += day.entries;
  // One entry on 4 March and four on 5 March.
  EXPECT_EQ(counted, 5);
  EXPECT_EQ(count_cash_entries(db, period), 5);
  EXPECT_EQ(count_cash_entries(db, {"2026-03-14", "2026-03-01"}), 0);
}

TEST(CashBook, BalancesRunFromTheFirstRecordToTheEndDate) {
  TestEnv env;
  auto& db = *env.db;
  auto inv = test::make_invoice(db, {.date = "2026-01-01", .with_payment_row = false, .with_reports = false});
  set_opening_balance(db, "Cash", 500);
  test::add_payment(db, inv, "2026-01-10", 1000, "Cash");
  test::add_expense_row(db, "2026-02-01", 300, "Cash");
  test::add_payment(db, inv, "2026-02-10", 700, "cash");   // names no account
  test::add_payment(db, inv, "2026-02-10", 50, "Cash ");   // trailing blank: no account either
  test::add_payment(db, inv, "2026-03-20", 4000, "Cash");  // after the end date
  test::add_payment(db, inv, "2026-02-15", 250, "Bank Transfer");

  // The opening 500 counts before any record exists. On 10 January 500 + 1000 = 1500, so the end
  // date itself is included; then 1500 - 300 = 1200, and 1200 + 4000 = 5200. The 700 and 50 under
  // inexact names never enter.
  struct Case {
    const char* end;
    double cash, bank;
  } cases[] = {{"2026-01-09", 500, 0}, {"2026-01-10", 1500, 0}, {"2026-02-28", 1200, 250}, {"2026-03-20", 5200, 250}};
  for (const auto& c : cases) {
    auto balances = account_balances(db, c.end);
    EXPECT_DOUBLE_EQ(balance_of(balances, "Cash"), c.cash) << c.end;
    EXPECT_DOUBLE_EQ(balance_of(balances, "Bank Transfer"), c.bank) << c.end;
  }
  auto balances = account_balances(db, "2026-02-28");
  // Accounts without records are listed too, at 0.
  ASSERT_EQ(balances.size(), 6u);
  EXPECT_EQ(
      balance_line(balances),
      "Cash: Rs. 1,200   Card: Rs. 0   Bank Transfer: Rs. 250   Easypaisa: Rs. 0   JazzCash: Rs. 0   Credit: Rs. 0");
}

TEST(CashBook, OpeningBalanceReplacesOrCreatesExactlyTheName) {
  TestEnv env;
  auto& db = *env.db;
  set_opening_balance(db, "Cash", 900);
  set_opening_balance(db, "Cash", 0);  // 0 replaces
  set_opening_balance(db, "Meezan Bank", -250);
  set_opening_balance(db, " Cash", 10);  // taken as typed: another account
  auto balances = account_balances(db, "2026-03-14");
  // The six accounts of a new database plus the two names created here, which follow them in the
  // order they were added.
  ASSERT_EQ(balances.size(), 8u);
  EXPECT_DOUBLE_EQ(balance_of(balances, "Cash"), 0);
  EXPECT_EQ(balances[6].name, "Meezan Bank");
  EXPECT_DOUBLE_EQ(balances[6].balance, -250);
  EXPECT_EQ(balances[7].name, " Cash");
  // "Card" is an existing account, so the amount is what gets refused.
  EXPECT_THROW(set_opening_balance(db, "Card", std::nan("")), Error);
}

TEST(DailyClosing, DayFiguresAndTheNextDaysOpening) {
  TestEnv env;
  auto& db = *env.db;
  auto inv = test::make_invoice(db, {.date = "2026-03-14", .with_payment_row = false, .with_reports = false});
  test::add_payment(db, inv, "2026-03-14", 1000, "Cash");
  test::add_expense_row(db, "2026-03-14", 300, "Cash");
  test::add_payment(db, inv, "2026-03-14", 800, "cash");  // in no line
  set_opening_balance(db, "New Bank", 100);

  // On the 14th 0 + 1000 - 300 = 700, which opens the 15th. Counting the 800 under "cash" would
  // have made it 1500.
  struct Case {
    const char* day;
    double opening, received, expenses, closing;
  } cases[] = {{"2026-03-13", 0, 0, 0, 0}, {"2026-03-14", 0, 1000, 300, 700}, {"2026-03-15", 700, 0, 0, 700}};
  for (const auto& c : cases) {
    auto lines = daily_closing(db, c.day);
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_EQ(lines[0].account, "Cash");
    EXPECT_DOUBLE_EQ(lines[0].opening, c.opening) << c.day;
    EXPECT_DOUBLE_EQ(lines[0].received, c.received) << c.day;
    EXPECT_DOUBLE_EQ(lines[0].expenses, c.expenses) << c.day;
    EXPECT_DOUBLE_EQ(lines[0].closing(), c.closing) << c.day;
    EXPECT_EQ(lines[6].account, "New Bank");
    // An opening balance has no date: the 100 is there on the 13th as well.
    EXPECT_DOUBLE_EQ(lines[6].closing(), 100);
    // The closing equals the cash book's balance for a period ending that day.
    EXPECT_DOUBLE_EQ(account_balances(db, c.day)[0].balance, c.closing);
  }
  auto data = closing_data(daily_closing(db, "2026-03-14"));
  EXPECT_EQ(data[0], (std::vector<std::string>{"Account", "Opening", "Received", "Expenses", "Closing"}));
  // A zero is written out as "0" here, while the cash book leaves the unused column blank.
  EXPECT_EQ(data[1], (std::vector<std::string>{"Cash", "0", "1,000", "300", "700"}));
  EXPECT_EQ(closing_title("2026-03-14"), "Daily Closing Report \xE2\x80\x94 2026-03-14");
}
