/*
 * Loads an invoice's lines for editing, previews the new total and stores the edited invoice. The
 * form's values are checked first, without the database; what depends on the stored invoice is
 * checked again inside the write transaction. Saving compares the edited lines with the stored
 * ones by item id: stored ids missing from the edit are deleted, lines with an id are updated, and
 * lines without one are inserted together with a report.
 */
#include "billing/invoice_edit.h"

#include <cmath>
#include <set>

#include "billing/invoices.h"
#include "core/database.h"
#include "core/error.h"
#include "core/formats.h"
#include "core/lock.h"

namespace kelvane::billing {

std::vector<EditLine> load_edit_lines(Database& db, std::int64_t invoice_id) {
  std::vector<EditLine> out;
  for (const auto& r :
       db.q("SELECT it.id, it.service_id, it.description, it.qty, it.rate, "
            "EXISTS (SELECT 1 FROM reports r WHERE r.invoice_item_id = it.id AND COALESCE(r.pdf_path, '') <> '') "
            "AS attached FROM invoice_items it WHERE it.invoice_id = ? ORDER BY it.id",
            {invoice_id})) {
    EditLine l;
    l.item_id = r.integer("id");
    // A line may have no service; the id then stays empty and is not read as 0, and saving writes
    // NULL back.
    if (!r.is_null("service_id")) l.service_id = r.integer("service_id");
    l.description = r.text("description");
    l.qty = r.integer("qty");
    l.rate = r.real("rate");
    l.has_report_pdf = r.integer("attached") != 0;
    out.push_back(std::move(l));
  }
  return out;
}

void check_editable(Database& db, std::int64_t invoice_id) {
  auto r = db.one("SELECT created_at FROM invoices WHERE id = ?", {invoice_id});
  if (!r) throw Error("Invoice Not Found", "The selected invoice no longer exists.");
  if (is_locked(r->text(0), db.now())) throw Error("Record Locked", EDIT_LOCKED_TEXT);
}

// Two at 500 and one at 300 with a discount of 200 give 1300 - 200 = 1100. A missing discount
// counts as 0 here, so a total can be shown while the field is incomplete, whereas
// save_invoice_edit refuses it.
double edited_total(const std::vector<EditLine>& lines, std::optional<double> discount) {
  double subtotal = 0;
  for (const auto& l : lines) subtotal += l.amount();
  double d = discount && *discount > 0 ? *discount : 0;
  double total = subtotal - d;
  return total < 0 ? 0 : total;
}

void save_invoice_edit(Database& db, std::int64_t invoice_id, const InvoiceEdit& edit) {
  if (edit.lines.empty()) throw Error("Required", "An invoice must contain at least one test or service.");
  // The finite checks matter because NaN compares false with everything and would slip past the
  // range and floor tests below.
  if (!edit.discount || !std::isfinite(*edit.discount))
    throw Error("Invalid Discount", "Enter a valid discount amount.");
  for (const auto& l : edit.lines)
    if (!std::isfinite(l.rate) || l.rate < 0) throw Error("Invalid Rate", "Enter a valid rate of 0 or more.");
  // The invoice is read, and its window and floor checked, inside the write: a payment or a
  // delete from another desk since the form opened decides what this save may do.
  Transaction tx(db);
  check_editable(db, invoice_id);
  auto head = find_invoice(db, invoice_id);
  if (!head) throw Error("Invoice Not Found", "The selected invoice no longer exists.");
  double discount = *edit.discount < 0 ? 0 : *edit.discount;
  double subtotal = 0;
  for (const auto& l : edit.lines) subtotal += l.amount();
  double total = subtotal - discount;
  if (total < 0) total = 0;
  double floor = head->paid + head->adjustments;
  // The small allowance absorbs rounding in sums of doubles. With 700 paid and 100 adjusted the
  // floor is 800: a total of 799.99995 passes and 799.99 is refused.
  if (total + 0.0001 < floor)
    throw Error("Invalid Total",
                "The updated total cannot be less than the received and adjusted amount (" + rs_text(floor) + ").");

  std::string now = db.now_text();
  // Built from the edit before anything is deleted. New lines have no id yet and are inserted only
  // after the deletion loop, so it cannot take them for removed ones.
  std::set<std::int64_t> kept;
  for (const auto& l : edit.lines)
    if (l.item_id) kept.insert(*l.item_id);
  for (const auto& r : db.q("SELECT id FROM invoice_items WHERE invoice_id = ?", {invoice_id}))
    if (!kept.count(r.integer(0))) db.execute("DELETE FROM invoice_items WHERE id = ?", {r.integer(0)});
  for (const auto& l : edit.lines) {
    if (l.item_id) {
      // The invoice id in the condition keeps an item id that belongs to another invoice from
      // changing that invoice's line.
      db.execute(
          "UPDATE invoice_items SET service_id = ?, description = ?, qty = ?, rate = ?, amount = ? "
          "WHERE id = ? AND invoice_id = ?",
          {Param(l.service_id), l.description, l.qty, l.rate, l.amount(), *l.item_id, invoice_id});
    } else {
      auto item = db.execute(
                        "INSERT INTO invoice_items (invoice_id, service_id, description, qty, rate, amount) "
                        "VALUES (?, ?, ?, ?, ?, ?) RETURNING id",
                        {invoice_id, Param(l.service_id), l.description, l.qty, l.rate, l.amount()})
                      .last_id;
      // The report refers to its item, so the item is inserted first and its new id is used here.
      // Both timestamps take the same `now`, read once for the whole save.
      db.execute(
          "INSERT INTO reports (invoice_item_id, status, pdf_path, delivered_to, delivery_method, delivered_at, "
          "updated_at, created_at, is_duplicate, duplicate_of) "
          "VALUES (?, 'Test Pending', '', '', '', '', ?, ?, 0, NULL)",
          {item, now, now});
    }
  }
  db.execute(
      "UPDATE invoices SET patient_id = ?, subtotal = ?, discount = ?, total = ?, payment_method = ?, notes = ? "
      "WHERE id = ?",
      {edit.patient_id, subtotal, discount, total, edit.payment_method, trim(edit.notes), invoice_id});
  // Only the payment taken with the invoice follows the new method, and it is recognised by its
  // exact note text. Payments with other notes keep theirs, so changing that text where payments
  // are created would break this link.
  db.execute("UPDATE payments SET payment_method = ? WHERE invoice_id = ? AND notes = 'Initial payment'",
             {edit.payment_method, invoice_id});
  db.audit("INVOICE_EDITED", head->invoice_no + " edited within 24 hours");
  tx.commit();
}

}  // namespace kelvane::billing
