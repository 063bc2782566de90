#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kelvane {
class Database;
}

namespace kelvane::billing {

// One line of the invoice being edited; a line added in the editor has no item id.
struct EditLine {
  std::optional<std::int64_t> item_id;
  std::optional<std::int64_t> service_id;
  std::string description;
  std::int64_t qty = 1;
  double rate = 0;
  bool has_report_pdf = false;  // a stored line whose report has its PDF attached
  double amount() const { return static_cast<double>(qty) * rate; }
};

// The stored lines of an invoice in id order.
std::vector<EditLine> load_edit_lines(Database& db, std::int64_t invoice_id);

inline constexpr const char* EDIT_LOCKED_TEXT =
    "This invoice is more than 24 hours old and cannot be edited. Create a duplicate instead.";

// Throws "Invoice Not Found" or "Record Locked" (with the editor's wording) when the invoice
// cannot be opened for editing.
void check_editable(Database& db, std::int64_t invoice_id);

// "Updated Total": the sum of the amounts minus the discount (a negative or missing discount
// counts as 0), never below 0.
double edited_total(const std::vector<EditLine>& lines, std::optional<double> discount);

struct InvoiceEdit {
  std::int64_t patient_id = 0;
  std::optional<double> discount;  // nothing: the field does not hold a number
  std::string payment_method, notes;
  std::vector<EditLine> lines;
};

// Checks the edit ("Required", "Invalid Discount", "Invalid Total") and applies it in one
// transaction: removed items go with their reports, kept items are rewritten, new items get a
// "Test Pending" report, the invoice row is updated and its "Initial payment" rows take the
// new method. Then INVOICE_EDITED. On any failure nothing has changed.
void save_invoice_edit(Database& db, std::int64_t invoice_id, const InvoiceEdit& edit);

}  // namespace kelvane::billing
