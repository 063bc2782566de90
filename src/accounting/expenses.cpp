/*
 * Validates and stores expenses, then reads them back for a scrolling list and for a report table.
 * Every read shares one column list and one row converter, so those two must agree in order. The
 * list runs by id, newest first, and can be read by position or onwards from a known id in either
 * direction; the report runs by expense date instead.
 */
#include "accounting/expenses.h"

#include <algorithm>

#include "accounting/periods.h"
#include "core/error.h"
#include "core/formats.h"

namespace kelvane::accounting {

// Adding an expense does not check its category against this list; a blank one is stored as
// "General".
const char* const EXPENSE_CATEGORIES[18] = {"Rent",
                                            "Electricity",
                                            "Generator / Fuel",
                                            "Staff Salary",
                                            "Radiologist / Doctor Fee",
                                            "Doctor Commission",
                                            "Film Purchase",
                                            "Contrast / Injection",
                                            "Medical Disposable",
                                            "Equipment Maintenance",
                                            "Software / IT",
                                            "Stationery",
                                            "Cleaning",
                                            "Internet / Phone",
                                            "Transport",
                                            "Inventory Purchase",
                                            "General",
                                            "Other"};

// Account balances match these texts to account names exactly, so changing a spelling here
// detaches new expenses from an account named the old way.
const char* const EXPENSE_METHODS[6] = {"Cash", "Card", "Bank Transfer", "Easypaisa", "JazzCash", "Credit"};

namespace {

// Reads by position, in the order of EXPENSE_COLUMNS.
Expense expense_of(const Row& r) { return {r.integer(0), r.text(1), r.text(2), r.text(3), r.real(4), r.text(5)}; }

// Null categories and methods come back as empty text. The trailing blank lets callers append
// WHERE or ORDER BY directly.
const char* EXPENSE_COLUMNS =
    "SELECT id, expense_date, COALESCE(category, ''), description, amount, "
    "COALESCE(payment_method, '') FROM expenses ";

}  // namespace

std::int64_t add_expense(Database& db, const ExpenseEntry& e) {
  auto date = normalize_date(e.date);
  auto amount = parse_number(e.amount);
  if (!date || !amount) throw Error("Invalid Entry", "Enter a valid date and amount.");
  std::string description = trim(e.description);
  // The amount is stored positive because the cash book negates it to show money out.
  if (description.empty() || *amount <= 0) throw Error("Required", "A description and a positive amount are required.");
  std::string category = trim(e.category);
  if (category.empty()) category = "General";
  // Opened only after the checks, so that a rejected entry writes nothing; the row and its audit
  // line are committed together.
  Transaction tx(db);
  auto id = db.execute(
                  "INSERT INTO expenses (expense_date, category, description, amount, payment_method) "
                  "VALUES (?, ?, ?, ?, ?) RETURNING id",
                  {*date, category, description, *amount, e.method})
                .last_id;
  db.audit("EXPENSE_ADDED", e.description + ": " + plain_number_text(*amount));
  tx.commit();
  return id;
}

// COUNT yields one row even for an empty table, so the result is read without a check.
std::int64_t count_expenses(Database& db) { return db.one("SELECT COUNT(*) FROM expenses")->integer(0); }

std::vector<Expense> expense_page(Database& db, std::int64_t offset, std::int64_t limit) {
  // By position only for a jump far into the list (a drag of the scroll bar): scrolling reads
  // on by key.
  std::vector<Expense> out;
  for (const auto& r : db.q(std::string(EXPENSE_COLUMNS) + "ORDER BY id DESC LIMIT ? OFFSET ?", {limit, offset}))
    out.push_back(expense_of(r));
  return out;
}

std::vector<Expense> expenses_before(Database& db, std::int64_t before_id, std::int64_t limit) {
  std::vector<Expense> out;
  // With ids 1 to 10 and a limit of 3, a `before_id` of 0 gives 10, 9, 8; passing 8 next gives 7,
  // 6, 5.
  for (const auto& r :
       before_id > 0 ? db.q(std::string(EXPENSE_COLUMNS) + "WHERE id < ? ORDER BY id DESC LIMIT ?", {before_id, limit})
                     : db.q(std::string(EXPENSE_COLUMNS) + "ORDER BY id DESC LIMIT ?", {limit}))
    out.push_back(expense_of(r));
  return out;
}

std::vector<Expense> expenses_above(Database& db, std::int64_t above_id, std::int64_t limit) {
  std::vector<Expense> out;
  // Ascending order makes the limit keep the rows nearest `above_id`: above 5 with a limit of 3 it
  // reads 6, 7, 8, then reverses them to 8, 7, 6. Descending order would take the newest rows and
  // leave a gap.
  for (const auto& r : db.q(std::string(EXPENSE_COLUMNS) + "WHERE id > ? ORDER BY id LIMIT ?", {above_id, limit}))
    out.push_back(expense_of(r));
  std::reverse(out.begin(), out.end());
  return out;
}

std::vector<Expense> expense_report(Database& db) {
  std::vector<Expense> out;
  // A backdated expense sorts under its own date here, with the id settling ties within a day.
  for (const auto& r : db.q(std::string(EXPENSE_COLUMNS) + "ORDER BY expense_date DESC, id DESC"))
    out.push_back(expense_of(r));
  return out;
}

std::string expense_report_title(const Clock& clock) { return "Expense Report \xE2\x80\x94 " + clock.today_text(); }
std::string expense_report_file_name(const Clock& clock) { return "Expense_Report_" + clock.today_text() + ".pdf"; }

documents::TableData expense_data(const std::vector<Expense>& expenses) {
  documents::TableData data{{"Date", "Category", "Description", "Amount", "Method"}};
  data.reserve(expenses.size() + 1);
  for (const auto& e : expenses) data.push_back({e.date, e.category, e.description, money_text(e.amount), e.method});
  return data;
}

}  // namespace kelvane::accounting
