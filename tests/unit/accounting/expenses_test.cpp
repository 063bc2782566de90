/*
 * Runs the expense functions against a new test database and checks what they leave in the table,
 * the lists and the audit log. One test feeds typed entries to add_expense and sorts them into
 * refused and stored; the other adds four expenses and compares the entry-order list, its keyed
 * pages and the date-order report. Both rely on insertion order, because rows and audit details
 * are checked by position.
 */
#include "accounting/expenses.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "core/error.h"
#include "support/audit_log.h"
#include "support/fixtures.h"
#include "support/test_env.h"

using namespace kelvane;
using namespace kelvane::accounting;
using kelvane::test::TestEnv;

TEST(Expenses, EntriesRefusedOrStored) {
  TestEnv env;
  auto& db = *env.db;
  struct Case {
    ExpenseEntry entry;
    const char* refusal;  // nullptr: stored
  } cases[] = {
      {{"2026-03-14", "Rent", "March rent", "1,500", "Cash"}, "Invalid Entry"},
      {{"2026-03-14", "Rent", "March rent", "abc", "Cash"}, "Invalid Entry"},
      {{"2026-03-14", "Rent", "March rent", "nan", "Cash"}, "Invalid Entry"},
      {{"2026-03-14", "Rent", "March rent", "inf", "Cash"}, "Invalid Entry"},
      {{"2026-03-14", "Rent", "March rent", "", "Cash"}, "Invalid Entry"},
      {{"2026-02-30", "Rent", "March rent", "1500", "Cash"}, "Invalid Entry"},
      {{" 2026-03-14", "Rent", "March rent", "1500", "Cash"}, "Invalid Entry"},
      {{"2026-03-14", "Rent", "March rent", "0", "Cash"}, "Required"},
      {{"2026-03-14", "Rent", "March rent", "-5", "Cash"}, "Required"},
      {{"2026-03-14", "Rent", "   ", "1500", "Cash"}, "Required"},
      {{"2026-03-14", "Rent", " March rent ", " 1500 ", "Card"}, nullptr},
      {{"20260213", "  ", "Diesel", "2.5", "Cash"}, nullptr},
      {{"2026-03-14", " Generator repair ", "Parts", "100", "Cash"}, nullptr},
  };
  // All cases share one database, so the ten refused entries must leave nothing behind for the row
  // and audit counts below to come to 3.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entry.date + " / " + c.entry.description + " / " + c.entry.amount);
    std::string refusal;
    try {
      add_expense(db, c.entry);
    } catch (const Error& e) {
      refusal = e.title();
    }
    // An entry that was stored threw nothing and leaves the title empty, which is what a null
    // refusal is compared with.
    EXPECT_EQ(refusal, c.refusal ? c.refusal : "");
  }
  auto rows = db.q("SELECT expense_date, category, description, amount, payment_method FROM expenses ORDER BY id");
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].text(2), "March rent");
  EXPECT_DOUBLE_EQ(rows[0].real(3), 1500);
  EXPECT_EQ(rows[0].text(4), "Card");
  // The date typed as 20260213 is stored with dashes, so that it sorts and compares as text with
  // the other dates.
  EXPECT_EQ(rows[1].text(0), "2026-02-13");
  EXPECT_EQ(rows[1].text(1), "General");
  EXPECT_EQ(rows[2].text(1), "Generator repair");
  auto audit = test::audit_details(db, "EXPENSE_ADDED");
  ASSERT_EQ(audit.size(), 3u);
  // The audit detail keeps the description's typed spaces, although the stored row has them
  // trimmed.
  EXPECT_EQ(audit[0], " March rent : 1500.0");
  EXPECT_EQ(audit[1], "Diesel: 2.5");
}

TEST(Expenses, ListNewestRecordReportByDate) {
  TestEnv env;
  auto& db = *env.db;
  add_expense(db, {"2026-03-10", "Rent", "A", "10", "Cash"});
  add_expense(db, {"2026-03-12", "Rent", "B", "20", "Cash"});
  add_expense(db, {"2026-02-01", "Rent", "C last month", "30", "Cash"});  // entered today for last month
  add_expense(db, {"2026-03-12", "Rent", "D", "1234.5", "Cash"});
  std::vector<std::string> page, report;
  for (const auto& e : expense_page(db, 0, 10)) page.push_back(e.description);
  for (const auto& e : expense_report(db)) report.push_back(e.description);
  EXPECT_EQ(page, (std::vector<std::string>{"D", "C last month", "B", "A"}));
  // Read by key (the ids are 1 to 4 in the order added), the same list either way.
  auto described = [](const std::vector<Expense>& list) {
    std::vector<std::string> out;
    for (const auto& e : list) out.push_back(e.description);
    return out;
  };
  // Key 0 means no limit here and gives the two newest, ids 4 and 3; key 3 then gives the ids
  // below it, 2 and 1.
  EXPECT_EQ(described(expenses_before(db, 0, 2)), (std::vector<std::string>{"D", "C last month"}));
  EXPECT_EQ(described(expenses_before(db, 3, 10)), (std::vector<std::string>{"B", "A"}));
  // The limit takes the rows nearest above the key, ids 1 and 2 rather than 4 and 3, yet they come
  // back newest first.
  EXPECT_EQ(described(expenses_above(db, 0, 2)), (std::vector<std::string>{"B", "A"}));
  EXPECT_EQ(described(expenses_above(db, 2, 10)), (std::vector<std::string>{"D", "C last month"}));
  // The report goes by expense date first, so C drops to the end; D and B share a date and the
  // later entry leads.
  EXPECT_EQ(report, (std::vector<std::string>{"D", "B", "A", "C last month"}));
  auto data = expense_data(expense_report(db));
  EXPECT_EQ(data[0], (std::vector<std::string>{"Date", "Category", "Description", "Amount", "Method"}));
  // The half in 1234.5 is not rounded up.
  EXPECT_EQ(data[1], (std::vector<std::string>{"2026-03-12", "Rent", "D", "1,234", "Cash"}));
  EXPECT_EQ(expense_data({}).size(), 1u);
  EXPECT_EQ(expense_report_title(env.clock), "Expense Report \xE2\x80\x94 2026-03-14");
}
