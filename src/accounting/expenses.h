#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/database.h"
#include "documents/tabular_pdf.h"

namespace kelvane::accounting {

extern const char* const EXPENSE_CATEGORIES[18];
extern const char* const EXPENSE_METHODS[6];

// What the Add Expense dialog holds, as typed.
struct ExpenseEntry {
  std::string date, category, description, amount, method;
};

// Checks and stores an expense. A date or amount that cannot be read is refused with the title
// "Invalid Entry"; a blank description or an amount of 0 or less with "Required".
std::int64_t add_expense(Database& db, const ExpenseEntry& entry);

struct Expense {
  std::int64_t id = 0;
  std::string date, category, description;
  double amount = 0;
  std::string method;
};

// Newest record first, a page at a time (the screen's list): from a position, or by key, up to
// `limit` expenses recorded before `before_id` (0: from the newest) or just after `above_id`
// (0: the oldest), in list order either way.
std::vector<Expense> expense_page(Database& db, std::int64_t offset, std::int64_t limit);
std::vector<Expense> expenses_before(Database& db, std::int64_t before_id, std::int64_t limit);
std::vector<Expense> expenses_above(Database& db, std::int64_t above_id, std::int64_t limit);
std::int64_t count_expenses(Database& db);
// Every expense by date, newest first; within a date the newest record first.
std::vector<Expense> expense_report(Database& db);
std::string expense_report_title(const Clock& clock);
std::string expense_report_file_name(const Clock& clock);
documents::TableData expense_data(const std::vector<Expense>& expenses);

}  // namespace kelvane::accounting
