// How long the billing screens take to show their first rows on a database of a million
// invoices. Usage: bench_billing_lists [invoices] (default 1000000). Not a test: it prints figures.
#include <QApplication>
#include <QElapsedTimer>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/billing/billing_screens.h"
#include "app/qt_spooler.h"
#include "app/widgets/record_table.h"
#include "bench_app_support.h"
#include "core/database.h"

using namespace kelvane;
using bench::NoDesktop;
using bench::SilentPrompter;

namespace {

// Ten years of a busy centre: 100,000 patients, `n` invoices over 3,653 days ending today,
// 1.3 items and reports per invoice, 1.05 payments per invoice, a write-off on 2 %.
void fill(Database& db, long n) {
  // Order matters below: invoices refer to patients 1 to 100000 by number, items are made from
  // invoices, and reports from items. n has to be at least 1, since the dates are spread by
  // dividing by it.
  std::string N = std::to_string(n);
  Transaction tx(db);
  // The integer division spreads the patients evenly over the period: k = 1 gives 0, so 3652 days
  // back, 2016-01-01, and k = 100000 gives 3652, so 2025-12-31. The surname follows k % 4, which
  // makes patient 99996 a Khan, the one the search "99996 khan" looks for.
  db.exec_script(
      "WITH RECURSIVE c(k) AS (SELECT 1 UNION ALL SELECT k + 1 FROM c WHERE k < 100000) "
      "INSERT INTO patients (mr_no, name, age, gender, phone, address, referring_doctor, created_at, email) "
      "SELECT printf('MR-%06d', k), 'Patient ' || k || CASE k % 4 WHEN 0 THEN ' Khan' WHEN 1 THEN ' Ahmed' "
      "WHEN 2 THEN ' Malik' ELSE ' Qureshi' END, '40', 'Female', '0300', '', '', "
      "date('2025-12-31', '-' || (3652 - (k * 3652 / 100000)) || ' days') || 'T09:00:00', '' FROM c;");
  // 7919 shares no factor with 100000, so any 100000 invoices in a row go to 100000 different
  // patients instead of clustering. The number ends in k itself and stays unique across days: with
  // a million invoices, k = 123456 falls 450 days after 2016-01-01 and becomes
  // INV-20170326-123456. Every fifth invoice has 2000 of its 5000 paid.
  db.exec_script(
      "WITH RECURSIVE c(k) AS (SELECT 1 UNION ALL SELECT k + 1 FROM c WHERE k < " + N +
      ") "
      "INSERT INTO invoices (id, invoice_no, patient_id, invoice_date, subtotal, discount, total, paid, "
      "payment_method, notes, created_by, created_at, is_duplicate, duplicate_of, portal_access_id, portal_pin) "
      "SELECT k, 'INV-' || replace(d, '-', '') || printf('-%05d', k), (k * 7919) % 100000 + 1, d, 5000, 0, 5000, "
      "CASE WHEN k % 5 = 0 THEN 2000 ELSE 5000 END, 'Cash', '', 'Administrator', d || 'T10:00:00', 0, NULL, "
      "printf('KV-%08d', k), '123456' "
      "FROM (SELECT k, date('2025-12-31', '-' || (3652 - (k * 3652 / " +
      N + ")) || ' days') AS d FROM c);");
  const char* tests[] = {"MRI Brain Plain",    "X-Ray Chest PA View",
                         "Ultrasound Abdomen", "CT Scan Brain Plain",
                         "Mammography",        "Film Charges",
                         "CD Charges",         "MRI Brain with Contrast",
                         "Contrast Charges",   "CT Scan Brain with Contrast"};
  // The last digit of the invoice id picks the test, so each name gets a tenth of the invoices;
  // digits 0 and 7 are the two MRI tests. The names are pasted between single quotes, so none may
  // contain an apostrophe.
  std::string choose = "CASE (id % 10)";
  for (int i = 0; i < 10; ++i) choose += " WHEN " + std::to_string(i) + " THEN '" + tests[i] + "'";
  choose += " END";
  // Ids ending in 0, 1 or 2 get a second item at rate 0, which makes 1.3 items per invoice and
  // leaves the total at 5000. The write-offs on every 50th id fall on partly paid invoices, as a
  // multiple of 50 is also one of 5: 3000 open less 1000 leaves 2000.
  db.exec_script(
      "INSERT INTO invoice_items (invoice_id, service_id, description, qty, rate, amount) "
      "SELECT id, NULL, " +
      choose +
      ", 1, 5000, 5000 FROM invoices ORDER BY id;"
      "INSERT INTO invoice_items (invoice_id, service_id, description, qty, rate, amount) "
      "SELECT id, NULL, 'Film Charges', 1, 0, 0 FROM invoices WHERE id % 10 < 3 ORDER BY id;"
      "INSERT INTO reports (invoice_item_id, status, pdf_path, updated_at, created_at, is_duplicate) "
      "SELECT id, CASE WHEN id % 50 = 0 THEN 'Test Pending' ELSE 'Delivered' END, '', "
      "'2025-01-01T10:00:00', '2025-01-01T10:00:00', 0 FROM invoice_items ORDER BY id;"
      "INSERT INTO payments (invoice_id, payment_date, amount, payment_method, reference, notes, "
      "created_at) SELECT id, invoice_date, paid, 'Cash', invoice_no, 'Initial payment', created_at "
      "FROM invoices ORDER BY id;"
      "INSERT INTO payments (invoice_id, payment_date, amount, payment_method, reference, notes, "
      "created_at) SELECT id, invoice_date, 100, 'Card', invoice_no, 'Balance payment', created_at "
      "FROM invoices WHERE id % 20 = 0 ORDER BY id;"
      "INSERT INTO invoice_adjustments (invoice_id, adjustment_date, adjustment_type, amount, reason, "
      "created_at) SELECT id, invoice_date, 'BAD_DEBT_WRITE_OFF', 1000, '', created_at FROM invoices "
      "WHERE id % 50 = 0 ORDER BY id;");
  tx.commit();
  // Gathered once the rows are in: taken earlier, the statistics would describe empty tables and
  // could lead the query planner to other plans.
  db.exec_script("ANALYZE;");
}

// One line of the printed result: the time of each run in milliseconds, and the row count seen in
// the last run.
struct Figure {
  const char* name;
  std::vector<double> ms;
  int rows = 0;
};

}  // namespace

int main(int argc, char** argv) {
  long n = argc > 1 ? std::atol(argv[1]) : 1000000;
  // Has to be set before the QApplication is constructed, which picks its platform then. A value
  // given by the caller wins, so the run can also be watched on a real display.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // Qt is shown the program name only, so the invoice count is never taken for one of its options.
  // It keeps a reference to this variable, which must live as long as qapp.
  int qargc = 1;
  QApplication qapp(qargc, argv);

  // With no folder to keep, the data goes under the temporary folder and is filled anew on each
  // run.
  bench::BenchFolder folder("kelvane-bench-billing", nullptr, KELVANE_SOURCE_DIR);
  const DataPaths& paths = folder.paths;
  const auto& secrets = folder.secrets;
  // The day of the newest invoice, so that "today" on the screens is the end of the data whatever
  // the real date.
  FixedClock clock("2025-12-31T18:00:00");

  QElapsedTimer timer;
  timer.start();
  // The database opened for filling is closed again when this returns, before the window is
  // created.
  folder.fill_once(clock, [n](Database& db) { fill(db, n); });
  std::printf("built %ld invoices in %.1f s\n", n, timer.elapsed() / 1000.0);

  SilentPrompter prompter;
  NoDesktop desktop;
  app::QtSpooler spooler;
  timer.restart();
  app::AppContext ctx{paths, clock, secrets, prompter, desktop, spooler};
  ctx.background_tasks = false;  // no backups or update checks while measuring
  auto window = std::make_unique<app::App>(ctx);
  window->show();
  QCoreApplication::processEvents();
  std::printf("program opened (schema check, Dashboard) in %.0f ms\n", static_cast<double>(timer.elapsed()));

  // Skips tables that are hidden, such as those of a screen no longer shown. The cast gives both
  // returns the same type, which the lambda's deduced return type requires.
  auto first_table = [&] {
    for (auto* t : window->content_area()->findChildren<app::RecordTable*>())
      if (t->isVisible()) return t;
    return static_cast<app::RecordTable*>(nullptr);
  };
  // "mri" matches a fifth of the invoices and "khan" a quarter of the patients: the newest
  // invoices fill the page. "99996 khan", an MR number and an invoice number match a handful.
  std::vector<Figure> figures = {{"Invoices & Payments", {}},   {"Dashboard", {}},
                                 {"search \"mri\"", {}},        {"search \"khan\"", {}},
                                 {"search \"99996 khan\"", {}}, {"search \"MR-012345\"", {}},
                                 {"search \"-123456\"", {}}};
  // Each round visits all seven screens, so no figure is measured right after itself.
  for (int run = 0; run < 5; ++run) {
    for (auto& f : figures) {
      QElapsedTimer t;
      t.start();
      // The 8 characters of 'search "' are cut from the front and the closing quote from the end:
      // 'search "mri"' has 12 characters, and 12 - 9 leaves the 3 of mri.
      std::string name = f.name;
      if (name == "Invoices & Payments")
        window->show_invoices();
      else if (name == "Dashboard")
        window->show_dashboard();
      else  // the term between the quotes of the figure's name
        window->billing_screens().global_search(QString::fromStdString(name.substr(8, name.size() - 9)));
      QCoreApplication::processEvents();  // the screen painted with its first rows
      // Read before the table is looked up, so that finding it and counting its rows is not timed.
      f.ms.push_back(t.nsecsElapsed() / 1e6);
      auto* table = first_table();
      f.rows = table ? table->row_count() : 0;
      // processEvents does not carry out deleteLater when called outside a running event loop.
      // Without this, widgets discarded that way would pile up over the 35 screens and weigh on
      // later runs.
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
  }
  for (auto& f : figures) {
    std::sort(f.ms.begin(), f.ms.end());
    // With five sorted times the median is the one at index 2.
    std::printf("%-26s first %4d rows: median %7.1f ms, best %7.1f ms, worst %7.1f ms\n", f.name, f.rows,
                f.ms[f.ms.size() / 2], f.ms.front(), f.ms.back());
  }
  // Destroyed while the prompter, desktop and spooler it was given still exist, and before the
  // folder is removed.
  window.reset();
  if (qEnvironmentVariableIsSet("KELVANE_BENCH_KEEP")) {
    // The folder's destructor looks at this flag, so setting it now is enough to leave the files
    // in place. The variable only has to be set; even an empty value counts.
    folder.kept = true;  // left for a look afterwards
    std::printf("kept %s\n", paths.db_path.string().c_str());
  }
  return 0;
}
