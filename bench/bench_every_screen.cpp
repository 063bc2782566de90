// Every screen of the navigation on a ten-year centre, opened as a user opens it: a click on its
// navigation button in the real window. Per screen: how long the click held the GUI thread, when
// the screen's first rows were there, the longest the event loop did not answer from the click
// until the screen had settled, and beside them the raw full query of that screen's list, timed
// in the same run on the same file (after every screen, so that the memory beside each screen is
// the window's own). Not a test: it prints figures.
//
// Usage: bench_every_screen [invoices]   (default 1000000)
// KELVANE_CENTRE_DB names an earlier-version file to start from (it is copied, never changed);
// without it the file is written by ../shared/tools/make_centre_database.py for this run (or once
// per size into KELVANE_BENCH_DIR when that is set).
// KELVANE_BENCH_SETTLE_MS: how long each screen is watched after its click (default 3000).
#include <unistd.h>

#include <QApplication>
#include <QEventLoop>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/qt_spooler.h"
#include "app/widgets/record_table.h"
#include "bench_app_support.h"
#include "core/database.h"
#include "documents/invoice_document.h"

using namespace kelvane;
namespace fs = std::filesystem;

namespace {

using Instant = std::chrono::steady_clock::time_point;
double ms_between(Instant a, Instant b) { return std::chrono::duration<double, std::milli>(b - a).count(); }

long status_kb(const char* field) {
  long kb = 0;
  if (FILE* f = std::fopen("/proc/self/status", "r")) {
    char line[256];
    size_t n = std::strlen(field);
    while (std::fgets(line, sizeof line, f))
      if (std::strncmp(line, field, n) == 0) kb = std::atol(line + n);
    std::fclose(f);
  }
  return kb;
}

// The raw full query of each screen's list, as plain SQL over the whole file: what reading
// every row the list stands for costs, the anchor its first rows are compared with.
struct Screen {
  const char* label;
  std::vector<const char*> anchor;
};

const char* INVOICE_LIST =
    "SELECT i.id, i.invoice_no, i.invoice_date, p.mr_no, p.name, i.total, i.paid, (SELECT COALESCE(SUM(a.amount), 0) "
    "FROM invoice_adjustments a WHERE a.invoice_id = i.id) AS adj, (SELECT group_concat(description, ', ') FROM "
    "(SELECT it.description FROM invoice_items it WHERE it.invoice_id = i.id ORDER BY it.id)) AS tests FROM invoices "
    "i LEFT JOIN patients p ON p.id = i.patient_id WHERE EXISTS (SELECT 1 FROM invoice_items x WHERE x.invoice_id = "
    "i.id) ORDER BY i.id DESC";
const char* PATIENTS_BY_NAME = "SELECT id, mr_no, name FROM patients ORDER BY name, id";

const std::vector<Screen> SCREENS = {
    {"Dashboard",
     {"SELECT i.id, i.invoice_no, i.invoice_date, p.mr_no, p.name, i.total, i.paid FROM invoices i LEFT JOIN "
      "patients p ON p.id = i.patient_id ORDER BY i.id DESC"}},
    {"Patients",
     {"SELECT p.id, p.mr_no, p.name, p.age, p.gender, p.phone, p.referring_doctor, COALESCE(SUM(MAX(i.total - "
      "i.paid - COALESCE(a.net, 0), 0)), 0) AS balance FROM patients p LEFT JOIN invoices i ON i.patient_id = p.id "
      "LEFT JOIN (SELECT invoice_id, SUM(amount) AS net FROM invoice_adjustments GROUP BY invoice_id) a ON "
      "a.invoice_id = i.id GROUP BY p.id ORDER BY p.id DESC"}},
    {"New Invoice", {PATIENTS_BY_NAME, "SELECT id, name, rate FROM services WHERE active = 1 ORDER BY name, id"}},
    {"Invoices & Payments", {INVOICE_LIST}},
    {"Reports / Delivery",
     {"SELECT r.id, i.invoice_no, p.mr_no, p.name, ii.description, r.status, r.pdf_path, r.delivered_at FROM reports "
      "r JOIN invoice_items ii ON ii.id = r.invoice_item_id JOIN invoices i ON i.id = ii.invoice_id JOIN patients p "
      "ON p.id = i.patient_id ORDER BY r.id DESC"}},
    {"Tests & Rates", {"SELECT * FROM services ORDER BY name, id"}},
    {"Patient Statements", {PATIENTS_BY_NAME}},
    {"Profit & Loss",
     {"SELECT COALESCE(SUM(total), 0) FROM invoices",
      "SELECT COALESCE(NULLIF(category, ''), 'General') AS cat, SUM(amount) FROM expenses GROUP BY cat",
      "SELECT COALESCE(SUM(amount), 0) FROM invoice_adjustments"}},
    {"Cash & Bank Book",
     {"SELECT d, account, kind, reference, amount FROM (SELECT payment_date AS d, payment_method AS account, 'Receipt' "
      "AS kind, reference, amount, 0 AS k, id FROM payments UNION ALL SELECT expense_date, payment_method, 'Expense', "
      "description, -amount, 1, id FROM expenses) ORDER BY d, k, id"}},
    {"Receivables / Aging",
     {"SELECT i.id, i.invoice_no, i.invoice_date, p.name, p.phone, i.total - i.paid - COALESCE((SELECT SUM(a.amount) "
      "FROM invoice_adjustments a WHERE a.invoice_id = i.id), 0) AS balance FROM invoices i NOT INDEXED JOIN patients "
      "p ON p.id = i.patient_id WHERE balance > 1e-6 ORDER BY i.invoice_date, i.id"}},
    {"Daily Closing",
     {"SELECT payment_date, payment_method, COUNT(*), SUM(amount) FROM payments GROUP BY payment_date, "
      "payment_method"}},
    {"Financial Reports",
     {"SELECT description, SUM(qty), SUM(amount) FROM invoice_items GROUP BY description",
      "SELECT payment_method, COUNT(*), SUM(amount) FROM payments GROUP BY payment_method"}},
    {"Expenses", {"SELECT * FROM expenses ORDER BY expense_date DESC, id DESC"}},
    {"Inventory", {"SELECT * FROM inventory_items WHERE active = 1 ORDER BY name, id"}},
    {"Backup", {}},
    {"Universal Support", {}},
    {"Communication Settings", {}},
    {"Center Settings", {}},
};

// Answers the save question with a file of the run and notes when the outcome box came.
class ExportingPrompter final : public bench::SilentPrompter {
 public:
  fs::path target;
  Instant told{};
  std::optional<QString> save_file_name(const QString&, const QString&, const QString&, QWidget*) override {
    return QString::fromStdString(target.string());
  }
  void info(const QString&, const QString&, QWidget*) override { told = std::chrono::steady_clock::now(); }
};

// Watches the GUI thread from the outside in: a precise timer ticks every `tick` ms, and each
// gap between two ticks (or between the click and the first tick) beyond that is time the
// window could not answer.
class LoopWatch {
 public:
  explicit LoopWatch(int tick_ms) : tick_ms_(tick_ms) {
    timer_.setTimerType(Qt::PreciseTimer);
    timer_.setInterval(tick_ms);
    QObject::connect(&timer_, &QTimer::timeout, [this] { tick(); });
  }
  void start(Instant at, std::function<bool()> has_rows) {
    origin_ = last_ = at;
    longest_ = 0;
    first_rows_ = -1;
    has_rows_ = std::move(has_rows);
    timer_.start();
  }
  void check_rows() {
    if (first_rows_ < 0 && has_rows_()) first_rows_ = ms_between(origin_, std::chrono::steady_clock::now());
  }
  void stop() { timer_.stop(); }
  double longest_stall() const { return longest_; }
  double first_rows() const { return first_rows_; }

 private:
  void tick() {
    Instant now = std::chrono::steady_clock::now();
    longest_ = std::max(longest_, ms_between(last_, now) - tick_ms_);
    last_ = now;
    check_rows();
  }
  int tick_ms_;
  QTimer timer_;
  Instant origin_, last_;
  double longest_ = 0, first_rows_ = -1;
  std::function<bool()> has_rows_;
};

std::string ms_text(double ms) {
  if (ms < 0) return "-";
  char b[32];
  std::snprintf(b, sizeof b, ms >= 10000 ? "%.1f s" : "%.1f ms", ms >= 10000 ? ms / 1000 : ms);
  return b;
}

}  // namespace

int main(int argc, char** argv) {
  long n = argc > 1 ? std::atol(argv[1]) : 1000000;
  const char* settle_env = std::getenv("KELVANE_BENCH_SETTLE_MS");
  const int settle_ms = settle_env && *settle_env ? std::atoi(settle_env) : 3000;
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  int qargc = 1;
  QApplication qapp(qargc, argv);
  bench::BenchFolder folder("kelvane-bench-screens", nullptr, KELVANE_SOURCE_DIR);
  fs::path source = bench::centre_file(n, folder.root, KELVANE_SOURCE_DIR);
  fs::copy_file(source, folder.paths.db_path, fs::copy_options::overwrite_existing);
  FixedClock clock("2026-12-31T18:00:00");
  ExportingPrompter prompter;
  prompter.target = folder.root / "exported.pdf";
  bench::NoDesktop desktop;
  app::QtSpooler spooler;
  app::AppContext ctx{folder.paths, clock, folder.secrets, prompter, desktop, spooler};
  ctx.background_tasks = false;  // no backups or update checks while measuring

  // The first start prepares the earlier version's file; the screens are then opened in a later
  // start, as on every other day.
  auto t0 = std::chrono::steady_clock::now();
  {
    app::App first(ctx);
    first.show();
    QCoreApplication::processEvents();
  }
  std::printf("first start (prepares the file): %s\n",
              ms_text(ms_between(t0, std::chrono::steady_clock::now())).c_str());
  {
    Database settings(folder.paths.db_path, clock, folder.secrets, folder.paths.backups_dir);
    settings.set_setting("auto_backup_enabled", "0");
  }
  t0 = std::chrono::steady_clock::now();
  app::App window(ctx);
  window.show();
  QCoreApplication::processEvents();
  std::printf("later start: %s; memory %ld MB\n\n", ms_text(ms_between(t0, std::chrono::steady_clock::now())).c_str(),
              status_kb("VmRSS:") / 1024);
  std::fflush(stdout);

  // The anchors run on a connection of their own to the same file.
  Database raw(folder.paths.db_path, clock, folder.secrets, folder.paths.backups_dir);
  auto anchor_ms = [&](const Screen& s) {
    if (s.anchor.empty()) return -1.0;
    auto a = std::chrono::steady_clock::now();
    for (const char* sql : s.anchor) raw.q(sql);
    return ms_between(a, std::chrono::steady_clock::now());
  };

  auto visible_rows = [&] {
    for (auto* t : window.content_area()->findChildren<app::RecordTable*>())
      if (t->isVisible() && t->row_count() > 0) return true;
    return false;
  };
  LoopWatch watch(10);
  std::printf("| %-24s | %12s | %12s | %14s | %14s | %8s | %8s |\n", "screen", "click held", "first rows",
              "longest stall", "raw full query", "ratio", "memory");
  std::fflush(stdout);
  std::printf("|%s|%s|%s|%s|%s|%s|%s|\n", std::string(26, '-').c_str(), std::string(14, '-').c_str(),
              std::string(14, '-').c_str(), std::string(16, '-').c_str(), std::string(16, '-').c_str(),
              std::string(10, '-').c_str(), std::string(10, '-').c_str());
  // The screens first, the anchors after them: the memory figures are the window's own.
  struct Seen {
    const Screen* screen;
    double held, first, stall;
    long rss_kb;
  };
  std::vector<Seen> seen;
  for (const Screen& s : SCREENS) {
    QPushButton* button = window.nav_button(s.label);
    if (!button) {
      std::printf("| %-24s | no such navigation entry\n", s.label);
      continue;
    }
    Instant click = std::chrono::steady_clock::now();
    watch.start(click, visible_rows);
    button->click();
    double held = ms_between(click, std::chrono::steady_clock::now());
    watch.check_rows();
    QEventLoop loop;
    QTimer::singleShot(settle_ms, &loop, &QEventLoop::quit);
    loop.exec();
    watch.stop();
    seen.push_back({&s, held, watch.first_rows(), watch.longest_stall(), status_kb("VmRSS:")});
  }
  const long rss_after = status_kb("VmRSS:"), peak = status_kb("VmHWM:");
  double worst_stall = 0;
  for (const Seen& v : seen) {
    double anchor = anchor_ms(*v.screen);
    char ratio[32] = "-";
    if (v.first >= 0 && anchor > 0) std::snprintf(ratio, sizeof ratio, "%.3f", v.first / anchor);
    worst_stall = std::max(worst_stall, v.stall);
    std::printf("| %-24s | %12s | %12s | %14s | %14s | %8s | %5ld MB |\n", v.screen->label, ms_text(v.held).c_str(),
                ms_text(v.first).c_str(), ms_text(v.stall).c_str(), ms_text(anchor).c_str(), ratio, v.rss_kb / 1024);
    std::fflush(stdout);
  }
  std::printf(
      "\nlongest stall of any screen: %s; memory after every screen: %ld MB (peak %ld MB, before the anchors)\n",
      ms_text(worst_stall).c_str(), rss_after / 1024, peak / 1024);

  // Export Invoice PDF through the window, from the click to "Export Complete", beside making
  // the same document alone.
  window.nav_button("Invoices & Payments")->click();
  QCoreApplication::processEvents();
  app::RecordTable* invoices = nullptr;
  for (auto* t : window.content_area()->findChildren<app::RecordTable*>())
    if (t->isVisible()) invoices = t;
  QPushButton* export_button = nullptr;
  for (auto* b : window.content_area()->findChildren<QPushButton*>())
    if (b->isVisible() && b->text().endsWith("Export Invoice PDF")) export_button = b;
  if (!invoices || !export_button || invoices->row_count() == 0) {
    std::printf("Export Invoice PDF: no invoice to export\n");
  } else {
    std::vector<double> through, alone;
    for (int k = 0; k < 15; ++k) {
      invoices->select_row(k);
      Instant click = std::chrono::steady_clock::now();
      export_button->click();
      through.push_back(ms_between(click, prompter.told));
      QCoreApplication::processEvents();
      Instant a = std::chrono::steady_clock::now();
      documents::invoice_pdf(window.db(), folder.paths, invoices->id_at(k));
      alone.push_back(ms_between(a, std::chrono::steady_clock::now()));
    }
    std::sort(through.begin(), through.end());
    std::sort(alone.begin(), alone.end());
    std::printf(
        "Export Invoice PDF, click to \"Export Complete\": median %s (%s to %s); the document alone: median %s\n",
        ms_text(through[through.size() / 2]).c_str(), ms_text(through.front()).c_str(), ms_text(through.back()).c_str(),
        ms_text(alone[alone.size() / 2]).c_str());
  }

  // Ctrl+End on the long lists, whole and searched: how long the press held the GUI thread, and
  // the press until the last row is current (a count still under way comes from the reading
  // thread).
  auto shown_table = [&] {
    app::RecordTable* shown = nullptr;
    for (auto* t : window.content_area()->findChildren<app::RecordTable*>())
      if (t->isVisible()) shown = t;
    return shown;
  };
  auto search_for = [&](const char* field, const char* term) {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    for (auto* e : window.content_area()->findChildren<QLineEdit*>(field)) {
      e->setText(term);
      emit e->returnPressed();
    }
    QCoreApplication::processEvents();
  };
  struct EndCase {
    const char* what;
    std::function<void()> open;
  };
  const EndCase ends[] = {
      {"Patients", [&] { window.show_patients(); }},
      {"Invoices & Payments", [&] { window.show_invoices(); }},
      {"Invoices & Payments, \"x_ray\"",
       [&] {
         window.show_invoices();
         search_for("invoiceSearchText", "x_ray");
       }},
      {"Invoices & Payments, \"2024\"",
       [&] {
         window.show_invoices();
         search_for("invoiceSearchText", "2024");
       }},
      {"global search \"ultra\"", [&] { window.global_search("ultra"); }},
      {"Reports / Delivery", [&] { window.show_reports(); }},
      {"Reports / Delivery, \"mri\"",
       [&] {
         window.show_reports();
         search_for("reportTerm", "mri");
       }},
      {"Expenses", [&] { window.show_expenses(); }},
  };
  // Each list is first looked at for two seconds, as a user reads its first rows, with the loop
  // watched meanwhile; then Ctrl+End.
  std::printf("\n| %-32s | %12s | %14s | %12s | %12s | %10s |\n", "Ctrl+End on", "opened in", "stall, 2 s after",
              "Ctrl+End held", "at last row", "rows");
  for (const auto& e : ends) {
    Instant a = std::chrono::steady_clock::now();
    e.open();
    QCoreApplication::processEvents();
    double opened = ms_between(a, std::chrono::steady_clock::now());
    watch.start(std::chrono::steady_clock::now(), [] { return false; });
    QEventLoop loop;
    QTimer::singleShot(2000, &loop, &QEventLoop::quit);
    loop.exec();
    watch.stop();
    app::RecordTable* t = shown_table();
    if (!t) continue;
    t->setFocus();
    Instant b = std::chrono::steady_clock::now();
    QKeyEvent press(QEvent::KeyPress, Qt::Key_End, Qt::ControlModifier);
    QApplication::sendEvent(t, &press);
    QCoreApplication::processEvents();
    double held = ms_between(b, std::chrono::steady_clock::now());
    for (Instant give_up = b + std::chrono::seconds(60);
         t->records()->counting_for_end() && std::chrono::steady_clock::now() < give_up;)
      QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    double end = ms_between(b, std::chrono::steady_clock::now());
    std::printf("| %-32s | %12s | %14s | %12s | %12s | %10d |\n", e.what, ms_text(opened).c_str(),
                ms_text(watch.longest_stall()).c_str(), ms_text(held).c_str(), ms_text(end).c_str(),
                t->currentIndex().row() + 1);
  }
  return 0;
}
