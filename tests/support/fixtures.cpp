/*
 * Inserts rows straight into the tables and hands back the ids that RETURNING gives. make_invoice
 * first fills the gaps in its spec, making a patient if none is named, then writes parents before
 * children: the invoice, its items with their reports, and last the payment, since each needs the
 * id of the row above it.
 */
#include "support/fixtures.h"

#include <cstdio>

namespace kelvane::test {

std::int64_t make_patient(Database& db, const std::string& name, const std::string& phone, const std::string& email) {
  // MAX is NULL on an empty table, so COALESCE makes the first number 1, giving MR-000001.
  auto next = db.one("SELECT COALESCE(MAX(id), 0) + 1 FROM patients")->integer(0);
  char mr[32];
  std::snprintf(mr, sizeof mr, "MR-%06lld", static_cast<long long>(next));
  return db
      .execute(
          "INSERT INTO patients (mr_no, name, age, gender, phone, address, referring_doctor, created_at, email) "
          "VALUES (?, ?, '34', 'Female', ?, 'Street 1', 'Dr. Rehman', '2026-01-01T09:00:00', ?) RETURNING id",
          {std::string(mr), name, phone, email})
      .last_id;
}

std::int64_t make_invoice(Database& db, InvoiceSpec s) {
  // The spec is passed by value, so what is filled in here does not reach the caller.
  if (s.patient_id == 0) s.patient_id = make_patient(db);
  double sum = 0;
  for (const auto& [d, r] : s.items) sum += r;
  // Must run before the total is derived: one item of 1500 with a discount of 200 gives subtotal
  // 1500 and total 1300. A subtotal of 0 is always replaced by the sum, while a total of 0 is
  // kept, as only a negative one means unset.
  if (s.subtotal == 0) s.subtotal = sum;
  if (s.total < 0) s.total = s.subtotal - s.discount;
  if (s.created_at.empty()) s.created_at = s.date + "T09:00:00";
  auto next = db.one("SELECT COALESCE(MAX(id), 0) + 1 FROM invoices")->integer(0);
  if (s.invoice_no.empty()) {
    char no[64];
    // Relies on the YYYY-MM-DD form: 2026-03-14 becomes 20260314, and the first invoice
    // INV-20260314-00001.
    std::string compact = s.date.substr(0, 4) + s.date.substr(5, 2) + s.date.substr(8, 2);
    std::snprintf(no, sizeof no, "INV-%s-%05lld", compact.c_str(), static_cast<long long>(next));
    s.invoice_no = no;
  }
  char access[16];
  std::snprintf(access, sizeof access, "KV-T%07lld", static_cast<long long>(next));
  auto id =
      db.execute(
            "INSERT INTO invoices (invoice_no, patient_id, invoice_date, subtotal, discount, total, paid, "
            "payment_method, notes, created_by, created_at, is_duplicate, duplicate_of, portal_access_id, "
            "portal_pin) VALUES (?, ?, ?, ?, ?, ?, ?, ?, '', 'Administrator', ?, 0, NULL, ?, '012345') RETURNING id",
            {s.invoice_no, s.patient_id, s.date, s.subtotal, s.discount, s.total, s.paid, s.method, s.created_at,
             std::string(access)})
          .last_id;
  for (const auto& [desc, rate] : s.items) {
    // The service is looked up by the item's description; with no match the subquery gives NULL as
    // service_id.
    auto item = db.execute(
                      "INSERT INTO invoice_items (invoice_id, service_id, description, qty, rate, amount) "
                      "VALUES (?, (SELECT id FROM services WHERE name = ?), ?, 1, ?, ?) RETURNING id",
                      {id, desc, desc, rate, rate})
                    .last_id;
    if (s.with_reports)
      db.execute(
          "INSERT INTO reports (invoice_item_id, status, updated_at, created_at, is_duplicate) "
          "VALUES (?, 'Test Pending', ?, ?, 0)",
          {item, s.created_at, s.created_at});
  }
  // An invoice with nothing paid gets no payment row, even when one is asked for.
  if (s.with_payment_row && s.paid > 0)
    db.execute(
        "INSERT INTO payments (invoice_id, payment_date, amount, payment_method, reference, notes, created_at) "
        "VALUES (?, ?, ?, ?, ?, 'Initial payment', ?)",
        {id, s.date, s.paid, s.method, s.invoice_no, s.created_at});
  return id;
}

std::int64_t count(Database& db, const std::string& table) {
  // A table name cannot be bound as a parameter, so it is joined into the statement.
  return db.one("SELECT COUNT(*) FROM " + table)->integer(0);
}

std::string stored_report_path(Database& db, std::int64_t report_id) {
  return db.one("SELECT pdf_path FROM reports WHERE id = ?", {report_id})->text(0);
}

}  // namespace kelvane::test
