// A centre of ten years as it arrives from the earlier version: the first start on its file, a
// later start, the searches, the long lists and the two accounting screens, each beside its anchor
// (the sqlite3 shell on the same file, in the same run). Not a test: it prints figures.
//
// Usage: bench_ten_year_centre [invoices]   (default 1000000)
// KELVANE_CENTRE_DB names a bare earlier-version file to start from (it is copied, never changed).
// Without it the file is written by ../shared/tools/make_centre_database.py (beside the source
// tree) for this run, or once per size into KELVANE_BENCH_DIR when that is set.
#include <unistd.h>
#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLabel>
#include <QScrollBar>
#include <algorithm>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "accounting/cash_book.h"
#include "accounting/periods.h"
#include "accounting/receivables.h"
#include "app/app.h"
#include "app/qt_spooler.h"
#include "app/widgets/record_table.h"
#include "bench_app_support.h"
#include "billing/invoice_list.h"
#include "core/database.h"
#include "documents/invoice_document.h"
#include "reports/register.h"

using namespace kelvane;
namespace fs = std::filesystem;

namespace {

// Runs `f` once and gives its wall time in fractional milliseconds. The steady clock never goes
// backwards, so a clock correction during a long run cannot spoil a figure. best_ms and the
// one-off timings in main both rest on it.
double ms_of(const std::function<void()>& f) {
  auto t0 = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

// Best of `runs`: the figures compare plans, not the machine's noise.
double best_ms(int runs, const std::function<void()>& f) {
  // Larger than a real reading, so the first run always replaces it; with zero runs this value
  // itself would come back.
  double best = 1e18;
  // `f` is run again on whatever state the run before left, so callers pass work that can be
  // repeated. Readings of 12, 5 and 6 ms give 5: the slow first run, with cold caches, drops out.
  for (int k = 0; k < runs; ++k) best = std::min(best, ms_of(f));
  return best;
}

// Runs `script` in the sqlite3 shell on `db` and returns the wall time of each statement, as the
// shell's timer reports it.
std::vector<double> shell_ms(const fs::path& db, const std::string& script) {
  // The process id in the name keeps two benches running at once from overwriting each other's
  // script. Within one run the name is used again by each call, which is fine as the calls follow
  // one another.
  fs::path file = fs::temp_directory_path() / ("kelvane-bench-" + std::to_string(::getpid()) + ".sql");
  {
    // The file is written and closed in a block of its own before the shell starts: fclose flushes
    // the buffer, and without that the shell could read a script cut short.
    FILE* f = std::fopen(file.c_str(), "w");
    std::fprintf(f, ".timer on\n%s\n", script.c_str());
    std::fclose(f);
  }
  std::vector<double> out;
  // Errors are joined to the normal output so that one pipe carries everything; lines without the
  // timer's text are passed over below.
  std::string cmd =
      "sqlite3 " + bench::shell_quoted(db.string()) + " < " + bench::shell_quoted(file.string()) + " 2>&1";
  // When the shell cannot be run, the result is an empty list rather than an exception. Callers
  // therefore check the size before they index it and print "?" instead of a time.
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return out;
  char line[4096];
  while (std::fgets(line, sizeof line, p)) {
    // The marker is 15 characters long, so `at + 15` points at the seconds, and atof stops at the
    // blank after them. "Run Time: real 0.123 user ..." becomes 123 ms. Results keep the order of
    // the statements, which callers rely on to match times to queries.
    const char* at = std::strstr(line, "Run Time: real ");
    if (at) out.push_back(std::atof(at + 15) * 1000);
  }
  ::pclose(p);
  fs::remove(file);
  return out;
}

// Prints one line of a Markdown table. The widths are minimums: a longer text pushes the column
// out but is not cut.
void row(const char* what, const std::string& now, const std::string& anchor) {
  std::printf("| %-46s | %-30s | %-30s |\n", what, now.c_str(), anchor.c_str());
}
std::string ms_text(double ms) {
  char b[64];
  // Both choices test the same limit, so the unit and the value change together: 9999 prints as
  // "9999.0 ms", 12345 as "12.3 s".
  std::snprintf(b, sizeof b, ms >= 10000 ? "%.1f s" : "%.1f ms", ms >= 10000 ? ms / 1000 : ms);
  return b;
}

// The searched texts of the earlier-version file, in the shell: what building the index costs there.
const char* SHELL_INDEXES = R"SQL(
CREATE INDEX idx_invoices_patient ON invoices(patient_id);
CREATE INDEX idx_invoices_date ON invoices(invoice_date);
CREATE INDEX idx_invoices_patient_total ON invoices(patient_id, total);
CREATE INDEX idx_invoice_items_invoice ON invoice_items(invoice_id);
CREATE INDEX idx_payments_invoice ON payments(invoice_id);
CREATE INDEX idx_payments_method_date ON payments(payment_method, payment_date, amount);
CREATE INDEX idx_payments_date ON payments(payment_date);
CREATE INDEX idx_adjustments_invoice ON invoice_adjustments(invoice_id);
CREATE INDEX idx_adjustments_date ON invoice_adjustments(adjustment_date);
CREATE INDEX idx_expenses_date ON expenses(expense_date);
CREATE INDEX idx_expenses_method_date ON expenses(payment_method, expense_date, amount);
CREATE INDEX idx_stock_movements_item ON stock_movements(item_id);
CREATE INDEX idx_audit_action ON audit(action, event_time);
CREATE INDEX idx_patients_created ON patients(created_at);
CREATE INDEX idx_reports_status ON reports(status);
CREATE VIRTUAL TABLE search_index USING fts5(body, tokenize = 'trigram', detail = 'none');
INSERT INTO search_index (rowid, body) SELECT id * 4, invoice_no FROM invoices;
INSERT INTO search_index (rowid, body) SELECT id * 4 + 1, mr_no FROM patients;
INSERT INTO search_index (rowid, body) SELECT id * 4 + 2, name FROM patients;
INSERT INTO search_index (rowid, body) SELECT id * 4 + 3, description FROM invoice_items;
)SQL";

// The plain LIKE query of Invoices & Payments: newest first, the page the screen reads.
std::string shell_like(const std::string& term) {
  // The leading % means that an ordinary index cannot narrow the search, so a term without a match
  // makes the shell go through all the invoices. The outer count keeps the output to one line
  // while the inner query still finds its page of up to 200.
  std::string p = "'%" + term + "%'";
  return "SELECT count(*) FROM (SELECT i.id FROM invoices i JOIN patients p ON p.id = i.patient_id WHERE "
         "i.invoice_no LIKE " +
         p + " OR p.name LIKE " + p + " OR p.mr_no LIKE " + p +
         " OR EXISTS (SELECT 1 FROM invoice_items y WHERE y.invoice_id = i.id AND y.description LIKE " + p +
         ") ORDER BY i.id DESC LIMIT 200);";
}

// Opens a screen whose summary line is filled after its first paint: the time until its first
// rows are laid out and painted (the queued fill not yet run), then until the line is filled.
struct Opened {
  // Both are milliseconds from the same start, so `complete` includes `first`: 40 and 90 mean that
  // the line was filled 50 ms after the rows were painted.
  double first = 0, complete = 0;
};
// Drives the event queue by hand to split one opening into two figures. `open` must show a screen
// with a label named `line_name`; its text right after the first paint is taken as the
// placeholder, and the wait ends when that text changes.
Opened open_in_two_steps(app::App& window, const std::function<void()>& open, const char* line_name) {
  Opened out;
  auto t0 = std::chrono::steady_clock::now();
  auto since = [&] { return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count(); };
  open();
  // Only these two kinds of event are delivered, first the deletion of discarded widgets, then the
  // layout. A plain processEvents here would also run the queued fill, and the first figure would
  // then include it.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
  // repaint paints at once instead of queueing a paint event, so the reading below includes the
  // drawing.
  window.repaint();
  out.first = since();
  QLabel* line = nullptr;
  // Several labels may carry the name, so only one that is visible within the content area counts,
  // the last such one if there are more. With none found the wait is skipped, and `complete` is
  // read after a single pass of the queue.
  for (auto* l : window.content_area()->findChildren<QLabel*>(line_name))
    if (l->isVisibleTo(window.content_area())) line = l;
  QString waiting = line ? line->text() : QString();
  while (line && line->text() == waiting) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
  // One more pass lets the work caused by the new text, such as its repaint, finish before the
  // second reading.
  QCoreApplication::processEvents();
  out.complete = since();
  return out;
}

Opened best_opened(int runs, const std::function<Opened()>& f) {
  Opened best{1e18, 1e18};
  for (int k = 0; k < runs; ++k) {
    Opened o = f();
    // Each figure keeps its own minimum, so the pair may come from different runs: 40/100 and
    // 45/90 give 40/90.
    best.first = std::min(best.first, o.first);
    best.complete = std::min(best.complete, o.complete);
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  long n = argc > 1 ? std::atol(argv[1]) : 1000000;
  // Has to be set before QApplication is built, which picks its platform then. A value already in
  // the environment wins, so the run can be watched on a real display.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // Qt is shown the program name alone and does not see the invoice count. QApplication keeps a
  // reference to this variable, so it must outlive `qapp`.
  int qargc = 1;
  QApplication qapp(qargc, argv);
  bench::BenchFolder folder("kelvane-bench-centre", nullptr, KELVANE_SOURCE_DIR);
  bench::BenchFolder empty("kelvane-bench-empty", nullptr, KELVANE_SOURCE_DIR);
  fs::path source = bench::centre_file(n, folder.root, KELVANE_SOURCE_DIR);
  // The shell builds its indexes in a copy of its own. On the program's file it would meet the
  // indexes already made there, and its own would change what the program's starts are timed on.
  fs::path anchor_copy = folder.root / "anchor.db";
  fs::copy_file(source, folder.paths.db_path, fs::copy_options::overwrite_existing);
  fs::copy_file(source, anchor_copy, fs::copy_options::overwrite_existing);
  // The day's automatic backup would be due at the benchmark's hour and be timed with the start.
  for (const fs::path& f : {folder.paths.db_path, anchor_copy})
    shell_ms(f, "INSERT OR REPLACE INTO settings (key, value) VALUES ('auto_backup_enabled', '0');");
  // The cash book queries below have December 2026 written into them, and the aging takes its day
  // from this clock. Moving the date means moving those literals and `month` as well.
  FixedClock clock("2026-12-31T18:00:00");
  bench::SilentPrompter prompter;
  bench::NoDesktop desktop;
  app::QtSpooler spooler;
  // Every window gets the same clock, prompter, desktop and spooler; only the paths and secrets
  // differ, so the two folders are started under equal conditions.
  auto context = [&](const DataPaths& paths, const platform::SecretStore& secrets) {
    app::AppContext ctx{paths, clock, secrets, prompter, desktop, spooler};
    ctx.background_tasks = false;  // no backups or update checks while measuring
    return ctx;
  };

  std::printf("| %-46s | %-30s | %-30s |\n", "what the user does", "now", "anchor, same run");
  std::printf("|%s|%s|%s|\n", std::string(48, '-').c_str(), std::string(32, '-').c_str(), std::string(32, '-').c_str());
  // 1. The first start: the whole window on the earlier version's file.
  std::unique_ptr<app::App> window;
  // Timed once, not best of several, because the start changes the file and a second one would be
  // a later start. The pointer lives outside the timed block, so closing the window is not part of
  // this figure.
  double first = ms_of([&] {
    window = std::make_unique<app::App>(context(folder.paths, folder.secrets));
    window->show();
    QCoreApplication::processEvents();
  });
  // The script times each statement on its own and the total adds them up. Its search rows use id
  // * 4 plus 0 to 3, so that four texts share one table without clashing: invoice 5's number is
  // row 20, patient 5's name row 22.
  auto shell_index = shell_ms(anchor_copy, SHELL_INDEXES);
  double shell_total = 0;
  for (double t : shell_index) shell_total += t;
  row("first start on the earlier version's file", ms_text(first), "shell builds indexes: " + ms_text(shell_total));
  // Closed before the next section, so that the later starts open the file with no other window on
  // it.
  window.reset();

  // 2. A later start, beside the start in an empty data folder.
  auto start = [&](bench::BenchFolder& f) {
    // Here the closing is timed too, unlike in the first start. It is in both the full and the
    // empty folder's figure, so the two stay comparable.
    return best_ms(3, [&] {
      auto w = std::make_unique<app::App>(context(f.paths, f.secrets));
      w->show();
      QCoreApplication::processEvents();
      w.reset();
    });
  };
  start(empty);  // the empty folder's first start creates its file
  // The difference is what the centre's data adds to a start: 180 ms against 150 ms prints "(+30.0
  // ms)".
  double later = start(folder), fresh = start(empty);
  row("every later start", ms_text(later) + " (+" + ms_text(later - fresh) + ")", "empty folder: " + ms_text(fresh));

  // 3. The searches: the page each screen reads first, beside the plain LIKE query in the shell.
  {
    Database db(folder.paths.db_path, clock, folder.secrets, folder.paths.backups_dir);
    auto pick = [&](const char* sql) { return db.one(sql)->text(0); };
    // Whole-number arithmetic: with 1000000 as the highest id this asks for invoice 400000. The
    // row with exactly that id must exist, since `pick` reads the result without a check.
    std::string invoice_no = pick("SELECT invoice_no FROM invoices WHERE id = (SELECT MAX(id) * 2 / 5 FROM invoices)");
    std::string mr_no = pick("SELECT mr_no FROM patients WHERE id = (SELECT MAX(id) * 3 / 5 FROM patients)");
    // A mix chosen to bring out different costs: exact numbers, words, terms meant to find
    // nothing, and "ul" and "M", which are shorter than the three characters a trigram index
    // needs.
    std::vector<std::string> terms = {
        mr_no, invoice_no, "zqxw", "no such patient", "mri", "khan", "Brain", "Usman Raza", "2024", "KUB", "ul", "M"};
    std::string script;
    // One statement for each term, in the same order, so that anchors[k] belongs to terms[k].
    for (const auto& t : terms) script += shell_like(t) + "\n";
    auto anchors = shell_ms(folder.paths.db_path, script);
    for (size_t k = 0; k < terms.size(); ++k) {
      const std::string& t = terms[k];
      size_t found = 0;
      // The row count printed at the end of the cell is this search's; the two lists beside it are
      // only timed.
      double global = best_ms(3, [&] { found = billing::search_invoices(db, t, 0, 200).size(); });
      double invoices = best_ms(3, [&] { billing::list_invoices_before(db, t, "", 0, 200); });
      double reports = best_ms(3, [&] { reports::list_reports_before(db, t, "", 0, 200); });
      // Set to anything, this adds a line with each list forced one way and then the other, to
      // compare with the automatic choice timed above. One run each is enough for that.
      if (std::getenv("KELVANE_BENCH_PLANS")) {
        double w = best_ms(1, [&] { billing::list_invoices_before(db, t, "", 0, 200, SearchWay::walk); });
        double c = best_ms(1, [&] { billing::list_invoices_before(db, t, "", 0, 200, SearchWay::collect); });
        double rw = best_ms(1, [&] { reports::list_reports_before(db, t, "", 0, 200, SearchWay::walk); });
        double rc = best_ms(1, [&] { reports::list_reports_before(db, t, "", 0, 200, SearchWay::collect); });
        std::printf("   plans of \"%s\": invoices walk %.1f collect %.1f; reports walk %.1f collect %.1f ms\n",
                    t.c_str(), w, c, rw, rc);
      }
      char now[160];
      std::snprintf(now, sizeof now, "%s / %s / %s (%zu rows)", ms_text(global).c_str(), ms_text(invoices).c_str(),
                    ms_text(reports).c_str(), found);
      std::string what = "search \"" + t + "\": global / invoices / reports";
      row(what.c_str(), now, "plain LIKE: " + (k < anchors.size() ? ms_text(anchors[k]) : std::string("?")));
    }
  }

  // 4. The invoice PDF a receptionist prints, rebuilt from this file on every use: the first of
  // the run (the fonts are set up then), and the best of 20 for a new and an old invoice.
  {
    Database db(folder.paths.db_path, clock, folder.secrets, folder.paths.backups_dir);
    auto id_at = [&](const char* sql) { return db.one(sql)->integer(0); };
    std::int64_t newest = id_at("SELECT MAX(id) FROM invoices");
    // A third of the highest id, which in a file of ten years lies a little over three years in.
    // As above, that id must exist.
    std::int64_t older = id_at("SELECT MAX(id) / 3 FROM invoices");
    // Must stay the first call of invoice_pdf in the process; after any other, the set-up cost
    // would be gone from this figure.
    double cold = ms_of([&] { documents::invoice_pdf(db, folder.paths, newest); });
    double warm_new = best_ms(20, [&] { documents::invoice_pdf(db, folder.paths, newest); });
    double warm_old = best_ms(20, [&] { documents::invoice_pdf(db, folder.paths, older); });
    row("invoice PDF: newest / from three years in", ms_text(warm_new) + " / " + ms_text(warm_old),
        "first of the run: " + ms_text(cold));
  }

  // 5. The long lists, the accounting screens, and the memory all of it took.
  {
    auto screens = std::make_unique<app::App>(context(folder.paths, folder.secrets));
    screens->show();
    QCoreApplication::processEvents();
    // Looks the table up afresh at each use, because changing the screen changes which one is
    // visible. Gives null when none is, and the callers check for that.
    auto shown_table = [&] {
      for (auto* t : screens->content_area()->findChildren<app::RecordTable*>())
        if (t->isVisible()) return t;
      // The cast gives both returns the same type, without which the lambda's return type could
      // not be deduced.
      return static_cast<app::RecordTable*>(nullptr);
    };
    double open_list = ms_of([&] {
      screens->show_invoices();
      QCoreApplication::processEvents();
    });
    auto* table = shown_table();
    int rows = table ? table->row_count() : 0;
    double to_end = ms_of([&] {
      if (!table) return;
      table->setFocus();
      // sendEvent delivers the key before it returns and does not take ownership, so the event can
      // live on the stack. The pass after it runs the repaints the jump has queued.
      QKeyEvent press(QEvent::KeyPress, Qt::Key_End, Qt::ControlModifier);
      QApplication::sendEvent(table, &press);
      QCoreApplication::processEvents();
    });
    // Read after the timing, as proof in the printed row that the end of the list really holds an
    // invoice.
    std::string last = table && rows > 0 ? table->cell(rows - 1, "invoice").toStdString() : "";
    // The outer max and sum make use of the tests and adjustments columns, so the shell has to
    // work both out for every invoice while printing a single line.
    auto whole = shell_ms(folder.paths.db_path,
                          "SELECT count(*), max(length(tests)), sum(adj) FROM (SELECT i.id, i.invoice_no, "
                          "i.invoice_date, p.mr_no, p.name, i.total, i.paid, (SELECT COALESCE(SUM(a.amount), 0) FROM "
                          "invoice_adjustments a WHERE a.invoice_id = i.id) AS adj, (SELECT group_concat(description, "
                          "', ') FROM (SELECT it.description FROM invoice_items it WHERE it.invoice_id = i.id ORDER BY "
                          "it.id)) AS tests FROM invoices i LEFT JOIN patients p ON p.id = i.patient_id WHERE EXISTS "
                          "(SELECT 1 FROM invoice_items x WHERE x.invoice_id = i.id) ORDER BY i.id DESC);");
    row("Invoices & Payments: open, then Ctrl+End",
        ms_text(open_list) + " + " + ms_text(to_end) + " (" + std::to_string(rows) + " rows, last " + last + ")",
        "whole query: " + (whole.empty() ? std::string("?") : ms_text(whole[0])));
    double reports_end = ms_of([&] {
      screens->show_reports();
      QCoreApplication::processEvents();
      if (auto* t = shown_table()) {
        t->setFocus();
        QKeyEvent press(QEvent::KeyPress, Qt::Key_End, Qt::ControlModifier);
        QApplication::sendEvent(t, &press);
        QCoreApplication::processEvents();
      }
    });
    row("Reports / Delivery: open and Ctrl+End", ms_text(reports_end), "");

    // The name must match the label's object name on the screen; if it does not, the wait is
    // skipped and `complete` says nothing about the totals.
    Opened receivables = best_opened(3, [&] {
      return open_in_two_steps(
          *screens, [&] { screens->show_receivables(); }, "bandTotals");
    });
    // An invoice counts while total less paid less adjustments is above 1e-6, a margin for
    // rounding: 2500 - 1000 - 500 leaves 1000 and is kept, 1500 - 1000 - 500 is not.
    auto raw_receivables = shell_ms(
        folder.paths.db_path,
        "SELECT count(*) FROM (SELECT i.id, i.invoice_no, i.invoice_date, p.name, p.phone, i.total - i.paid - "
        "COALESCE((SELECT SUM(a.amount) FROM invoice_adjustments a WHERE a.invoice_id = i.id), 0) AS balance FROM "
        "invoices i NOT INDEXED JOIN patients p ON p.id = i.patient_id WHERE balance > 1e-6 ORDER BY i.invoice_date, "
        "i.id);");
    // The window's own connection, used to time the queries without widgets; `screens` must stay
    // open as long as it is used.
    Database& live = screens->db();
    std::string today = clock.today_text();
    double first_rows = best_ms(3, [&] { accounting::receivables_after(live, today, "", 0, 200); });
    double totals = best_ms(3, [&] { accounting::receivable_totals(live, today); });
    row("Receivables: first 200 rows / totals query", ms_text(first_rows) + " / " + ms_text(totals),
        "raw full query: " + (raw_receivables.empty() ? std::string("?") : ms_text(raw_receivables[0])));
    row("open Receivables / Aging: first rows / complete",
        ms_text(receivables.first) + " / " + ms_text(receivables.complete),
        "raw full query: " + (raw_receivables.empty() ? std::string("?") : ms_text(raw_receivables[0])));
    Opened cash = best_opened(3, [&] {
      return open_in_two_steps(
          *screens, [&] { screens->show_cashbook(); }, "balanceLine");
    });
    // Two statements, hence two times: the month's entries, with receipts before expenses on the
    // same day, and each active account's balance up to the month's end.
    auto raw_cash = shell_ms(
        folder.paths.db_path,
        "SELECT count(*) FROM (SELECT d, account, kind, reference, amount FROM (SELECT payment_date AS d, "
        "payment_method AS account, 'Receipt' AS kind, reference, amount, 0 AS k, id FROM payments WHERE "
        "payment_date BETWEEN '2026-12-01' AND '2026-12-31' UNION ALL SELECT expense_date, payment_method, "
        "'Expense', description, -amount, 1, id FROM expenses WHERE expense_date BETWEEN '2026-12-01' AND "
        "'2026-12-31') ORDER BY d, k, id);\n"
        "SELECT a.name, a.opening_balance + COALESCE((SELECT SUM(p.amount) FROM payments p WHERE p.payment_method = "
        "a.name AND p.payment_date <= '2026-12-31'), 0) - COALESCE((SELECT SUM(e.amount) FROM expenses e WHERE "
        "e.payment_method = a.name AND e.expense_date <= '2026-12-31'), 0) FROM financial_accounts a WHERE "
        "a.active = 1 ORDER BY a.id;");
    double raw_cash_total = 0;
    for (double t : raw_cash) raw_cash_total += t;
    // Both days are included, as in the BETWEEN of the raw query, so the two sides read the same
    // month.
    accounting::Period month{"2026-12-01", "2026-12-31"};
    double cash_rows = best_ms(3, [&] { accounting::cash_entries_after(live, month, nullptr, 200); });
    // Takes only the end day, because a balance counts everything up to it, not just the month's
    // entries.
    double balances = best_ms(3, [&] { accounting::account_balances(live, month.end); });
    row("Cash book: first 200 entries / balances query", ms_text(cash_rows) + " / " + ms_text(balances),
        "raw: " + (raw_cash.size() == 2 ? ms_text(raw_cash[0]) + " / " + ms_text(raw_cash[1]) : std::string("?")));
    row("open Cash & Bank Book (month): first rows / complete", ms_text(cash.first) + " / " + ms_text(cash.complete),
        "raw queries: " + ms_text(raw_cash_total));
  }
  // VmHWM is the highest resident memory since the process began, in kB, so this row has to come
  // last. The sqlite3 shells are processes of their own and are not counted. 204800 kB prints as
  // 200 MB.
  row("peak memory of the whole run", std::to_string(bench::status_kb("VmHWM:") / 1024) + " MB", "");
  return 0;
}
