/*
 * Writes payments, expenses and invoice adjustments straight into their tables with SQL, so a test
 * picks the dates and amounts itself. The payment and expense helpers return the new row's id; the
 * adjustment helper returns nothing.
 */
#pragma once
#include <string>

#include "core/database.h"

namespace kelvane::test {

// Rows of the money tables, inserted as they are stored, for building ledgers in tests.
inline std::int64_t add_payment(Database& db, std::int64_t invoice_id, const std::string& date, double amount,
                                const std::string& method = "Cash", const std::string& reference = "") {
  // The creation time is the date with a fixed hour, "2026-03-14" giving "2026-03-14T10:00:00", so
  // pass a bare day without a time.
  return db
      .execute(
          "INSERT INTO payments (invoice_id, payment_date, amount, payment_method, reference, notes, created_at) "
          "VALUES (?, ?, ?, ?, ?, '', ?) RETURNING id",
          {invoice_id, date, amount, method, reference, date + "T10:00:00"})
      .last_id;
}

inline std::int64_t add_expense_row(Database& db, const std::string& date, double amount,
                                    const std::string& method = "Cash", const std::string& category = "General",
                                    const std::string& description = "Expense") {
  // An empty category is bound as a default Param, not as empty text.
  return db
      .execute(
          "INSERT INTO expenses (expense_date, category, description, amount, payment_method) "
          "VALUES (?, ?, ?, ?, ?) RETURNING id",
          {date, category.empty() ? Param() : Param(category), description, amount, method})
      .last_id;
}

// Write-offs positive, reversals negative.
inline void add_adjustment(Database& db, std::int64_t invoice_id, const std::string& date, double amount) {
  // The sign alone picks the type and is stored with the amount: -50 becomes a reversal of -50,
  // while zero counts as a write-off.
  db.execute(
      "INSERT INTO invoice_adjustments (invoice_id, adjustment_date, adjustment_type, amount, reason, "
      "created_at) VALUES (?, ?, ?, ?, '', ?)",
      {invoice_id, date, amount >= 0 ? "BAD_DEBT_WRITE_OFF" : "BAD_DEBT_REVERSAL", amount, date + "T10:00:00"});
}

}  // namespace kelvane::test
