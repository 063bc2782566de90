// How long each accounting and stock screen takes to build on a database of a million invoices.
// Usage: bench_accounting_screens [invoices] (default 1000000). Not a test: it prints figures.
// KELVANE_BENCH_DIR names a folder to build the data in and keep; a later run reuses it.

#include <QApplication>
#include <QElapsedTimer>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/app.h"
#include "bench_app_support.h"
#include "core/database.h"
#include "platform/spooler.h"

using namespace kelvane;
using bench::NoDesktop;
using bench::SilentPrompter;

namespace {

// Reports no default printer and throws from start_job instead of returning a job, so code that
// tries to print during a measurement ends in an exception and nothing reaches a real printer.
class NoSpooler final : public platform::Spooler {
 public:
  std::optional<std::string> default_printer() override { return std::nullopt; }
  std::unique_ptr<platform::PrintJob> start_job(const std::string&) override {
    throw std::runtime_error("no printer in the benchmark");
  }
};

// Ten years ending today: 100,000 patients, `n` invoices, 1.3 items and 1.05 payments per
// invoice over five methods, a write-off on 2 % (a third of them reversed), 30 expenses a day,
// 200 stock items with 20 movements each.
void fill(Database& db, long n) {
  std::string N = std::to_string(n);
  // SQL for the invoice date, rising with k. The division is a whole-number one: with n =
  // 1,000,000, k = 1 gives 0 and lands 3652 days back on 2016-01-16, k = 500,000 gives 1826 days
  // back, and k = n gives 0 days back. Since just k = n reaches the full 3652, the final day holds
  // a single invoice.
  const std::string day = "date('2026-01-15', '-' || (3652 - (k * 3652 / " + N + ")) || ' days')";
  // Both expressions name a column k, so they work in a SELECT whose source supplies one. For
  // invoices, k % 5 = 0 also picks the part-paid ones below, so every invoice with an open balance
  // is a Cash one.
  const std::string method =
      "CASE k % 5 WHEN 0 THEN 'Cash' WHEN 1 THEN 'Card' WHEN 2 THEN 'Bank Transfer' WHEN 3 THEN 'Easypaisa' "
      "ELSE 'JazzCash' END";
  // One transaction around all the inserts: outside one, SQLite commits each statement on its own,
  // with a disk sync for each.
  Transaction tx(db);
  // The 100,000 here must match the modulus that picks patient_id below. A third of the patients
  // have no referring doctor, and the others share 40 names: patients 7 and 67 both get 'Dr. 7'.
  db.exec_script(
      "WITH RECURSIVE c(k) AS (SELECT 1 UNION ALL SELECT k + 1 FROM c WHERE k < 100000) "
      "INSERT INTO patients (mr_no, name, age, gender, phone, address, referring_doctor, created_at, email) "
      "SELECT printf('MR-%06d', k), 'Patient ' || k, '40', 'Female', '0300', '', "
      "CASE k % 3 WHEN 0 THEN '' ELSE 'Dr. ' || (k % 60) END, '2016-01-01T09:00:00', '' FROM c;");
  // 7919 shares no factor with 100,000, so any 100,000 consecutive invoices reach every patient
  // once: k = 1 goes to patient 7920, k = 100,000 to patient 1. A million invoices give each
  // patient ten, scattered over the years. Every fifth invoice has 2000 of its 5000 paid.
  db.exec_script(
      "WITH RECURSIVE c(k) AS (SELECT 1 UNION ALL SELECT k + 1 FROM c WHERE k < " + N +
      ") "
      "INSERT INTO invoices (id, invoice_no, patient_id, invoice_date, subtotal, discount, total, paid, "
      "payment_method, notes, created_by, created_at, is_duplicate, duplicate_of, portal_access_id, portal_pin) "
      "SELECT k, 'INV-' || replace(d, '-', '') || printf('-%05d', k), (k * 7919) % 100000 + 1, d, 5000, 0, 5000, "
      "CASE WHEN k % 5 = 0 THEN 2000 ELSE 5000 END, m, '', 'Administrator', d || 'T10:00:00', 0, NULL, "
      "printf('KV-%08d', k), '123456' FROM (SELECT k, " +
      day + " AS d, " + method + " AS m FROM c);");
  // Each table is filled from the invoices just written, so this has to follow them. A million
  // invoices give 1,300,000 items (a second one where the id ends in 0, 1 or 2), 1,050,000
  // payments, 20,000 write-offs and 6,666 reversals. 150 is a multiple of 50, so a reversal falls
  // on an invoice that has a write-off: invoice 300 gets 1000 and -400, which nets to 600.
  db.exec_script(
      "INSERT INTO invoice_items (invoice_id, service_id, description, qty, rate, amount) "
      "SELECT id, NULL, 'Test ' || (id % 40), 1, 5000, 5000 FROM invoices ORDER BY id;"
      "INSERT INTO invoice_items (invoice_id, service_id, description, qty, rate, amount) "
      "SELECT id, NULL, 'Film Charges', 1, 0, 0 FROM invoices WHERE id % 10 < 3 ORDER BY id;"
      "INSERT INTO payments (invoice_id, payment_date, amount, payment_method, reference, notes, created_at) "
      "SELECT id, invoice_date, paid, payment_method, invoice_no, '', created_at FROM invoices ORDER BY id;"
      "INSERT INTO payments (invoice_id, payment_date, amount, payment_method, reference, notes, created_at) "
      "SELECT id, invoice_date, 100, 'Card', invoice_no, '', created_at FROM invoices WHERE id % 20 = 0 ORDER BY id;"
      "INSERT INTO invoice_adjustments (invoice_id, adjustment_date, adjustment_type, amount, reason, created_at) "
      "SELECT id, invoice_date, 'BAD_DEBT_WRITE_OFF', 1000, '', created_at FROM invoices WHERE id % 50 = 0;"
      "INSERT INTO invoice_adjustments (invoice_id, adjustment_date, adjustment_type, amount, reason, created_at) "
      "SELECT id, invoice_date, 'BAD_DEBT_REVERSAL', -400, '', created_at FROM invoices WHERE id % 150 = 0;");
  // 109,560 is 3652 days of 30 expenses. As k starts at 1, the first day gets 29 and the last day
  // one. Every fourth expense has a NULL category, so screens meet that case too. The 4000
  // movements go round the 200 items evenly, 20 each, which relies on the items having ids 1 to
  // 200, as in a table that was empty.
  db.exec_script(
      "WITH RECURSIVE c(k) AS (SELECT 1 UNION ALL SELECT k + 1 FROM c WHERE k < 109560) "
      "INSERT INTO expenses (expense_date, category, description, amount, payment_method) "
      "SELECT date('2026-01-15', '-' || (3652 - (k / 30)) || ' days'), CASE k % 4 WHEN 0 THEN 'Rent' "
      "WHEN 1 THEN 'Staff Salary' WHEN 2 THEN NULL ELSE 'Film Purchase' END, 'Expense ' || k, 150 + k % 900, " +
      method +
      " FROM c;"
      "WITH RECURSIVE c(k) AS (SELECT 1 UNION ALL SELECT k + 1 FROM c WHERE k < 200) "
      "INSERT INTO inventory_items (sku, name, category, unit, quantity, reorder_level, cost_price, supplier, "
      "active, created_at) SELECT 'SKU-' || k, 'Item ' || k, 'Film', 'box', k % 17, 5, 120.5, '', 1, "
      "'2016-01-01T09:00:00' FROM c;"
      "WITH RECURSIVE c(k) AS (SELECT 1 UNION ALL SELECT k + 1 FROM c WHERE k < 4000) "
      "INSERT INTO stock_movements (item_id, movement_date, movement_type, quantity, unit_cost, reference, notes, "
      "created_at) SELECT k % 200 + 1, '2025-01-01', 'Stock In', 5, 120.5, '', '', '2025-01-01T09:00:00' FROM c;");
  tx.commit();
  // Gathers the statistics SQLite's query planner uses to choose indexes. It comes after the rows
  // are in, since it describes the tables as they stand at that moment.
  db.exec_script("ANALYZE;");
}

struct Figure {
  const char* name;
  std::function<void(app::App&)> open;
  // One time in milliseconds per run, in run order until main sorts them for the summary.
  std::vector<double> ms;
};

}  // namespace

int main(int argc, char** argv) {
  long n = argc > 1 ? std::atol(argv[1]) : 1000000;
  // QApplication reads this when it is constructed, so it has to be set before that. A platform
  // already chosen in the environment is kept.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // Qt sees just the program name, not the invoice count. QApplication holds a reference to this
  // variable, so it must live as long as qapp does.
  int qargc = 1;
  QApplication qapp(qargc, argv);

  bench::BenchFolder folder("kelvane-bench-accounting", std::getenv("KELVANE_BENCH_DIR"), KELVANE_SOURCE_DIR);
  const DataPaths& paths = folder.paths;
  const auto& secrets = folder.secrets;
  // The same day on which the data of fill ends, so screens that look at today or the current
  // month find rows.
  FixedClock clock("2026-01-15T18:00:00");

  QElapsedTimer timer;
  timer.start();
  // The connection used for filling is local to fill_once and closed when it returns; the window
  // below opens the database afresh.
  bool built = folder.fill_once(clock, [n](Database& db) { fill(db, n); });
  std::printf("%s %ld invoices in %.1f s\n", built ? "built" : "reopened", n, timer.elapsed() / 1000.0);

  SilentPrompter prompter;
  NoDesktop desktop;
  NoSpooler spooler;
  app::AppContext ctx{paths, clock, secrets, prompter, desktop, spooler};
  ctx.background_tasks = false;  // no backups or update checks while measuring
  auto window = std::make_unique<app::App>(ctx);
  window->show();
  // Handles the events of the first showing now, so that they are not counted in the first figure.
  QCoreApplication::processEvents();

  std::vector<Figure> figures = {
      {"Patient Statements", [](app::App& a) { a.show_patient_statement(); }, {}},
      {"Profit & Loss", [](app::App& a) { a.show_profit_loss(); }, {}},
      {"Cash & Bank Book", [](app::App& a) { a.show_cashbook(); }, {}},
      {"Receivables / Aging", [](app::App& a) { a.show_receivables(); }, {}},
      {"Daily Closing", [](app::App& a) { a.show_daily_closing(); }, {}},
      {"Financial Reports", [](app::App& a) { a.show_financial_reports(); }, {}},
      {"Expenses", [](app::App& a) { a.show_expenses(); }, {}},
      {"Inventory", [](app::App& a) { a.show_inventory(); }, {}},
  };
  // Goes round all screens three times instead of opening one three times in a row, so each
  // opening replaces a different screen.
  for (int run = 0; run < 3; ++run) {
    for (auto& f : figures) {
      QElapsedTimer t;
      t.start();
      window->run_action([&] { f.open(*window); });
      QCoreApplication::processEvents();  // the screen painted
      // Nanoseconds to milliseconds: 2,500,000 becomes 2.5. Read before the deletions below, so
      // clearing away old widgets is not part of the figure.
      f.ms.push_back(t.nsecsElapsed() / 1e6);
      // Without a running event loop, processEvents leaves deleteLater requests queued. Sending
      // them here frees the replaced widgets, which would otherwise pile up from run to run.
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
  }
  for (auto& f : figures) {
    // Sorting makes the first entry the best and the last the worst; with three runs, index 3 / 2
    // = 1 is the median.
    std::sort(f.ms.begin(), f.ms.end());
    std::printf("%-22s median %8.1f ms, best %8.1f ms, worst %8.1f ms\n", f.name, f.ms[f.ms.size() / 2], f.ms.front(),
                f.ms.back());
  }
  // Destroys the window while QApplication, the context's objects and the data folder still exist.
  window.reset();
  return 0;
}
