#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/money.h"

namespace kelvane {
class Database;
}

namespace kelvane::billing {

// How an invoice's payment state reads (what it owes is core/money's outstanding_balance):
// "Bad Debt", "Paid", "Partial" or "Unpaid".
std::string payment_status(double total, double paid, double adjustments);

// The amounts a save stores, from what the user typed.
struct Totals {
  double subtotal = 0, discount = 0, total = 0, paid = 0;
};
// A negative discount counts as 0 and is otherwise kept as typed (it may exceed the subtotal);
// the total never falls below 0 and the paid amount is held between 0 and the total.
Totals invoice_totals(double subtotal, double discount, double paid);

// "INV-" + today as YYYYMMDD + "-" + (highest id + 1) with at least five digits.
std::string next_invoice_no(Database& db);
std::string next_invoice_no(Database& db, LocalTime at);

struct BilledTest {
  std::optional<std::int64_t> service_id;
  std::string name;
  double rate = 0;
};

struct SavedInvoice {
  std::int64_t id = 0;
  std::string invoice_no, access_id, pin;
};

// Writes a new invoice: its row with portal credentials, the "Initial payment" when something
// is paid, each item followed by its "Test Pending" report, and INVOICE_CREATED. Each row is
// committed as it is written. Refuses an empty list ("Required") and amounts that are not
// finite numbers before writing anything.
SavedInvoice create_invoice(Database& db, std::int64_t patient_id, const std::vector<BilledTest>& tests,
                            double discount, double paid, const std::string& method);

// A new unpaid invoice copying the source's patient, amounts and items (with fresh duplicate
// report rows), marked as a duplicate of it; INVOICE_DUPLICATED.
SavedInvoice duplicate_invoice(Database& db, std::int64_t source_id);

// Deletes an invoice in its first 24 hours with its items, reports, payments and adjustments;
// INVOICE_DELETED. Throws "Record Locked" afterwards and "Invoice Not Found" when it is gone.
void delete_invoice(Database& db, std::int64_t invoice_id);

inline constexpr const char* DELETE_LOCKED_TEXT =
    "An invoice cannot be edited or deleted after 24 hours. You can create a duplicate instead.";

struct InvoiceHead {
  std::int64_t id = 0;
  std::string invoice_no, invoice_date, created_at, payment_method, notes;
  std::int64_t patient_id = 0;
  double subtotal = 0, discount = 0, total = 0, paid = 0, adjustments = 0;
};
std::optional<InvoiceHead> find_invoice(Database& db, std::int64_t invoice_id);

}  // namespace kelvane::billing
