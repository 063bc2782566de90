// Every screen of the navigation opened on a centre's file as a user opens it (a click on its
// navigation button), with the window's own event-loop latency measured meanwhile: the longest
// time the GUI thread did not answer, the time until the screen was built and painted (with the
// rows that come at once), and the time until its last figure was in (no "…" placeholder left).
// Then a few actions that read what grows with the data: a patient typed into the pickers, the
// "Yearly" preset, a cash book of ten years, a drag of the scroll bar. Not a test: it prints a
// table.
//
// Usage: bench_screen_stalls FILE [SCREEN...]   FILE is copied into a data folder of the run and
// opened there (the program upgrades a file it opens); the SCREENs are navigation labels (all
// when none are given). bench_screen_stalls --prepare FILE upgrades FILE itself once, so that
// the runs time the screens rather than the first start.
#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/qt_spooler.h"
#include "app/widgets/record_table.h"
#include "bench_app_support.h"

using namespace kelvane;
namespace fs = std::filesystem;

namespace {

const QString ELLIPSIS = QString::fromUtf8("\xE2\x80\xA6");

// The longest gap between two beats of a 5 ms timer while it runs.
class StallMeter {
 public:
  StallMeter() {
    beat_.setInterval(5);
    QObject::connect(&beat_, &QTimer::timeout, [this] {
      qint64 now = clock_.nsecsElapsed();
      longest_ = std::max(longest_, now - last_);
      last_ = now;
    });
  }
  void start() {
    longest_ = 0;
    clock_.start();
    last_ = 0;
    beat_.start();
  }
  double stop_ms() {
    beat_.stop();
    return static_cast<double>(std::max(longest_, clock_.nsecsElapsed() - last_)) / 1e6;
  }

 private:
  QTimer beat_;
  QElapsedTimer clock_;
  qint64 last_ = 0, longest_ = 0;
};

bool visible_in(app::App& w, QWidget* x) { return x->isVisibleTo(w.content_area()); }

// Something on the screen still waits for its figure.
bool waiting(app::App& w) {
  for (auto* l : w.content_area()->findChildren<QLabel*>())
    if (visible_in(w, l) && l->text().endsWith(ELLIPSIS)) return true;
  for (auto* t : w.content_area()->findChildren<app::RecordTable*>())
    if (visible_in(w, t) && t->row_count() == 0 && t->empty_text().endsWith(ELLIPSIS)) return true;
  return false;
}

struct Timing {
  bool present = true;                          // false: the control is not on this screen
  double stall = 0, first = -1, complete = -1;  // -1: not reached
  // How long the action's own call kept the GUI thread: work that runs events of its own
  // meanwhile (a progress window) keeps the timers beating but takes no input for that long.
  double held = 0;
};

// Runs `act` from the event loop and keeps the loop going until the screen is complete (and
// `done` says so), measuring meanwhile.
Timing measure(app::App& w, const std::function<void()>& act, const std::function<bool()>& done, double limit_s) {
  StallMeter meter;
  Timing t;
  QElapsedTimer since;
  meter.start();
  since.start();
  bool acted = false;
  QTimer::singleShot(0, [&] {
    QElapsedTimer held;
    held.start();
    act();
    t.held = static_cast<double>(held.nsecsElapsed()) / 1e6;
    acted = true;
  });
  double settled_at = -1;
  while (since.elapsed() < limit_s * 1000) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    double now = static_cast<double>(since.nsecsElapsed()) / 1e6;
    if (t.first < 0 && acted) {
      // The screen's widgets are shown by calls queued when they were laid out; then painted.
      QCoreApplication::processEvents();
      QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
      w.repaint();
      t.first = now = static_cast<double>(since.nsecsElapsed()) / 1e6;
    }
    if (t.complete < 0 && t.first >= 0 && !waiting(w) && done()) t.complete = now;
    if (t.complete >= 0) {
      if (settled_at < 0) settled_at = now;
      if (now - settled_at > 300) break;  // a little longer, for what the last figure brings
    }
  }
  t.stall = meter.stop_ms();
  return t;
}

void print_row(const std::string& what, const Timing& t) {
  auto ms = [&t](double v) {
    char b[32];
    if (!t.present)
      std::snprintf(b, sizeof b, "n/a");
    else if (v < 0)
      std::snprintf(b, sizeof b, "-");
    else
      std::snprintf(b, sizeof b, "%.0f ms", v);
    return std::string(b);
  };
  std::printf("| %-44s | %10s | %10s | %10s |\n", what.c_str(), ms(t.stall).c_str(), ms(t.first).c_str(),
              ms(t.complete).c_str());
  std::fflush(stdout);
}

QAbstractButton* button(app::App& w, const QString& label) {
  for (auto* b : w.content_area()->findChildren<QAbstractButton*>())
    if (visible_in(w, b) && b->text().contains(label)) return b;
  return nullptr;
}

// Types into a picker's field as the user does and waits for its matches.
Timing type_into_picker(app::App& w, const char* name, const QString& text) {
  QComboBox* box = nullptr;
  for (auto* c : w.content_area()->findChildren<QComboBox*>(name))
    if (visible_in(w, c)) box = c;
  if (!box || !box->lineEdit()) return {false};
  QString before = box->count() > 0 ? box->itemText(0) : QString();
  return measure(
      w,
      [&] {
        box->lineEdit()->setFocus();
        box->lineEdit()->setText(text);
        emit box->lineEdit()->textEdited(text);
      },
      [&] { return box->count() > 0 && box->itemText(0) != before; }, 30);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s FILE [SCREEN...]\n", argv[0]);
    return 2;
  }
  if (std::string(argv[1]) == "--prepare" && argc == 3) {
    bench::BenchFolder scratch("kelvane-bench-prepare", nullptr, KELVANE_SOURCE_DIR);
    FixedClock clock("2026-12-31T18:00:00");
    Database db(argv[2], clock, scratch.secrets, scratch.paths.backups_dir);
    db.set_setting("auto_backup_enabled", "0");
    return 0;
  }
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  int qargc = 1;
  QApplication qapp(qargc, argv);
  bench::BenchFolder folder("kelvane-bench-stalls", nullptr, KELVANE_SOURCE_DIR);
  fs::copy_file(argv[1], folder.paths.db_path, fs::copy_options::overwrite_existing);
  FixedClock clock("2026-12-31T18:00:00");
  bench::SilentPrompter prompter;
  bench::NoDesktop desktop;
  app::QtSpooler spooler;
  app::AppContext ctx{folder.paths, clock, folder.secrets, prompter, desktop, spooler};
  ctx.background_tasks = false;  // no backups or update checks while measuring
  auto window = std::make_unique<app::App>(ctx);
  window->show();
  QCoreApplication::processEvents();
  app::App& w = *window;

  std::vector<QString> wanted;
  for (int k = 2; k < argc; ++k) wanted.push_back(QString::fromUtf8(argv[k]));
  std::printf("| %-44s | %10s | %10s | %10s |\n", "screen / action", "stall", "shown", "complete");
  std::printf("|%s|%s|%s|%s|\n", std::string(46, '-').c_str(), std::string(12, '-').c_str(),
              std::string(12, '-').c_str(), std::string(12, '-').c_str());
  auto always = [] { return true; };
  for (const auto& [label, nav] : w.navigation()) {
    if (!wanted.empty() && std::find(wanted.begin(), wanted.end(), label) == wanted.end()) continue;
    if (label == "Universal Support") continue;  // no data to read
    if (label == "Backup") {
      // The backups of the whole file: the one due at 15:00, as the minute's check starts it,
      // and the screen's own button, which shows its progress window until the box.
      print_row("open Backup", measure(
                                   w, [nav] { nav->click(); }, always, 60));
      w.db().set_setting("auto_backup_enabled", "1");
      w.db().set_setting("auto_backup_1500_date", "");
      Timing automatic = measure(
          w, [&w] { w.auto_backup(); }, [&w] { return w.db().setting("auto_backup_1500_date") == "2026-12-31"; }, 600);
      print_row("  automatic backup (15:00 slot)", automatic);
      std::printf("|   its call held the GUI thread (no input) for %.0f ms\n", automatic.held);
      w.db().set_setting("auto_backup_enabled", "0");
      prompter.boxes_seen = 0;
      if (auto* now = button(w, "Create Full Backup Now")) {
        Timing manual = measure(
            w, [now] { now->click(); }, [&prompter] { return prompter.boxes_seen > 0; }, 600);
        print_row("  \"Create Full Backup Now\"", manual);
        std::printf("|   its click held the GUI thread for %.0f ms (under its progress window)\n", manual.held);
      }
      continue;
    }
    QPushButton* b = nav;
    // What shows that a screen has its figures, where no placeholder stands for them meanwhile.
    std::function<bool()> done = always;
    auto shown_with = [&w](const char* name, const std::function<bool(QWidget*)>& filled) {
      return [&w, name, filled] {
        for (auto* x : w.content_area()->findChildren<QWidget*>(name))
          if (visible_in(w, x) && filled(x)) return true;
        return false;
      };
    };
    if (label == "Patient Statements")
      done = shown_with("summaryLine", [](QWidget* x) { return !static_cast<QLabel*>(x)->text().isEmpty(); });
    if (label == "Daily Closing") done = shown_with("closingTable", [](QWidget*) { return true; });
    if (label == "New Invoice")
      done =
          shown_with("invoicePatient", [](QWidget* x) { return !static_cast<QComboBox*>(x)->currentText().isEmpty(); });
    print_row("open " + label.toStdString(), measure(
                                                 w, [b] { b->click(); }, done, 120));

    if (label == "Patient Statements" || label == "New Invoice") {
      const char* picker = label == "New Invoice" ? "invoicePatient" : "statementPatient";
      print_row("  type \"khan\" into the patient picker", type_into_picker(w, picker, "khan"));
      print_row("  type \"MR-0777\" into the patient picker", type_into_picker(w, picker, "MR-0777"));
    }
    if (label == "Profit & Loss") {
      if (auto* yearly = button(w, "Yearly"))
        print_row("  \"Yearly\"", measure(
                                      w, [yearly] { yearly->click(); }, always, 60));
    }
    if (label == "Profit & Loss" || label == "Cash & Bank Book") {
      QLineEdit* from = nullptr;
      for (auto* e : w.content_area()->findChildren<QLineEdit*>())
        if (visible_in(w, e) && e->text() == "2026-12-01") from = e;
      auto* refresh = button(w, "Refresh");
      if (from && refresh) {
        from->setText("2016-01-01");
        print_row("  ten years: Refresh", measure(
                                              w, [refresh] { refresh->click(); }, always, 60));
      }
    }
    if (label == "Cash & Bank Book" || label == "Receivables / Aging") {
      // The scroll bar dragged to the middle of the list, once the list knows its length.
      app::RecordTable* table = nullptr;
      for (auto* t : w.content_area()->findChildren<app::RecordTable*>())
        if (visible_in(w, t)) table = t;
      if (table) {
        QScrollBar* bar = table->verticalScrollBar();
        print_row("  scroll bar dragged to the middle",
                  measure(
                      w, [bar] { bar->setValue(bar->maximum() / 2); }, always, 60));
      }
    }
  }
  window.reset();
  return 0;
}
