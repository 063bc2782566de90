// How long the Reports / Delivery list takes to read its first page, and a search, on a
// synthetic ten-year centre. Usage: bench_report_register [invoices] (default 1000000).
// Not a test: it prints figures.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/clock.h"
#include "core/database.h"
#include "core/key_file_secret_store.h"
#include "reports/register.h"

using namespace kelvane;

namespace {

// 100,000 patients; `n` invoices over ten years; 1.3 items per invoice, each with its report,
// a tenth of them with a stored file and some delivered.
void fill(Database& db, long n) {
  // The row count is spliced into the SQL text below; it comes from a long, so it holds only
  // digits and perhaps a sign and needs no quoting.
  std::string N = std::to_string(n);
  Transaction tx(db);
  db.exec_script(
      "WITH RECURSIVE c(k) AS (SELECT 1 UNION ALL SELECT k + 1 FROM c WHERE k < 100000) "
      "INSERT INTO patients (mr_no, name, phone, created_at, email) "
      "SELECT printf('MR-%06d', k), 'Patient ' || k || CASE k % 3 WHEN 0 THEN ' Khan' WHEN 1 THEN ' Ahmed' "
      "ELSE ' Malik' END, '0300', '2016-01-01T09:00:00', '' FROM c;");
  // Integer division spreads the ids over the days in date order: the lowest k falls 3652 days
  // back, on 2016-01-01, and only k = n reaches 2025-12-31. With n = 1,000,000 a day holds about
  // 274 invoices. As 7919 shares no factor with 100000, any 100,000 consecutive invoices go to
  // 100,000 different patients; k = 1 goes to patient 7920. This counts on patient ids running
  // from 1 to 100000.
  db.exec_script(
      "WITH RECURSIVE c(k) AS (SELECT 1 UNION ALL SELECT k + 1 FROM c WHERE k < " + N +
      ") INSERT INTO invoices (id, invoice_no, patient_id, invoice_date, subtotal, total, paid, created_at, "
      "portal_access_id, portal_pin) "
      "SELECT k, 'INV-' || replace(d, '-', '') || printf('-%05d', k), (k * 7919) % 100000 + 1, d, 5000, 5000, 5000, "
      "d || 'T10:00:00', printf('KV-%08d', k), '123456' "
      "FROM (SELECT k, date('2025-12-31', '-' || (3652 - (k * 3652 / " +
      N + ")) || ' days') AS d FROM c);");
  // Ids ending in 0, 1 or 2 get a second item, so 1,000,000 invoices make 1,300,000 items.
  db.exec_script(
      "INSERT INTO invoice_items (invoice_id, description, qty, rate, amount) "
      "SELECT id, CASE id % 4 WHEN 0 THEN 'MRI Brain Plain' WHEN 1 THEN 'X-Ray Chest PA View' "
      "WHEN 2 THEN 'Ultrasound Abdomen' ELSE 'CT Scan Brain Plain' END, 1, 5000, 5000 FROM invoices;"
      "INSERT INTO invoice_items (invoice_id, description, qty, rate, amount) "
      "SELECT id, 'Film Charges', 1, 500, 500 FROM invoices WHERE id % 10 < 3;");
  // The same tenth is both delivered and given a path; for the others the CASE without ELSE leaves
  // NULL. The path is only text, no PDF is written.
  db.exec_script(
      "INSERT INTO reports (invoice_item_id, status, pdf_path, delivered_at, updated_at, created_at) "
      "SELECT id, CASE WHEN id % 10 = 0 THEN 'Delivered' ELSE 'Test Pending' END, "
      "CASE WHEN id % 10 = 0 THEN '/r/report_' || id || '.pdf' END, "
      "CASE WHEN id % 10 = 0 THEN '2025-12-31T12:00:00' END, '2025-12-31T12:00:00', '2025-12-31T12:00:00' "
      "FROM invoice_items ORDER BY id;");
  tx.commit();
}

template <class F>
double ms(F&& f) {
  auto t0 = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
  long n = argc > 1 ? std::atol(argv[1]) : 1000000;
  // The process id keeps two runs at the same time out of each other's database.
  auto dir = std::filesystem::temp_directory_path() / ("kelvane-bench-reports-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  {
    // Clock and secrets are declared before the database that is given them, so they outlive it;
    // the block closes all three before the folder is removed.
    FixedClock clock("2025-12-31T18:00:00");
    KeyFileSecretStore secrets(dir / "key");
    Database db(dir / "radiology.db", clock, secrets, dir / "backups");
    double fill_ms = ms([&] { fill(db, n); });
    long reports = static_cast<long>(db.one("SELECT COUNT(*) FROM reports")->integer(0));
    std::printf("report register: %ld invoices, %ld reports (filled in %.0f ms)\n", n, reports, fill_ms);
    // The term for one invoice is read from the middle of the data (id 333333 by default), so n
    // must be at least 3.
    struct Case {
      const char* what;
      std::string term, date;
      long offset;
    } cases[] = {
        {"first page, no filter", "", "", 0},
        {"page 50 (offset 10,000)", "", "", 10000},
        {"term in many rows ('khan')", "khan", "", 0},
        {"term in one invoice number", db.one("SELECT invoice_no FROM invoices WHERE id = ?", {n / 3})->text(0), "", 0},
        {"term matching nothing", "zzzz", "", 0},
        {"date, last day", "", "2025-12-31", 0},
        {"date, ten years back", "", "2016-01-05", 0},
    };
    for (const auto& c : cases) {
      size_t rows = 0;
      // Each case runs once, in this order, so a later one may find pages already cached by an
      // earlier one.
      double t = ms([&] { rows = reports::list_reports(db, c.term, c.date, c.offset, 200).size(); });
      std::printf("  %-32s %8.1f ms  (%zu rows)\n", c.what, t, rows);
    }
  }
  // Only the variable's presence counts: KEEP_BENCH_DB=0 keeps the folder too.
  if (!std::getenv("KEEP_BENCH_DB"))
    std::filesystem::remove_all(dir);
  else
    std::printf("kept %s\n", dir.string().c_str());
  return 0;
}
