#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/database.h"

namespace kelvane::test {

// Direct inserts for setting up a scene; they bypass the screens and the domain rules on
// purpose, so a test can build any state (also states only imported data can have).
std::int64_t make_patient(Database& db, const std::string& name = "Ayesha Khan",
                          const std::string& phone = "03001234567", const std::string& email = "");

struct InvoiceSpec {
  std::int64_t patient_id = 0;
  std::string invoice_no;  // empty: INV-<date>-<id>
  std::string date = "2026-03-14";
  std::string created_at;  // empty: date + "T09:00:00"
  double subtotal = 0;     // 0: the sum of the items
  double discount = 0;
  double total = -1;  // -1: subtotal - discount
  double paid = 0;
  std::string method = "Cash";
  std::vector<std::pair<std::string, double>> items = {{"X-Ray Chest PA View", 1500}};
  bool with_payment_row = true;  // a payment row for `paid`, as a save would write
  bool with_reports = true;      // one "Test Pending" report per item
};

// Returns the invoice id.
std::int64_t make_invoice(Database& db, InvoiceSpec spec);

std::int64_t count(Database& db, const std::string& table);

// The PDF path a report has stored ("" when it has none).
std::string stored_report_path(Database& db, std::int64_t report_id);

}  // namespace kelvane::test
