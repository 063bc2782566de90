// Every screen of the navigation on a ten-year centre, opened as a user opens it: a click on its
// navigation button in the real window. Per screen: how long the click held the GUI thread, when
// the screen was built and painted, when its first rows were there, when its last figure was in
// (nothing left showing "…" where a figure comes from the reading thread), the longest the event
// loop did not answer from the click until the screen had settled, and beside them the raw full
// query of that screen's list, timed in the same run on the same file (after every screen, so
// that the memory beside each screen is the window's own). Then the actions that read what grows
// with the data (a patient typed into the pickers, the accounting screens' periods, a drag of the
// scroll bar), Export Invoice PDF from the click to its box, and Ctrl+End on the long lists. Not
// a test: it prints figures.
//
// Usage: bench_every_screen [invoices]   (default 1000000)
// KELVANE_CENTRE_DB names an earlier-version file to start from (it is copied, never changed);
// without it the file is written by ../shared/tools/make_centre_database.py for this run (or once
// per size into KELVANE_BENCH_DIR when that is set).
// KELVANE_BENCH_SETTLE_MS: how long each screen is watched at least after its click (default
// 3000); a screen whose last figure is still coming is watched until it is in, for two minutes
// at the most.
// KELVANE_BENCH_SEARCHES_ONLY=1: after the later start, only the searches typed into the lists.
// KELVANE_BENCH_CHARTS_ONLY=1: after the later start, only the charts.
#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QEventLoop>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/billing/billing_screens.h"
#include "app/qt_spooler.h"
#include "app/widgets/bar_chart.h"
#include "app/widgets/record_table.h"
#include "bench_app_support.h"
#include "core/database.h"
#include "documents/invoice_document.h"

using namespace kelvane;
using bench::Instant;
using bench::ms_between;
using bench::ms_since;
using bench::status_kb;
namespace fs = std::filesystem;

namespace {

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

// Answers the save question with a file of the run and notes when the outcome box came; a
// restore's picker gets `restore_from`, and its question a yes.
class ExportingPrompter final : public bench::SilentPrompter {
 public:
  fs::path target;
  Instant told{};
  QString told_title;
  std::optional<QString> restore_from;
  std::optional<QString> save_file_name(const QString&, const QString&, const QString&, QWidget*) override {
    return QString::fromStdString(target.string());
  }
  void info(const QString& title, const QString&, QWidget*) override {
    told = std::chrono::steady_clock::now();
    told_title = title;
  }
  std::optional<QString> open_file_name(const QString&, const QString&, const QString&, QWidget*) override {
    return restore_from;
  }
  bool ask_yes_no(const QString&, const QString&, QWidget*) override { return restore_from.has_value(); }
};

const QString ELLIPSIS = QString::fromUtf8("\xE2\x80\xA6");

bool shown_in(app::App& w, QWidget* x) { return x->isVisibleTo(w.content_area()); }

// Something on the screen still waits for its figure from the reading thread.
bool waiting(app::App& w) {
  for (auto* l : w.content_area()->findChildren<QLabel*>())
    if (shown_in(w, l) && l->text().endsWith(ELLIPSIS)) return true;
  for (auto* t : w.content_area()->findChildren<app::RecordTable*>())
    if (shown_in(w, t) && t->row_count() == 0 && t->empty_text().endsWith(ELLIPSIS)) return true;
  return false;
}

bool has_rows(app::App& w) {
  for (auto* t : w.content_area()->findChildren<app::RecordTable*>())
    if (shown_in(w, t) && t->row_count() > 0) return true;
  return false;
}

app::RecordTable* shown_table(app::App& w) {
  app::RecordTable* shown = nullptr;
  for (auto* t : w.content_area()->findChildren<app::RecordTable*>())
    if (shown_in(w, t)) shown = t;
  return shown;
}

QAbstractButton* shown_button(app::App& w, const QString& label) {
  for (auto* b : w.content_area()->findChildren<QAbstractButton*>())
    if (shown_in(w, b) && b->text().contains(label)) return b;
  return nullptr;
}

// A table whose rows came with some cells still to be read says so in those cells.
bool every_figure_in(QWidget* x) {
  auto* t = static_cast<app::RecordTable*>(x);
  for (int r = 0; r < t->row_count(); ++r)
    for (int c = 0; c < t->records()->columnCount(); ++c)
      if (t->records()->index(r, c).data().toString().endsWith(ELLIPSIS)) return false;
  return true;
}

// The tabs of the Financial Reports on show (not those of an earlier visit still being deleted).
QWidget* financial_tabs(app::App& w) {
  for (auto* x : w.content_area()->findChildren<QWidget*>("financialTabs"))
    if (shown_in(w, x)) return x;
  return nullptr;
}

// Financial Reports reads each tab on its own: the hidden tabs' tables count too.
std::function<bool()> all_tabs_in(app::App& w) {
  return [&w] {
    QWidget* shown = financial_tabs(w);
    if (!shown) return false;
    for (auto* t : shown->findChildren<app::RecordTable*>())
      if (t->row_count() == 0 && t->empty_text().endsWith(ELLIPSIS)) return false;
    return true;
  };
}

// What shows that a screen has its last figure where no placeholder stands for it meanwhile.
std::function<bool()> filled(app::App& w, const QString& screen) {
  auto named = [&w](const char* name, std::function<bool(QWidget*)> full) -> std::function<bool()> {
    return [&w, name, full] {
      for (auto* x : w.content_area()->findChildren<QWidget*>(name))
        if (shown_in(w, x) && full(x)) return true;
      return false;
    };
  };
  if (screen == "Patient Statements")
    return named("summaryLine", [](QWidget* x) { return !static_cast<QLabel*>(x)->text().isEmpty(); });
  if (screen == "Daily Closing") return named("closingTable", every_figure_in);
  if (screen == "Financial Reports") return all_tabs_in(w);
  if (screen == "New Invoice")
    return named("invoicePatient", [](QWidget* x) { return !static_cast<QComboBox*>(x)->currentText().isEmpty(); });
  return [] { return true; };
}

// From the start of an action, in ms; -1: not reached.
struct Timing {
  double held = -1, shown = -1, first = -1, complete = -1, stall = -1;
};

// Does `act` as the user does, then keeps the event loop going for at least `settle_ms` and
// until the screen is complete (and 300 ms more, for what the last figure brings), for
// `limit_ms` at the most, with the loop watched all along.
Timing watch_action(app::App& w, bench::LoopWatch& watch, const std::function<void()>& act,
                    const std::function<bool()>& done, int settle_ms, int limit_ms = 120000) {
  Timing t;
  QEventLoop loop;
  auto look = [&](double at) {
    if (t.first < 0 && has_rows(w)) t.first = at;
    if (t.complete < 0 && !waiting(w) && done()) t.complete = at;
  };
  Instant start = std::chrono::steady_clock::now();
  watch.start(start, [&] {
    double at = ms_since(start);
    look(at);
    if (at >= limit_ms || (at >= settle_ms && t.complete >= 0 && at >= t.complete + 300)) loop.quit();
  });
  act();
  t.held = ms_since(start);
  // The screen's widgets are shown by calls queued when they were laid out; then painted.
  QCoreApplication::processEvents();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
  w.repaint();
  t.shown = ms_since(start);
  look(t.shown);
  loop.exec();
  t.stall = watch.stop();
  return t;
}

std::string ms_text(double ms) {
  if (ms < 0) return "-";
  char b[32];
  std::snprintf(b, sizeof b, ms >= 10000 ? "%.1f s" : "%.1f ms", ms >= 10000 ? ms / 1000 : ms);
  return b;
}

// Financial Reports section by section, and Daily Closing for three days (today, the first of
// this month, the first day of the file), from the click: when each part's figures were in, and
// the longest stall meanwhile. Medians of `runs`.
void sections_in_turn(app::App& w, bench::LoopWatch& watch, int runs) {
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? -1.0 : v[v.size() / 2];
  };
  // Watches the loop from `act` until every one of `parts` is true (or 60 s), noting when each
  // first was.
  auto timed = [&](const std::function<void()>& act, const std::vector<std::function<bool()>>& parts) {
    std::vector<double> at(parts.size(), -1);
    QEventLoop loop;
    Instant start = std::chrono::steady_clock::now();
    auto look = [&] {
      bool all = true;
      for (size_t k = 0; k < parts.size(); ++k) {
        if (at[k] < 0 && parts[k]()) at[k] = ms_since(start);
        all = all && at[k] >= 0;
      }
      if (all || ms_since(start) > 60000) loop.quit();
    };
    watch.start(start, look);
    act();
    look();
    if (std::any_of(at.begin(), at.end(), [](double a) { return a < 0; })) loop.exec();
    at.push_back(watch.stop());
    return at;
  };

  std::printf("\n| %-44s | %10s | %10s |\n", "section (median of runs)", "in at", "stall");
  std::printf("|%s|%s|%s|\n", std::string(46, '-').c_str(), std::string(12, '-').c_str(), std::string(12, '-').c_str());
  {
    const char* tabs[] = {"Test-wise Sales", "Payment Methods", "Referring Doctors"};
    std::vector<std::vector<double>> got(4);
    for (int r = 0; r < runs; ++r) {
      std::vector<std::function<bool()>> parts;
      for (const char* tab : tabs)
        parts.push_back([&w, tab] {
          QWidget* shown = financial_tabs(w);
          auto* t = shown ? shown->findChild<app::RecordTable*>(tab) : nullptr;
          return t && t->row_count() > 0;
        });
      auto at = timed([&] { w.nav_button("Financial Reports")->click(); }, parts);
      for (size_t k = 0; k < at.size(); ++k) got[k].push_back(at[k]);
    }
    for (size_t k = 0; k < 3; ++k)
      std::printf("| Financial Reports: %-25s | %10s | %10s |\n", tabs[k], ms_text(median(got[k])).c_str(),
                  k == 2 ? ms_text(median(got[3])).c_str() : "");
  }
  for (const char* day : {"2026-12-31", "2026-12-01", "2017-01-01"}) {
    std::vector<std::vector<double>> got(3);
    for (int r = 0; r < runs; ++r) {
      w.nav_button("Daily Closing")->click();
      QEventLoop settle;
      QTimer::singleShot(1500, &settle, &QEventLoop::quit);
      settle.exec();
      QLineEdit* field = w.content_area()->findChild<QLineEdit*>("closingDate");
      QAbstractButton* generate = shown_button(w, "Generate");
      QPointer<QWidget> before;
      for (auto* t : w.content_area()->findChildren<QWidget*>("closingTable"))
        if (shown_in(w, t)) before = t;
      if (!field || !generate) return;
      field->setText(day);
      auto sheet = [&w, before]() -> app::RecordTable* {
        for (auto* t : w.content_area()->findChildren<app::RecordTable*>("closingTable"))
          if (t != before.data() && shown_in(w, t) && t->row_count() > 0) return t;
        return nullptr;
      };
      auto at = timed([generate] { generate->click(); }, {[sheet] { return sheet() != nullptr; },
                                                          [sheet] {
                                                            auto* t = sheet();
                                                            return t && every_figure_in(t);
                                                          }});
      for (size_t k = 0; k < at.size(); ++k) got[k].push_back(at[k]);
    }
    std::printf("| Daily Closing %s: the day's figures      | %10s | %10s |\n", day, ms_text(median(got[0])).c_str(),
                "");
    std::printf("| Daily Closing %s: openings and closings  | %10s | %10s |\n", day, ms_text(median(got[1])).c_str(),
                ms_text(median(got[2])).c_str());
  }
  std::fflush(stdout);
}

// The charts: from the click on the screen's navigation entry (or on Refresh) until its chart is
// painted with its figures, the longest stall of the window from the click until 300 ms after
// that, and what one paint of the chart costs (rendered 20 times at its size on screen).
// Medians of `runs`.
class ChartPainted final : public QObject {
 public:
  QString name;
  Instant start{};
  double at = -1;
  bool eventFilter(QObject* o, QEvent* e) override {
    if (e->type() != QEvent::Paint || at >= 0) return false;
    auto* chart = qobject_cast<app::BarChart*>(o);
    if (chart && chart->objectName() == name && chart->has_figures()) at = ms_since(start);
    return false;
  }
};

void time_charts(app::App& w, bench::LoopWatch& watch, int runs) {
  struct Case {
    const char* screen;
    const char* chart;
    const char* from;  // a period typed and Refreshed after the screen is up; nullptr: none
  };
  const Case cases[] = {
      {"Financial Reports", "cashChart", nullptr},    {"Financial Reports", "cashChart", "2017-01-01"},
      {"Profit & Loss", "plChart", nullptr},          {"Profit & Loss", "plChart", "2017-01-01"},
      {"Receivables / Aging", "agingChart", nullptr}, {"Dashboard", "receivedTrend", nullptr}};
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? -1.0 : v[v.size() / 2];
  };
  ChartPainted seen;
  qApp->installEventFilter(&seen);
  std::printf("\n| %-44s | %12s | %12s | %10s | %10s | %6s |\n", "chart (median of runs)", "drawn at", "worst drawn",
              "stall", "one paint", "bars");
  std::printf("|%s|%s|%s|%s|%s|%s|\n", std::string(46, '-').c_str(), std::string(14, '-').c_str(),
              std::string(14, '-').c_str(), std::string(12, '-').c_str(), std::string(12, '-').c_str(),
              std::string(8, '-').c_str());
  for (const Case& c : cases) {
    std::vector<double> drawn, stalls, paints;
    int bars = 0;
    for (int r = 0; r < runs; ++r) {
      std::function<void()> act = [&] { w.nav_button(c.screen)->click(); };
      if (c.from) {
        w.nav_button(c.screen)->click();
        QEventLoop settle;
        QTimer::singleShot(1500, &settle, &QEventLoop::quit);
        settle.exec();
        QLineEdit* from = nullptr;
        for (auto* e : w.content_area()->findChildren<QLineEdit*>("periodFrom"))
          if (shown_in(w, e)) from = e;
        QAbstractButton* refresh = shown_button(w, "Refresh");
        if (!from || !refresh) break;
        from->setText(c.from);
        act = [refresh] { refresh->click(); };
      }
      seen.name = c.chart;
      seen.at = -1;
      QEventLoop loop;
      seen.start = std::chrono::steady_clock::now();
      watch.start(seen.start, [&] {
        const double now = ms_since(seen.start);
        if ((seen.at >= 0 && now > seen.at + 300) || now > 30000) loop.quit();
      });
      act();
      loop.exec();
      stalls.push_back(watch.stop());
      drawn.push_back(seen.at);
      app::BarChart* chart = nullptr;
      for (auto* x : w.content_area()->findChildren<app::BarChart*>(c.chart))
        if (shown_in(w, x)) chart = x;
      if (!chart) continue;
      bars = static_cast<int>(chart->labels().size());
      QPixmap into(chart->size());
      std::vector<double> each;
      for (int k = 0; k < 20; ++k) {
        Instant a = std::chrono::steady_clock::now();
        chart->render(&into);
        each.push_back(ms_since(a));
      }
      paints.push_back(median(each));
    }
    std::string what = std::string(c.screen) + (c.from ? std::string(": ") + c.from + " to today, Refresh" : "");
    char paint[32];
    std::snprintf(paint, sizeof paint, "%.2f ms", median(paints));
    const double worst = drawn.empty() ? -1 : *std::max_element(drawn.begin(), drawn.end());
    std::printf("| %-44s | %12s | %12s | %10s | %10s | %6d |\n", what.c_str(), ms_text(median(drawn)).c_str(),
                ms_text(worst).c_str(), ms_text(median(stalls)).c_str(), paint, bars);
    std::fflush(stdout);
  }
  qApp->removeEventFilter(&seen);
}

// A search typed into a list's field and Enter pressed, on the screen opened afresh: from the
// press until the first rows are painted (the search reads its first page on the GUI thread), and
// the longest stall until the list has settled. Medians of three. A term without matches counts
// the press until the list is shown empty.
void time_searches(app::App& window, bench::LoopWatch& watch) {
  struct List {
    const char* screen;
    const char* field;
  };
  const List lists[] = {{"Invoices & Payments", "invoiceSearchText"}, {"Reports / Delivery", "reportTerm"}};
  const char* terms[] = {"2024", "2019", "2022", "Hamza Butt", "MR-077777", "Doppler Renal", "ab", "qzxw"};
  std::printf("\n| %-44s | %12s | %12s | %10s |\n", "search (medians of 3)", "first rows", "stall", "rows held");
  std::printf("|%s|%s|%s|%s|\n", std::string(46, '-').c_str(), std::string(14, '-').c_str(),
              std::string(14, '-').c_str(), std::string(12, '-').c_str());
  for (const List& l : lists) {
    for (const char* term : terms) {
      std::vector<double> first, stall;
      int held = 0;
      for (int k = 0; k < 3; ++k) {
        window.nav_button(l.screen)->click();
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QLineEdit* field = nullptr;
        for (auto* e : window.content_area()->findChildren<QLineEdit*>(l.field))
          if (shown_in(window, e)) field = e;
        if (!field) break;
        field->setText(term);
        Timing t = watch_action(
            window, watch, [field] { emit field->returnPressed(); }, [] { return true; }, 300, 5000);
        // Without matches the list is there, empty, once the press has been handled.
        app::RecordTable* table = shown_table(window);
        held = table ? table->row_count() : 0;
        first.push_back(t.first >= 0 ? t.first : t.shown);
        stall.push_back(t.stall);
      }
      if (first.empty()) continue;
      std::sort(first.begin(), first.end());
      std::sort(stall.begin(), stall.end());
      std::string what = std::string(l.screen) + ": \"" + term + "\"";
      std::printf("| %-44s | %12s | %12s | %10d |\n", what.c_str(), ms_text(first[first.size() / 2]).c_str(),
                  ms_text(stall[stall.size() / 2]).c_str(), held);
      std::fflush(stdout);
    }
  }
}

// One row of the backup table: the click, how long it held the window (a backup or restore
// click lasts until its outcome box, the window answering meanwhile), the longest stall of the
// event loop, and the box that came.
void print_backup_row(const char* what, const Timing& t, const ExportingPrompter& prompter) {
  std::printf("| %-44s | %10s | %10s | %-18s |\n", what, ms_text(t.held).c_str(), ms_text(t.stall).c_str(),
              qPrintable(prompter.told_title.isEmpty() ? QString("(none)") : prompter.told_title));
  std::fflush(stdout);
}

// "Create Full Backup Now" on the Backup screen; gives back today's backup file.
fs::path backup_row(app::App& w, bench::LoopWatch& watch, ExportingPrompter& prompter, const fs::path& backups_dir) {
  w.nav_button("Backup")->click();
  QCoreApplication::processEvents();
  QAbstractButton* button = shown_button(w, "Create Full Backup Now");
  if (!button) return {};
  prompter.told_title.clear();
  Timing t = watch_action(
      w, watch, [button] { button->click(); }, [] { return true; }, 0, 600000);
  print_backup_row("Backup: \"Create Full Backup Now\"", t, prompter);
  return backups_dir / "TAVRO_Kelvane_Backup_2026-12-31.json";
}

// "Recover / Restore Backup" of `file` (today's own, which the safety backup replaces).
void restore_row(app::App& w, bench::LoopWatch& watch, ExportingPrompter& prompter, const fs::path& file) {
  w.nav_button("Backup")->click();
  QCoreApplication::processEvents();
  QAbstractButton* button = shown_button(w, "Recover / Restore Backup");
  if (!button || file.empty() || !fs::exists(file)) return;
  prompter.told_title.clear();
  prompter.restore_from = QString::fromStdString(file.string());
  Timing t = watch_action(
      w, watch, [button] { button->click(); }, [] { return true; }, 0, 600000);
  prompter.restore_from.reset();
  print_backup_row("Restore: \"Recover / Restore Backup\", today's", t, prompter);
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
  std::printf("first start (prepares the file): %s\n", ms_text(ms_since(t0)).c_str());
  {
    Database settings(folder.paths.db_path, clock, folder.secrets, folder.paths.backups_dir);
    settings.set_setting("auto_backup_enabled", "0");
  }
  t0 = std::chrono::steady_clock::now();
  app::App window(ctx);
  window.show();
  QCoreApplication::processEvents();
  std::printf("later start: %s; memory %ld MB\n\n", ms_text(ms_since(t0)).c_str(), status_kb("VmRSS:") / 1024);
  std::fflush(stdout);

  bench::LoopWatch watch(10);
  if (!qEnvironmentVariableIsEmpty("KELVANE_BENCH_CHARTS_ONLY")) {
    time_charts(window, watch, 3);
    return 0;
  }
  if (!qEnvironmentVariableIsEmpty("KELVANE_BENCH_SEARCHES_ONLY")) {
    time_searches(window, watch);
    return 0;
  }

  // The anchors run on a connection of their own to the same file.
  Database raw(folder.paths.db_path, clock, folder.secrets, folder.paths.backups_dir);
  auto anchor_ms = [&](const Screen& s) {
    if (s.anchor.empty()) return -1.0;
    auto a = std::chrono::steady_clock::now();
    for (const char* sql : s.anchor) raw.q(sql);
    return ms_since(a);
  };

  auto open = [&](const QString& label) {
    return watch_action(
        window, watch, [&] { window.nav_button(label)->click(); }, filled(window, label), 0);
  };
  std::printf("| %-24s | %10s | %10s | %10s | %10s | %10s | %10s | %6s | %6s |\n", "screen", "click held", "shown",
              "first rows", "complete", "stall", "raw query", "ratio", "memory");
  std::printf("|%s|%s|%s|%s|%s|%s|%s|%s|%s|\n", std::string(26, '-').c_str(), std::string(12, '-').c_str(),
              std::string(12, '-').c_str(), std::string(12, '-').c_str(), std::string(12, '-').c_str(),
              std::string(12, '-').c_str(), std::string(12, '-').c_str(), std::string(8, '-').c_str(),
              std::string(8, '-').c_str());
  std::fflush(stdout);
  // The screens first, the anchors after them: the memory figures are the window's own.
  struct Seen {
    const Screen* screen;
    Timing t;
    long rss_kb;
  };
  std::vector<Seen> seen;
  for (const Screen& s : SCREENS) {
    if (!window.nav_button(s.label)) {
      std::printf("| %-24s | no such navigation entry\n", s.label);
      continue;
    }
    Timing t = watch_action(
        window, watch, [&] { window.nav_button(s.label)->click(); }, filled(window, s.label), settle_ms);
    seen.push_back({&s, t, status_kb("VmRSS:")});
  }
  const long rss_after = status_kb("VmRSS:"), peak = status_kb("VmHWM:");
  double worst_stall = 0;
  for (const Seen& v : seen) {
    double anchor = anchor_ms(*v.screen);
    char ratio[32] = "-";
    if (v.t.first >= 0 && anchor > 0) std::snprintf(ratio, sizeof ratio, "%.3f", v.t.first / anchor);
    worst_stall = std::max(worst_stall, v.t.stall);
    std::printf("| %-24s | %10s | %10s | %10s | %10s | %10s | %10s | %6s | %3ld MB |\n", v.screen->label,
                ms_text(v.t.held).c_str(), ms_text(v.t.shown).c_str(), ms_text(v.t.first).c_str(),
                ms_text(v.t.complete).c_str(), ms_text(v.t.stall).c_str(), ms_text(anchor).c_str(), ratio,
                v.rss_kb / 1024);
    std::fflush(stdout);
  }
  for (const auto& [label, button] : window.navigation())
    if (std::none_of(SCREENS.begin(), SCREENS.end(), [&](const Screen& s) { return label == s.label; }))
      std::printf("| %-24s | not measured\n", qPrintable(label));
  std::printf(
      "\nlongest stall of any screen: %s; memory after every screen: %ld MB (peak %ld MB, before the anchors)\n",
      ms_text(worst_stall).c_str(), rss_after / 1024, peak / 1024);

  // The actions that read what grows with the data, each on the screen opened afresh.
  struct Action {
    const char* screen;
    const char* what;
    // Does the action; nullopt when its control is not on the screen.
    std::function<std::optional<Timing>()> run;
  };
  auto type_into_picker = [&](const char* name, const QString& text) -> std::optional<Timing> {
    QComboBox* box = nullptr;
    for (auto* c : window.content_area()->findChildren<QComboBox*>(name))
      if (shown_in(window, c)) box = c;
    if (!box || !box->lineEdit()) return std::nullopt;
    QString before = box->count() > 0 ? box->itemText(0) : QString();
    return watch_action(
        window, watch,
        [&] {
          box->lineEdit()->setFocus();
          box->lineEdit()->setText(text);
          emit box->lineEdit()->textEdited(text);
        },
        [&] { return box->count() > 0 && box->itemText(0) != before; }, 0, 30000);
  };
  auto always = [] { return true; };
  auto press = [&](const char* label) -> std::optional<Timing> {
    QAbstractButton* b = shown_button(window, label);
    if (!b) return std::nullopt;
    return watch_action(
        window, watch, [b] { b->click(); }, always, 0, 60000);
  };
  auto ten_years = [&]() -> std::optional<Timing> {
    QLineEdit* from = nullptr;
    for (auto* e : window.content_area()->findChildren<QLineEdit*>())
      if (shown_in(window, e) && e->text() == "2026-12-01") from = e;
    if (!from) return std::nullopt;
    from->setText("2016-01-01");
    return press("Refresh");
  };
  auto drag_to_middle = [&]() -> std::optional<Timing> {
    app::RecordTable* table = shown_table(window);
    if (!table) return std::nullopt;
    QScrollBar* bar = table->verticalScrollBar();
    return watch_action(
        window, watch, [bar] { bar->setValue(bar->maximum() / 2); }, always, 0, 60000);
  };
  const Action actions[] = {
      {"Patient Statements", "type \"khan\" into the patient picker",
       [&] { return type_into_picker("statementPatient", "khan"); }},
      {"Patient Statements", "type \"MR-0777\" into the patient picker",
       [&] { return type_into_picker("statementPatient", "MR-0777"); }},
      {"New Invoice", "type \"khan\" into the patient picker",
       [&] { return type_into_picker("invoicePatient", "khan"); }},
      {"New Invoice", "type \"MR-0777\" into the patient picker",
       [&] { return type_into_picker("invoicePatient", "MR-0777"); }},
      {"Profit & Loss", "\"Yearly\"", [&] { return press("Yearly"); }},
      {"Profit & Loss", "ten years: Refresh", ten_years},
      {"Cash & Bank Book", "ten years: Refresh", ten_years},
      {"Cash & Bank Book", "scroll bar dragged to the middle", drag_to_middle},
      {"Receivables / Aging", "scroll bar dragged to the middle", drag_to_middle},
  };
  std::printf("\n| %-58s | %10s | %10s | %10s |\n", "action (each screen opened afresh)", "held", "complete", "stall");
  std::printf("|%s|%s|%s|%s|\n", std::string(60, '-').c_str(), std::string(12, '-').c_str(),
              std::string(12, '-').c_str(), std::string(12, '-').c_str());
  for (const Action& a : actions) {
    std::string what = std::string(a.screen) + ": " + a.what;
    if (!window.nav_button(a.screen)) continue;
    open(a.screen);
    if (std::optional<Timing> t = a.run())
      std::printf("| %-58s | %10s | %10s | %10s |\n", what.c_str(), ms_text(t->held).c_str(),
                  ms_text(t->complete).c_str(), ms_text(t->stall).c_str());
    else
      std::printf("| %-58s | %10s | %10s | %10s |\n", what.c_str(), "n/a", "n/a", "n/a");
    std::fflush(stdout);
  }
  std::printf("\n");

  sections_in_turn(window, watch, 3);
  std::printf("\n");

  time_charts(window, watch, 3);
  std::printf("\n");

  time_searches(window, watch);

  // Export Invoice PDF through the window, from the click to "Export Complete", beside making
  // the same document alone.
  open("Invoices & Payments");
  app::RecordTable* invoices = shown_table(window);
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
      alone.push_back(ms_since(a));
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
      {"global search \"ultra\"", [&] { window.billing_screens().global_search("ultra"); }},
      {"Reports / Delivery", [&] { window.show_reports(); }},
      {"Reports / Delivery, \"mri\"",
       [&] {
         window.show_reports();
         search_for("reportTerm", "mri");
       }},
      {"Reports / Delivery, \"2024\"",
       [&] {
         window.show_reports();
         search_for("reportTerm", "2024");
       }},
      {"Expenses", [&] { window.show_expenses(); }},
  };
  // Each list is first looked at for two seconds, as a user reads its first rows, with the loop
  // watched meanwhile; then Ctrl+End.
  std::printf("\n| %-32s | %12s | %16s | %14s | %12s | %10s |\n", "Ctrl+End on", "opened in", "stall, 2 s after",
              "Ctrl+End held", "at last row", "rows");
  std::printf("|%s|%s|%s|%s|%s|%s|\n", std::string(34, '-').c_str(), std::string(14, '-').c_str(),
              std::string(18, '-').c_str(), std::string(16, '-').c_str(), std::string(14, '-').c_str(),
              std::string(12, '-').c_str());
  for (const auto& e : ends) {
    Instant a = std::chrono::steady_clock::now();
    e.open();
    QCoreApplication::processEvents();
    double opened = ms_since(a);
    watch.start(std::chrono::steady_clock::now());
    QEventLoop loop;
    QTimer::singleShot(2000, &loop, &QEventLoop::quit);
    loop.exec();
    double stall = watch.stop();
    app::RecordTable* t = shown_table(window);
    if (!t) continue;
    t->setFocus();
    Instant b = std::chrono::steady_clock::now();
    QKeyEvent key(QEvent::KeyPress, Qt::Key_End, Qt::ControlModifier);
    QApplication::sendEvent(t, &key);
    QCoreApplication::processEvents();
    double held = ms_since(b);
    for (Instant give_up = b + std::chrono::seconds(60);
         t->records()->counting_for_end() && std::chrono::steady_clock::now() < give_up;)
      QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    double end = ms_since(b);
    std::printf("| %-32s | %12s | %16s | %14s | %12s | %10d |\n", e.what, ms_text(opened).c_str(),
                ms_text(stall).c_str(), ms_text(held).c_str(), ms_text(end).c_str(), t->currentIndex().row() + 1);
  }

  // Backup and restore last: the restore replaces the file every row above read.
  std::printf("\n| %-44s | %10s | %10s | %-18s |\n", "backup and restore (click to its box)", "click held", "stall",
              "box");
  std::printf("|%s|%s|%s|%s|\n", std::string(46, '-').c_str(), std::string(12, '-').c_str(),
              std::string(12, '-').c_str(), std::string(20, '-').c_str());
  fs::path today = backup_row(window, watch, prompter, folder.paths.backups_dir);
  restore_row(window, watch, prompter, today);
  return 0;
}
