/*
 * Saves, copies, reads and deletes invoices, and works out the amounts, status text and number
 * that go with them. A new invoice and a duplicate take the same path: insert_invoice writes the
 * invoice row, add_item_with_report writes each item with its report, and the audit entry comes
 * last before the commit. Those two helpers open no transaction themselves, so their caller must
 * already hold one. Deleting runs in a transaction too, while find_invoice is a plain read.
 */
#include "billing/invoices.h"

#include <cmath>
#include <cstdio>

#include "core/database.h"
#include "core/error.h"
#include "core/formats.h"
#include "core/lock.h"
#include "core/portal_credentials.h"

namespace kelvane::billing {

// The order of the tests decides the word. A zero balance reads "Bad Debt" only when there is a
// net write-off and part of the total was never paid, as with 400 paid of 1000 and the other 600
// written off.
std::string payment_status(double total, double paid, double adjustments) {
  double balance = outstanding_balance(total, paid, adjustments);
  if (balance == 0 && settled(adjustments) > 0 && settled(total - paid) > 0) return "Bad Debt";
  if (balance == 0) return "Paid";
  if (paid > 0) return "Partial";
  return "Unpaid";
}

// The total is floored at 0 before the paid amount is held against it: subtotal 1000 with discount
// 1200 gives total 0, so a typed payment of 500 is stored as 0. NaN slips through these
// comparisons unchanged, so the caller must check for finite numbers first.
Totals invoice_totals(double subtotal, double discount, double paid) {
  Totals t;
  t.subtotal = subtotal;
  t.discount = discount < 0 ? 0 : discount;
  t.total = subtotal - t.discount;
  if (t.total < 0) t.total = 0;
  t.paid = paid < 0 ? 0 : (paid > t.total ? t.total : paid);
  return t;
}

std::string next_invoice_no(Database& db) { return next_invoice_no(db, db.now()); }

std::string next_invoice_no(Database& db, LocalTime at) {
  // COALESCE makes the first number 1 in an empty table. The running part follows the ids, so it
  // does not start again each day.
  auto next = db.one("SELECT COALESCE(MAX(id), 0) + 1 FROM invoices")->integer(0);
  std::string today = date_text(at);
  // The digits are taken by position, so date_text must keep its year-month-day layout with one
  // separator between the parts.
  std::string compact = today.substr(0, 4) + today.substr(5, 2) + today.substr(8, 2);
  char buf[64];
  std::snprintf(buf, sizeof buf, "INV-%s-%05lld", compact.c_str(), static_cast<long long>(next));
  return buf;
}

namespace {

// Rejects NaN and both infinities; a negative number passes and is left to invoice_totals where
// that applies.
void require_number(double v, const char* what) {
  if (!std::isfinite(v)) throw Error("Invalid Amount", std::string("The ") + what + " must be a number.");
}

// The item row and, right after it, its report row.
void add_item_with_report(Database& db, std::int64_t invoice_id, const Param& service_id,
                          const std::string& description, std::int64_t qty, double rate, double amount,
                          const std::string& now, bool duplicate) {
  // The item goes first because its returned id is what ties the report to it.
  auto item = db.execute(
                    "INSERT INTO invoice_items (invoice_id, service_id, description, qty, rate, amount) "
                    "VALUES (?, ?, ?, ?, ?, ?) RETURNING id",
                    {invoice_id, service_id, description, qty, rate, amount})
                  .last_id;
  db.execute(
      "INSERT INTO reports (invoice_item_id, status, pdf_path, delivered_to, delivery_method, delivered_at, "
      "updated_at, created_at, is_duplicate, duplicate_of) VALUES (?, 'Test Pending', '', '', '', '', ?, ?, ?, NULL)",
      {item, now, now, duplicate});
}

// The invoice row itself, with the next number and fresh portal credentials, dated `at`.
struct InvoiceRow {
  Param patient_id;
  double subtotal, discount, total, paid;
  Param method;
  std::string notes;
  Param duplicate_of;  // NULL for an invoice of its own
};

// The number and the stored dates both come from `at`, so they agree on the day. The returned
// SavedInvoice carries the access id and PIN just as they were stored.
SavedInvoice insert_invoice(Database& db, LocalTime at, const InvoiceRow& row) {
  SavedInvoice saved;
  saved.invoice_no = next_invoice_no(db, at);
  auto cred = new_portal_credentials(db);
  saved.access_id = cred.access_id;
  saved.pin = cred.pin;
  // The flag is derived from duplicate_of instead of being passed separately, so the two columns
  // cannot contradict each other.
  bool duplicate = !std::holds_alternative<std::monostate>(row.duplicate_of.v);
  saved.id = db.execute(
                   "INSERT INTO invoices (invoice_no, patient_id, invoice_date, subtotal, discount, total, paid, "
                   "payment_method, notes, created_by, created_at, is_duplicate, duplicate_of, portal_access_id, "
                   "portal_pin) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) RETURNING id",
                   {saved.invoice_no, row.patient_id, date_text(at), row.subtotal, row.discount, row.total, row.paid,
                    row.method, row.notes, db.setting("user_name"), moment_text(at), duplicate, row.duplicate_of,
                    cred.access_id, cred.pin})
                 .last_id;
  return saved;
}

}  // namespace

// All checks on the input run before the transaction begins, so a refused save has written
// nothing.
SavedInvoice create_invoice(Database& db, std::int64_t patient_id, const std::vector<BilledTest>& tests,
                            double discount, double paid, const std::string& method) {
  if (tests.empty()) throw Error("Required", "Add at least one test or service.");
  require_number(discount, "discount");
  require_number(paid, "amount paid");
  double subtotal = 0;
  for (const auto& t : tests) {
    // Checked per test, since a single NaN or infinite rate would spoil the whole subtotal.
    require_number(t.rate, "rate");
    subtotal += t.rate;
  }
  Totals totals = invoice_totals(subtotal, discount, paid);
  // The rows of one save go in together: a failure part-way (a full disk, a locked file) must not
  // leave an invoice without its items or a payment without its invoice.
  // The number and the portal id are drawn inside the write, so two desks saving at once never get the same.
  Transaction tx(db);
  // One reading of the clock: a save that straddles midnight must not give its rows two different days.
  LocalTime at = db.now();
  std::string now = moment_text(at);
  std::string today = date_text(at);
  SavedInvoice saved = insert_invoice(
      db, at, {patient_id, totals.subtotal, totals.discount, totals.total, totals.paid, method, "", Param()});
  // Uses the clamped amount, not the typed one: 1200 typed against a total of 1000 records a
  // payment of 1000, and nothing paid leaves no payment row.
  if (totals.paid > 0)
    db.execute(
        "INSERT INTO payments (invoice_id, payment_date, amount, payment_method, reference, notes, created_at) "
        "VALUES (?, ?, ?, ?, ?, 'Initial payment', ?)",
        {saved.id, today, totals.paid, method, saved.invoice_no, now});
  // Each test is one item of quantity 1 whose amount is its rate, so the items add up to the
  // stored subtotal.
  for (const auto& t : tests)
    add_item_with_report(db, saved.id, Param(t.service_id), t.name, 1, t.rate, t.rate, now, false);
  db.audit("INVOICE_CREATED", saved.invoice_no);
  tx.commit();
  return saved;
}

// An unknown id gives nullopt, not an error. The adjustments are summed by the query on each read,
// not taken from a column of the invoice.
std::optional<InvoiceHead> find_invoice(Database& db, std::int64_t invoice_id) {
  auto r = db.one(
      "SELECT i.id, i.invoice_no, i.invoice_date, i.created_at, i.payment_method, i.notes, i.patient_id, "
      "i.subtotal, i.discount, i.total, i.paid, " +
          adjustments_sum_sql("i") + " AS adj FROM invoices i WHERE i.id = ?",
      {invoice_id});
  if (!r) return std::nullopt;
  InvoiceHead h;
  h.id = r->integer("id");
  h.invoice_no = r->text("invoice_no");
  h.invoice_date = r->text("invoice_date");
  h.created_at = r->text("created_at");
  h.payment_method = r->text("payment_method");
  h.notes = r->text("notes");
  h.patient_id = r->integer("patient_id");
  h.subtotal = r->real("subtotal");
  h.discount = r->real("discount");
  h.total = r->real("total");
  h.paid = r->real("paid");
  h.adjustments = r->real("adj");
  return h;
}

SavedInvoice duplicate_invoice(Database& db, std::int64_t source_id) {
  Transaction tx(db);
  auto src =
      db.one("SELECT invoice_no, patient_id, subtotal, discount, total, payment_method FROM invoices WHERE id = ?",
             {source_id});
  if (!src) throw Error("Invoice Not Found", "The selected invoice no longer exists.");
  auto items =
      db.q("SELECT service_id, description, qty, rate, amount FROM invoice_items WHERE invoice_id = ? ORDER BY id",
           {source_id});
  LocalTime at = db.now();
  std::string now = moment_text(at);
  Param method = src->is_null("payment_method") ? Param() : Param(src->text("payment_method"));
  // The amounts are copied as stored, not worked out again from the items. Paid is 0 and no
  // payment row is written, so the copy of a settled invoice starts with nothing paid.
  SavedInvoice saved =
      insert_invoice(db, at,
                     {src->integer("patient_id"), src->real("subtotal"), src->real("discount"), src->real("total"), 0,
                      method, "Duplicate of " + src->text("invoice_no"), source_id});
  for (const auto& it : items) {
    // A missing service id stays NULL in the copy, so an item that named no service does not gain
    // one.
    Param service = it.is_null("service_id") ? Param() : Param(it.integer("service_id"));
    add_item_with_report(db, saved.id, service, it.text("description"), it.integer("qty"), it.real("rate"),
                         it.real("amount"), now, true);
  }
  db.audit("INVOICE_DUPLICATED", src->text("invoice_no") + " -> " + saved.invoice_no);
  tx.commit();
  return saved;
}

void delete_invoice(Database& db, std::int64_t invoice_id) {
  Transaction tx(db);
  // The number is read before the row goes, because the audit entry still needs it.
  auto r = db.one("SELECT invoice_no, created_at FROM invoices WHERE id = ?", {invoice_id});
  if (!r) throw Error("Invoice Not Found", "The selected invoice no longer exists.");
  // The age is judged by the creation moment, not by the invoice date.
  if (is_locked(r->text("created_at"), db.now())) throw Error("Record Locked", DELETE_LOCKED_TEXT);
  db.execute("DELETE FROM invoices WHERE id = ?", {invoice_id});
  db.audit("INVOICE_DELETED", r->text("invoice_no"));
  tx.commit();
}

}  // namespace kelvane::billing
