#include <gtest/gtest.h>

#include <QLabel>
#include <QProgressDialog>
#include <QPushButton>
#include <QTest>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "app/widgets/work_progress.h"
#include "core/error.h"
#include "support/fixtures.h"
#include "support/gui_harness.h"

using namespace kelvane;
using namespace kelvane::test;

namespace {

// A read that waits until it is let go, so that the test can act while it runs.
struct Gate {
  std::atomic<bool> open{false}, entered{false};
  void wait() {
    entered = true;
    while (!open) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
};

// A statement that runs until it is interrupted: SQLite's own counting, for minutes, holding its
// read of the file all the while.
const char* ENDLESS =
    "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n) "
    "SELECT COUNT(*) FROM n, (SELECT 1 FROM settings LIMIT 1)";

}  // namespace

// A result is shown only while it is still wanted: not after the screen was left, not when a
// later read of the same slot was started, and a read of another slot is not disturbed.
TEST(BackgroundReads, DeliversOnlyWhatIsStillWanted) {
  GuiHarness h;
  auto& app = h.app();
  struct Case {
    const char* what;
    std::function<void()> meanwhile;  // while the first read waits at its gate
    bool first_shown;
  } cases[] = {
      {"nothing happens", [] {}, true},
      {"the screen is left", [&] { app.show_services(); }, false},
      {"a later read of the same slot",
       [&] {
         app.read_later(
             "slot", [](Database&) { return 2; }, [](int) {});
       },
       false},
      {"a read of another slot",
       [&] {
         app.read_later(
             "other", [](Database&) { return 3; }, [](int) {});
       },
       true},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    app.show_patients();
    h.settle();
    Gate gate;
    bool shown = false;
    app.read_later(
        "slot",
        [&gate](Database& reader) {
          gate.wait();
          return reader.one("SELECT COUNT(*) FROM patients")->integer(0);
        },
        [&shown](std::int64_t) { shown = true; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return gate.entered.load(); }, 5000));
    c.meanwhile();
    gate.open = true;
    h.settle();
    EXPECT_EQ(shown, c.first_shown);
    EXPECT_TRUE(app.reads().idle());
  }
}

// The reader is a connection of its own: it sees what the desk has committed, and cannot write.
TEST(BackgroundReads, TheReaderSeesCommittedRowsAndCannotWrite) {
  GuiHarness h;
  make_patient(h.db(), "Ayesha");
  std::int64_t seen = -1;
  std::string refused;
  h.app().read_later(
      "check",
      [](Database& reader) {
        std::int64_t n = reader.one("SELECT COUNT(*) FROM patients")->integer(0);
        try {
          reader.execute("DELETE FROM patients");
        } catch (const std::exception& e) {
          return std::make_pair(n, std::string(e.what()));
        }
        return std::make_pair(n, std::string());
      },
      [&](std::pair<std::int64_t, std::string> r) {
        seen = r.first;
        refused = r.second;
      });
  h.settle();
  EXPECT_EQ(seen, 1);
  EXPECT_NE(refused.find("readonly"), std::string::npos) << refused;
  EXPECT_EQ(h.db().one("SELECT COUNT(*) FROM patients")->integer(0), 1);
}

// A read that fails shows its screen's error box, and the screen stays as it was and usable.
TEST(BackgroundReads, AFailedReadShowsItsBoxAndTheScreenStays) {
  GuiHarness h;
  auto p = make_patient(h.db());
  make_invoice(h.db(), {.patient_id = p, .with_reports = false});
  // The summaries cannot be read: a table they need is gone from the file.
  h.db().exec_script("ALTER TABLE invoice_items RENAME TO invoice_items_gone");
  h.app().navigate("Financial Reports", [&] { h.app().show_financial_reports(); });
  h.settle();
  ASSERT_EQ(h.prompter.boxes().size(), 1u);
  EXPECT_EQ(h.prompter.boxes()[0].kind, "error");
  EXPECT_TRUE(h.prompter.boxes()[0].text.contains("invoice_items")) << h.prompter.boxes()[0].text.toStdString();
  EXPECT_EQ(h.app().screen_title(), "Financial & Management Reports");
  h.prompter.forget();
  h.click("Export All to Excel");  // nothing was read: nothing to export, and no picker
  EXPECT_TRUE(h.prompter.boxes().empty());
  h.db().exec_script("ALTER TABLE invoice_items_gone RENAME TO invoice_items");
  h.app().navigate("Financial Reports", [&] { h.app().show_financial_reports(); });
  h.settle();
  EXPECT_TRUE(h.prompter.boxes().empty());
  auto* t = h.table("Test-wise Sales");
  ASSERT_TRUE(t);
  EXPECT_EQ(t->row_count(), 1);
}

// Closing the window, and replacing its database, stop a read where it stands: its statement is
// interrupted (it would run for minutes), the thread joined, and nothing of it is shown.
TEST(BackgroundReads, ClosingOrReplacingTheDatabaseStopsARunningRead) {
  for (bool close : {false, true}) {
    SCOPED_TRACE(close ? "close" : "replace");
    GuiHarness h;
    std::atomic<bool> started{false};
    bool shown = false;
    h.app().read_later(
        "endless",
        [&started](Database& reader) {
          started = true;
          return reader.one(ENDLESS)->integer(0);
        },
        [&shown](std::int64_t) { shown = true; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return started.load(); }, 5000));
    if (close)
      h.app().close();
    else
      h.app().replace_database([] {});
    h.settle();
    EXPECT_FALSE(shown);
    EXPECT_TRUE(h.prompter.boxes().empty());
    EXPECT_TRUE(h.app().reads().idle());
  }
}

// Work the user waits for shows the progress window once it lasts; Cancel there gives the work
// up and nothing of it is shown, while work left to finish is shown and takes its window along.
TEST(BackgroundReads, TheProgressWindowCancelsWhatItWaitsFor) {
  GuiHarness h;
  struct Restore {
    int was = app::WorkProgress::moment_ms;
    ~Restore() { app::WorkProgress::moment_ms = was; }
  } restore;
  app::WorkProgress::moment_ms = 0;
  for (bool cancel : {true, false}) {
    SCOPED_TRACE(cancel ? "cancelled" : "finished");
    Gate gate;
    bool shown = false;
    h.app().read_with_progress(
        "Writing the Report", "report",
        [&gate](Database&) {
          gate.wait();
          return 1;
        },
        [&shown](int) { shown = true; });
    QProgressDialog* window = nullptr;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
          window = h.app().findChild<QProgressDialog*>("readProgress");
          return window && window->isVisible();
        },
        5000));
    if (cancel) {
      auto* button = window->findChild<QPushButton*>();
      ASSERT_TRUE(button);
      button->click();
    }
    gate.open = true;
    h.settle();
    EXPECT_EQ(shown, !cancel);
    EXPECT_FALSE(h.app().findChild<QProgressDialog*>("readProgress"));
  }
}

// The desk writes while a long read runs beside it: under the rollback journal the commit would
// wait for the reader and give up as "database is locked".
TEST(BackgroundReads, TheDeskWritesWhileALongReadRuns) {
  GuiHarness h;
  std::atomic<bool> started{false};
  h.app().read_later(
      "endless",
      [&started](Database& reader) {
        started = true;
        return reader.one(ENDLESS)->integer(0);
      },
      [](std::int64_t) {});
  ASSERT_TRUE(QTest::qWaitFor([&] { return started.load(); }, 5000));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // well inside its statement
  EXPECT_NO_THROW(make_patient(h.db(), "Written Meanwhile"));
  EXPECT_EQ(h.db().one("SELECT COUNT(*) FROM patients")->integer(0), 1);
  h.app().show_services();  // leaving the screen gives the read up
  h.settle();
  EXPECT_TRUE(h.app().reads().idle());
}
