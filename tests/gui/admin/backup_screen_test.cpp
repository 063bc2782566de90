#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QEventLoop>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <filesystem>

#include "app/admin/admin_screens.h"
#include "app/widgets/work_progress.h"
#include "backup/auto_backup.h"
#include "backup/restore.h"
#include "core/error.h"
#include "support/audit_log.h"
#include "support/backup_support.h"
#include "support/fixtures.h"
#include "support/gui_harness.h"

using namespace kelvane;
using kelvane::test::GuiHarness;
namespace fs = std::filesystem;

namespace {

QString today_file(GuiHarness& h) {
  return QString::fromStdString((h.paths.backups_dir / "TAVRO_Kelvane_Backup_2026-03-14.json").string());
}

template <class W>
W* find(GuiHarness& h, const char* name) {
  return h.app().content_area()->findChild<W*>(name);
}

// The automatic backups run on the window's backup thread: their outcome comes by the event loop.
void finish_backups(GuiHarness& h) {
  ASSERT_TRUE(QTest::qWaitFor([&] { return !h.app().backup_running(); }, 60000));
  h.settle();
}

void open_backup_screen(GuiHarness& h) {
  QTest::mouseClick(h.app().nav_button("Backup"), Qt::LeftButton);
  h.settle();
}

}  // namespace

TEST(BackupScreen, SettingsAndManualBackup) {
  GuiHarness h;
  open_backup_screen(h);
  EXPECT_EQ(h.app().screen_title(), "Backup & Restore");
  auto* dir = find<QLineEdit>(h, "backupDir");
  ASSERT_TRUE(dir);
  EXPECT_EQ(dir->text().toStdString(), h.paths.backups_dir.string());
  auto* band = find<QLabel>(h, "restoreWarning");
  ASSERT_TRUE(band);
  EXPECT_TRUE(band->styleSheet().contains("#fff6df"));

  // Each click on a box is saved at once.
  auto* automatic = find<QCheckBox>(h, "autoBackup");
  ASSERT_TRUE(automatic && automatic->isChecked());
  automatic->click();
  EXPECT_EQ(h.db().setting("auto_backup_enabled"), "0");
  find<QCheckBox>(h, "googleBackup")->click();
  EXPECT_EQ(h.db().setting("google_backup_enabled"), "1");
  find<QCheckBox>(h, "googleBackup")->click();

  // A click the database refuses is shown as failed, and the box goes back to what is stored.
  h.db().exec_script("CREATE TRIGGER refuse BEFORE INSERT ON settings BEGIN SELECT RAISE(ABORT, 'disk full'); END");
  automatic->click();
  ASSERT_EQ(h.prompter.boxes().size(), 1u);
  EXPECT_EQ(h.prompter.boxes()[0].kind, "error");
  EXPECT_FALSE(automatic->isChecked());
  EXPECT_EQ(h.db().setting("auto_backup_enabled"), "0");
  h.db().exec_script("DROP TRIGGER refuse");
  h.prompter.forget();

  // The entry's text is saved as typed when the backup is made.
  fs::path other = h.dir.path() / "elsewhere";
  dir->setText(QString::fromStdString(other.string()));
  h.click("Create Full Backup Now");
  EXPECT_EQ(h.db().setting("backup_dir"), other.string());
  ASSERT_EQ(h.prompter.boxes().size(), 1u);
  EXPECT_EQ(h.prompter.boxes()[0].title, "Backup Complete");
  QString path = QString::fromStdString((other / "TAVRO_Kelvane_Backup_2026-03-14.json").string());
  EXPECT_EQ(h.prompter.boxes()[0].text, "The complete backup has been saved:\n" + path);
  EXPECT_TRUE(fs::exists(path.toStdString()));
  // A click that changes nothing writes nothing: it needs no write of the settings.
  h.db().exec_script("CREATE TRIGGER refuse BEFORE INSERT ON settings BEGIN SELECT RAISE(ABORT, 'disk full'); END");
  h.prompter.forget();
  h.click("Create Full Backup Now");
  ASSERT_EQ(h.prompter.boxes().size(), 1u);
  EXPECT_EQ(h.prompter.boxes()[0].title, "Backup Complete");
  h.db().exec_script("DROP TRIGGER refuse");

  // A folder that cannot be made: the failure is shown, and no completion box.
  test::write_file(h.dir.path() / "plain-file", "x");
  dir->setText(QString::fromStdString((h.dir.path() / "plain-file" / "sub").string()));
  h.prompter.forget();
  h.click("Create Full Backup Now");
  ASSERT_EQ(h.prompter.boxes().size(), 1u);
  EXPECT_EQ(h.prompter.boxes()[0].kind, "error");
  EXPECT_TRUE(h.prompter.boxes()[0].text.contains("Cannot create the backup folder"));

  // Browse saves the folder chosen at once.
  h.prompter.folder(QString::fromStdString(other.string()));
  h.click("Browse");
  EXPECT_EQ(dir->text().toStdString(), other.string());
  EXPECT_EQ(h.db().setting("backup_dir"), other.string());
}

TEST(BackupScreen, GoogleDriveFolderCopy) {
  GuiHarness h;
  h.app().backup();
  h.click("Backup to Google Drive Now");
  ASSERT_EQ(h.prompter.boxes().size(), 1u);
  EXPECT_EQ(h.prompter.boxes()[0].kind, "warning");
  EXPECT_EQ(h.prompter.boxes()[0].title, "Google Drive Folder Required");
  EXPECT_EQ(h.prompter.boxes()[0].text, "Choose a folder inside Google Drive first.");
  EXPECT_FALSE(fs::exists(today_file(h).toStdString()));

  fs::path drive = h.dir.path() / "My Drive" / "Kelvane";
  h.prompter.folder(QString::fromStdString(drive.string()));
  h.click("Choose Google Drive Folder");
  EXPECT_EQ(h.prompter.last_initial, QDir::homePath());
  EXPECT_EQ(h.db().setting("google_backup_dir"), drive.string());
  EXPECT_EQ(find<QLineEdit>(h, "googleDir")->text().toStdString(), drive.string());

  // The folder has gone: the local file is written, the copy refused.
  h.prompter.forget();
  h.click("Backup to Google Drive Now");
  ASSERT_EQ(h.prompter.boxes().size(), 1u);
  EXPECT_EQ(h.prompter.boxes()[0].text,
            "The selected Google Drive folder is unavailable. Open Google Drive for Desktop and select the folder "
            "again.");
  EXPECT_TRUE(fs::exists(today_file(h).toStdString()));

  fs::create_directories(drive);
  h.prompter.forget();
  h.click("Backup to Google Drive Now");
  ASSERT_EQ(h.prompter.boxes().size(), 1u);
  EXPECT_EQ(h.prompter.boxes()[0].title, "Google Drive Backup Complete");
  fs::path copy = drive / "TAVRO_Kelvane_Backup_2026-03-14.json";
  EXPECT_EQ(h.prompter.boxes()[0].text,
            "The backup has been copied to Google Drive:\n" + QString::fromStdString(copy.string()));
  EXPECT_EQ(test::read_file(copy), test::read_file(today_file(h).toStdString()));

  // "Restore from Google Drive" opens the picker there.
  h.prompter.file(std::nullopt);
  h.click("Restore from Google Drive");
  EXPECT_EQ(h.prompter.last_initial.toStdString(), drive.string());
}

TEST(BackupScreen, RestoreReplacesTheDataAndReopensTheDatabase) {
  GuiHarness h;
  test::make_patient(h.db(), "In The Backup");
  test::write_file(h.paths.reports_dir / "r.pdf", "%PDF report");
  h.app().navigate("Backup", [&] { h.app().backup(); });
  h.click("Create Full Backup Now");
  QString file = today_file(h);
  test::make_patient(h.db(), "Added Later");
  test::write_file(h.paths.reports_dir / "r.pdf", "%PDF changed");
  Database* before = &h.db();

  // Cancelling the picker or the question changes nothing.
  h.prompter.file(std::nullopt);
  h.click("Recover / Restore Backup");
  h.prompter.file(file);
  h.prompter.no();
  h.click("Recover / Restore Backup");
  EXPECT_EQ(test::count(h.db(), "patients"), 2);

  h.prompter.forget();
  h.prompter.file(file);  // today's own file, which the safety backup replaces
  h.prompter.yes();
  h.click("Recover / Restore Backup");
  EXPECT_TRUE(h.prompter.unexpected.empty());
  ASSERT_FALSE(h.prompter.boxes().empty());
  EXPECT_EQ(h.prompter.boxes().back().title, "Restore Complete");
  EXPECT_EQ(h.prompter.boxes().back().text,
            "The backup has been restored and the recovered data is now loaded. The software will remain open.");
  EXPECT_NE(&h.db(), before);
  EXPECT_EQ(test::count(h.db(), "patients"), 1);
  EXPECT_EQ(test::read_file(h.paths.reports_dir / "r.pdf"), "%PDF report");
  EXPECT_EQ(h.app().screen_title(), "Dashboard");
  EXPECT_EQ(h.app().highlighted(), "Backup");
  // Today's file is now the safety backup: the state before the restore.
  test::TempDir other;
  backup::RestoreJob safety(file.toStdString(), other.path());
  safety.set_aside();
  safety.unpack({});
  FixedClock clock("2026-03-14T10:00:00");
  Database before_restore(safety.staging_dir() / "radiology.db", clock, h.secrets, h.paths.backups_dir);
  EXPECT_EQ(test::count(before_restore, "patients"), 2);
}

// The 15:00 check fires while the confirmation waits for its answer: it must not replace the
// file the user has just chosen (today's), or the restore would bring back the present state.
TEST(BackupScreen, AutomaticBackupWaitsWhileARestoreIsBeingChosen) {
  GuiHarness h;
  test::make_patient(h.db(), "In The Backup");
  h.app().backup();
  h.click("Create Full Backup Now");
  test::make_patient(h.db(), "Added Later");
  h.clock.set("2026-03-14T15:00:00");
  h.prompter.forget();
  h.prompter.file(today_file(h));
  h.prompter.yes();
  h.prompter.while_asking = [&] { h.app().admin_screens().auto_backup(); };
  h.click("Recover / Restore Backup");
  ASSERT_FALSE(h.prompter.boxes().empty());
  EXPECT_EQ(h.prompter.boxes().back().title, "Restore Complete");
  EXPECT_EQ(test::count(h.db(), "patients"), 1);
  // The skipped slot is still due, and the next check makes it up.
  EXPECT_EQ(h.db().setting("auto_backup_1500_date"), "");
  h.app().admin_screens().auto_backup();
  finish_backups(h);
  EXPECT_EQ(h.db().setting("auto_backup_1500_date"), "2026-03-14");
}

TEST(BackupScreen, RestoreFailureShowsWhyAndKeepsTheDatabase) {
  GuiHarness h;
  test::make_patient(h.db(), "Still Here");
  fs::path junk = h.dir.path() / "junk.zip";
  test::write_file(junk, "this is no archive");
  h.app().backup();
  h.prompter.file(QString::fromStdString(junk.string()));
  h.prompter.yes();
  h.click("Recover / Restore Backup");
  ASSERT_EQ(h.prompter.boxes().size(), 1u);
  EXPECT_EQ(h.prompter.boxes()[0].title, "Restore Failed");
  EXPECT_TRUE(h.prompter.boxes()[0].text.contains("cannot be opened"));
  EXPECT_TRUE(fs::exists(today_file(h).toStdString()));  // the safety backup came first
  EXPECT_EQ(test::count(h.db(), "patients"), 1);
  EXPECT_EQ(h.app().screen_title(), "Backup & Restore");

  // A safety backup that cannot be written ends the restore before anything is extracted.
  QString good = today_file(h);
  test::write_file(h.dir.path() / "plain-file", "x");
  h.db().set_setting("backup_dir", (h.dir.path() / "plain-file" / "b").string());
  test::make_patient(h.db(), "Not In The Backup");
  h.prompter.forget();
  h.prompter.file(good);
  h.prompter.yes();
  h.click("Recover / Restore Backup");
  ASSERT_EQ(h.prompter.boxes().size(), 1u);
  EXPECT_EQ(h.prompter.boxes()[0].title, "Restore Failed");
  EXPECT_TRUE(h.prompter.boxes()[0].text.contains("Cannot create the backup folder"));
  EXPECT_EQ(test::count(h.db(), "patients"), 2);

  // A sound SQLite file that is not ours is refused before the live database is replaced: the
  // program goes on with its own data.
  h.db().set_setting("backup_dir", "");
  fs::path foreign = h.dir.path() / "foreign.zip";
  test::write_file(foreign, test::make_zip({{"radiology.db", test::foreign_database(h.dir.path())}}));
  h.prompter.forget();
  h.prompter.file(QString::fromStdString(foreign.string()));
  h.prompter.yes();
  h.click("Recover / Restore Backup");
  ASSERT_EQ(h.prompter.boxes().size(), 1u);
  EXPECT_EQ(h.prompter.boxes()[0].title, "Restore Failed");
  EXPECT_EQ(h.prompter.boxes()[0].text, "The backup does not contain a valid radiology database.");
  EXPECT_EQ(test::count(h.db(), "patients"), 2);
  h.app().show_dashboard();
  EXPECT_EQ(h.app().screen_title(), "Dashboard");
}

// A file of the backup that cannot be put in place stops the restore before the live database
// is replaced: "Restore Failed" is then the truth, and the program goes on with its own data.
TEST(BackupScreen, RestoreThatCannotPlaceAFileKeepsTheDatabase) {
  GuiHarness h;
  test::make_patient(h.db(), "In The Backup");
  test::write_file(h.paths.reports_dir / "r.pdf", "%PDF report");
  h.app().backup();
  h.click("Create Full Backup Now");
  fs::path chosen = h.dir.path() / "chosen.json";
  fs::copy_file(today_file(h).toStdString(), chosen);
  test::make_patient(h.db(), "Added Later");
  fs::remove(h.paths.reports_dir / "r.pdf");
  test::write_file(h.paths.reports_dir / "r.pdf" / "in-the-way", "x");  // a folder where the file goes
  h.prompter.forget();
  h.prompter.file(QString::fromStdString(chosen.string()));
  h.prompter.yes();
  h.click("Recover / Restore Backup");
  ASSERT_EQ(h.prompter.boxes().size(), 1u);
  EXPECT_EQ(h.prompter.boxes()[0].title, "Restore Failed");
  EXPECT_TRUE(h.prompter.boxes()[0].text.contains("Cannot restore reports/r.pdf"));
  EXPECT_EQ(test::count(h.db(), "patients"), 2);
}

// While the files are switched there is no database to reach; a switch that fails leaves the
// old data open, and a file that cannot be opened afterwards is tried again at the next use.
// The screens of each area, with their timers and state, stay the ones the window was built with.
TEST(BackupScreen, ReplacingTheDatabase) {
  GuiHarness h;
  test::make_patient(h.db(), "Kept");
  auto areas_now = [&] {
    return std::vector<const void*>{&h.app().register_screens(), &h.app().billing_screens(), &h.app().report_screens(),
                                    &h.app().accounting_screens(), &h.app().admin_screens()};
  };
  const auto areas = areas_now();
  h.app().show_reports();
  bool reached = true;
  EXPECT_THROW(h.app().replace_database([&] {
    try {
      h.app().db();
    } catch (const Error& e) {
      reached = false;
      EXPECT_EQ(e.title(), "Restore Running");
    }
    h.app().admin_screens().auto_backup();  // a timer firing meanwhile does nothing
    throw Error("Restore Failed", "Cannot restore reports/r.pdf");
  }),
               Error);
  EXPECT_FALSE(reached);
  EXPECT_EQ(test::count(h.db(), "patients"), 1);
  EXPECT_EQ(h.app().screen_title(), "Reports / Delivery");

  // A switch that fails half-way, leaving a file that is no database: both reasons are given.
  fs::path aside = h.dir.path() / "aside.db";
  try {
    h.app().replace_database([&] {
      fs::rename(h.paths.db_path, aside);
      test::write_file(h.paths.db_path, std::string(8192, 'x'));
      throw Error("Restore Failed", "Cannot restore radiology.db");
    });
    ADD_FAILURE() << "a file that is no database opened";
  } catch (const std::exception& e) {
    std::string why = e.what();
    EXPECT_TRUE(why.starts_with("Cannot restore radiology.db\n\n")) << why;
    EXPECT_GT(why.size(), std::string("Cannot restore radiology.db\n\n").size());
  }
  EXPECT_THROW(h.db(), std::exception);
  fs::rename(aside, h.paths.db_path);
  EXPECT_EQ(test::count(h.db(), "patients"), 1);
  EXPECT_EQ(areas_now(), areas);

  h.app().replace_database([] {});
  EXPECT_EQ(h.app().screen_title(), "Dashboard");
  EXPECT_EQ(areas_now(), areas);
}

TEST(BackupSchedule, StartupCheckAndTimers) {
  // 16:20 with no backup today: the 15:00 slot runs while the window is being built.
  GuiHarness h([](app::AppContext& ctx) {
    ctx.background_tasks = true;
    // The harness's own clock, moved before the window is built.
    const_cast<FixedClock&>(dynamic_cast<const FixedClock&>(ctx.clock)).set("2026-03-14T16:20:00");
    ctx.update_service_url = "https://127.0.0.1:9/status";  // nothing listens: the check fails quietly
  });
  finish_backups(h);
  EXPECT_TRUE(fs::exists(today_file(h).toStdString()));
  EXPECT_EQ(h.db().setting("auto_backup_1500_date"), "2026-03-14");
  EXPECT_EQ(h.db().setting("auto_backup_2300_date"), "");

  auto* backup_timer = h.app().findChild<QTimer*>("autoBackupTimer");
  ASSERT_TRUE(backup_timer);
  EXPECT_TRUE(backup_timer->isActive());
  EXPECT_EQ(backup_timer->interval(), 30000);
  auto* update_timer = h.app().findChild<QTimer*>("updateCheckTimer");
  ASSERT_TRUE(update_timer);
  EXPECT_TRUE(update_timer->isSingleShot());
  EXPECT_EQ(update_timer->interval(), 2500);

  h.clock.set("2026-03-14T23:00:10");
  h.app().admin_screens().auto_backup_scheduler();
  finish_backups(h);
  EXPECT_EQ(h.db().setting("auto_backup_2300_date"), "2026-03-14");
  EXPECT_TRUE(backup_timer->isActive());
  EXPECT_EQ(backup_timer->interval(), 60000);
  EXPECT_TRUE(h.prompter.shown.empty());  // automatic backups never ask nor tell
}

// A start late in the day with neither slot made: the second backup follows the first.
TEST(BackupSchedule, BothSlotsDueAreWrittenOneAfterTheOther) {
  GuiHarness h;
  h.clock.set("2026-03-14T23:30:00");
  h.app().admin_screens().auto_backup();
  finish_backups(h);
  EXPECT_EQ(h.db().setting("auto_backup_1500_date"), "2026-03-14");
  EXPECT_EQ(h.db().setting("auto_backup_2300_date"), "2026-03-14");
  EXPECT_EQ(test::audit_count(h.db(), "AUTO_BACKUP_FAILED"), 0);
}

TEST(BackupSchedule, HarnessWindowsHaveNoTimers) {
  GuiHarness h;
  EXPECT_FALSE(h.app().findChild<QTimer*>("autoBackupTimer"));
  EXPECT_FALSE(h.app().findChild<QTimer*>("updateCheckTimer"));
}

TEST(BackupHealthBand, ShownOnlyWhenBackupsHaveStopped) {
  GuiHarness h;
  auto band = [&] {
    h.app().show_dashboard();
    h.settle();
    auto* b = find<QFrame>(h, "backupHealthBand");
    // Right under the welcome band, which holds the quick search.
    if (b) {
      EXPECT_LT(find<QWidget>(h, "quickSearch")->mapTo(h.app().content_area(), QPoint(0, 0)).y(), b->y());
    }
    return b;
  };
  h.clock.set("2026-03-11T15:00:00");
  h.app().admin_screens().create_full_backup();
  h.clock.set("2026-03-11T16:00:00");
  EXPECT_FALSE(band());  // a fresh backup

  h.clock.set("2026-03-14T10:00:00");  // the newest file is three days old
  QFrame* b = band();
  ASSERT_TRUE(b);
  EXPECT_TRUE(b->styleSheet().contains("#fff6df"));
  auto* text = b->findChild<QLabel*>("backupHealthText");
  EXPECT_TRUE(text->styleSheet().contains("#795b12"));
  EXPECT_EQ(text->textFormat(), Qt::PlainText);  // the reason may quote folder names
  EXPECT_EQ(text->text(), "No good backup since 2026-03-11 15:00. The newest backup file is more than two days old.");

  h.app().admin_screens().create_full_backup();
  EXPECT_FALSE(band());
  // An automatic backup whose Google Drive copy failed: the local file is there, the band too.
  h.db().set_setting("google_backup_enabled", "1");
  h.db().set_setting("google_backup_dir", (h.dir.path() / "gone").string());
  h.clock.set("2026-03-14T15:00:00");
  h.app().admin_screens().auto_backup();
  finish_backups(h);
  b = band();
  ASSERT_TRUE(b);
  EXPECT_EQ(b->findChild<QLabel*>("backupHealthText")->text(),
            "No good backup since 2026-03-14 15:00. The last automatic backup failed on 2026-03-14 at 15:00: The "
            "selected Google Drive folder is unavailable. Open Google Drive for Desktop and select the folder again.");
  h.click("Open Backup", b);
  EXPECT_EQ(h.app().screen_title(), "Backup & Restore");
}

// However fast the machine, the work counts as long enough for its window.
struct EveryWorkShowsProgress {
  int saved = app::WorkProgress::moment_ms;
  EveryWorkShowsProgress() { app::WorkProgress::moment_ms = 0; }
  ~EveryWorkShowsProgress() { app::WorkProgress::moment_ms = saved; }
};

TEST(BackupScreen, LongBackupShowsItsProgress) {
  EveryWorkShowsProgress quick;
  GuiHarness h;
  // Enough data that the backup lasts over many of the probe's ticks.
  std::string block(1 << 20, '\0');
  unsigned x = 1;
  for (auto& c : block) c = static_cast<char>((x = x * 1103515245u + 12345u) >> 24);
  for (int i = 0; i < 60; ++i)
    test::write_file(h.paths.reports_dir / ("r" + std::to_string(i) + ".pdf"), block + std::to_string(i));
  h.app().backup();
  bool seen = false;
  QString label;
  // A timer of the event loop fires while the backup works: the loop keeps running for painting.
  QTimer probe;
  QObject::connect(&probe, &QTimer::timeout, [&] {
    for (auto* d : h.app().findChildren<QWidget*>("workProgress"))
      if (d->isVisible()) {
        seen = true;
        label = d->findChild<QLabel*>()->text();
      }
  });
  probe.start(10);
  h.click("Create Full Backup Now");
  probe.stop();
  EXPECT_TRUE(seen);
  EXPECT_FALSE(label.isEmpty());
  EXPECT_EQ(h.prompter.boxes().back().title, "Backup Complete");
  h.settle();
  for (auto* d : h.app().findChildren<QWidget*>("workProgress")) EXPECT_FALSE(d->isVisible());
}

// The backup due at start-up waits for the window's first paint and shows its progress in the
// footer, not in a window over the screen.
TEST(BackupSchedule, TheStartupBackupRunsAfterTheWindowIsUpWithItsProgressInTheFooter) {
  EveryWorkShowsProgress quick;
  bool progress_window = false, window_hidden = false;
  QStringList footer;
  QTimer probe;
  QObject::connect(&probe, &QTimer::timeout, [&] {
    for (auto* w : QApplication::topLevelWidgets()) {
      // The opening of the test's new database has a window of its own when it reports stages;
      // what is watched here is the backup's.
      progress_window |=
          w->objectName() == "workProgress" && w->isVisible() && w->windowTitle() != "Preparing the Database";
      if (w->objectName() != "App") continue;
      auto* status = w->findChild<QLabel*>("workStatus");
      if (status && !status->text().isEmpty()) {
        footer << status->text();
        window_hidden |= !w->isVisible();
      }
    }
  });
  probe.start(10);
  GuiHarness h([&](app::AppContext& ctx) {
    const_cast<FixedClock&>(dynamic_cast<const FixedClock&>(ctx.clock)).set("2026-03-14T16:20:00");
    std::string block(1 << 20, '\0');
    unsigned x = 1;
    for (auto& c : block) c = static_cast<char>((x = x * 1103515245u + 12345u) >> 24);
    fs::create_directories(ctx.paths.reports_dir);
    for (int i = 0; i < 60; ++i)
      test::write_file(ctx.paths.reports_dir / ("r" + std::to_string(i) + ".pdf"), block + std::to_string(i));
  });
  ASSERT_TRUE(QTest::qWaitFor([&] { return h.db().setting("auto_backup_1500_date") == "2026-03-14"; }, 20000));
  h.settle();
  probe.stop();
  EXPECT_FALSE(progress_window);
  EXPECT_FALSE(window_hidden);
  ASSERT_FALSE(footer.isEmpty());
  EXPECT_TRUE(footer.front().startsWith("Automatic Backup: ")) << footer.front().toStdString();
  EXPECT_EQ(h.app().work_status(), "");  // the line goes when the backup is written
}

// The program starts after a restore was killed half-way through its switch: the old files
// come back before the database is opened, and the user is told.
TEST(BackupScreen, StartAfterAnInterruptedRestoreSaysSo) {
  GuiHarness h([](app::AppContext& ctx) {
    const fs::path root = ctx.paths.root;
    test::write_file(root / "reports" / "r.pdf", "old");
    test::write_file(root / ".restore" / "switch", "switching\nN reports/r.pdf\n");
    fs::create_directories(root / ".restore" / "old" / "reports");
    fs::rename(root / "reports" / "r.pdf", root / ".restore" / "old" / "reports" / "r.pdf");
    test::write_file(root / "reports" / "r.pdf", "new");
  });
  ASSERT_FALSE(h.prompter.boxes().empty());
  EXPECT_EQ(h.prompter.boxes()[0].kind, "warning");
  EXPECT_EQ(h.prompter.boxes()[0].title, "Restore Interrupted");
  EXPECT_EQ(test::read_file(h.paths.reports_dir / "r.pdf"), "old");
  EXPECT_FALSE(fs::exists(h.paths.root / ".restore"));
  EXPECT_EQ(h.app().screen_title(), "Dashboard");
}

// Work that ends before its progress window is due (a database opening that began to build its
// indexes) must not leave that window to show itself later, empty, in front of the box that
// follows: the box runs an event loop of its own inside the action's.
TEST(WorkProgressWindow, WorkShorterThanTheMomentLeavesNoWindowBehind) {
  GuiHarness h;
  int saved = app::WorkProgress::moment_ms;
  app::WorkProgress::moment_ms = 50;
  bool shown = false;
  QEventLoop action;
  QTimer::singleShot(0, [&] {
    {
      app::WorkProgress preparing(&h.app(), "Preparing the Database", true);
      preparing.callback()("Building the indexes", 0);
    }
    QEventLoop box;
    QTimer probe;
    QObject::connect(&probe, &QTimer::timeout, [&] {
      for (auto* w : QApplication::topLevelWidgets()) shown |= w->objectName() == "workProgress" && w->isVisible();
    });
    probe.start(10);
    QTimer::singleShot(400, &box, &QEventLoop::quit);
    box.exec();
    action.quit();
  });
  action.exec();
  app::WorkProgress::moment_ms = saved;
  EXPECT_FALSE(shown);
}

// A backup of a large data folder runs on the window's backup thread: the window takes input and
// writes meanwhile, a second backup or a restore is refused, a close waits for the file to be
// whole, and the file is whole.
TEST(BackupSchedule, TheWindowKeepsAnsweringWhileTheAutomaticBackupIsWritten) {
  GuiHarness h;
  test::make_patient(h.db(), "In The Backup");
  // Enough data that the backup lasts over many of the event loop's turns.
  h.db().exec_script(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1200) "
      "INSERT INTO audit(event_time, action, details) SELECT '2026-03-14 09:00:00', 'FILLER', "
      "hex(randomblob(32768)) FROM n;");
  for (int i = 0; i < 40; ++i)
    test::write_file(h.paths.reports_dir / ("r" + std::to_string(i) + ".pdf"), test::noise(1 << 20, i));
  open_backup_screen(h);
  h.clock.set("2026-03-14T15:00:00");

  h.app().admin_screens().auto_backup();
  ASSERT_TRUE(h.app().backup_running());  // the call came back before the file was written
  int beats = 0;
  QTimer beat;
  QObject::connect(&beat, &QTimer::timeout, [&] { ++beats; });
  beat.start(5);
  // Typing that reaches the window through its event queue, and a record written meanwhile.
  auto* dir = find<QLineEdit>(h, "backupDir");
  dir->setFocus();
  dir->clear();
  QApplication::postEvent(dir, new QKeyEvent(QEvent::KeyPress, Qt::Key_Z, Qt::NoModifier, "z"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return dir->text() == "z" || !h.app().backup_running(); }, 60000));
  EXPECT_TRUE(h.app().backup_running()) << "the backup ended before the window took its input";
  dir->setText(QString::fromStdString(h.paths.backups_dir.string()));
  test::make_patient(h.db(), "Added During The Backup");

  // A second backup, from the timer or the button, and a restore wait for this one.
  h.app().admin_screens().auto_backup();
  h.prompter.forget();
  h.click("Create Full Backup Now");
  h.click("Recover / Restore Backup");
  ASSERT_EQ(h.prompter.boxes().size(), 2u);
  EXPECT_EQ(h.prompter.boxes()[0].title, "Backup Running");
  EXPECT_EQ(h.prompter.boxes()[1].title, "Restore Failed");
  EXPECT_EQ(h.prompter.boxes()[1].text, "A backup is being written; try again when it has finished.");

  // Closing the window: it stays, and says so, until the file is whole.
  h.app().show();
  h.app().close();
  EXPECT_TRUE(h.app().isVisible() || !h.app().backup_running());
  if (h.app().backup_running()) {
    EXPECT_TRUE(h.app().work_status().endsWith("the window closes when it has finished"));
  }
  finish_backups(h);
  beat.stop();
  EXPECT_GT(beats, 10);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !h.app().isVisible(); }, 5000));
  EXPECT_EQ(h.db().setting("auto_backup_1500_date"), "2026-03-14");
  EXPECT_EQ(h.app().work_status(), "");
  EXPECT_TRUE(h.prompter.boxes().size() == 2u);  // nothing told of the automatic one
  for (const auto& entry : fs::directory_iterator(h.paths.backups_dir))
    EXPECT_EQ(entry.path().filename(), "TAVRO_Kelvane_Backup_2026-03-14.json");  // no working file left

  backup::RestoreJob job(today_file(h).toStdString(), h.dir.path() / "unpacked");
  job.set_aside();
  job.unpack({});
  Database copy(job.staging_dir() / "radiology.db", h.clock, h.secrets, h.paths.backups_dir);
  EXPECT_EQ(copy.one("PRAGMA integrity_check")->text("integrity_check"), "ok");
  EXPECT_EQ(test::audit_count(copy, "FILLER"), 1200);
  EXPECT_EQ(test::read_file(job.staging_dir() / "reports" / "r7.pdf"), test::noise(1 << 20, 7));
}

// A restore works on the window's backup thread: the window answers throughout, its progress
// window covers it from the first moment (nothing on the screens may change the data it
// replaces), and the outcome is the one a restore on the GUI thread had.
TEST(BackupScreen, TheWindowKeepsAnsweringWhileARestoreWorks) {
  GuiHarness h;
  test::make_patient(h.db(), "In The Backup");
  for (int i = 0; i < 40; ++i)
    test::write_file(h.paths.reports_dir / ("r" + std::to_string(i) + ".pdf"), test::noise(1 << 20, i));
  h.app().backup();
  h.click("Create Full Backup Now");
  test::make_patient(h.db(), "Added Later");
  h.app().show();
  int beats = 0;
  bool on_the_backup_thread = false, covered_at_first_beat = false;
  QTimer beat;
  QObject::connect(&beat, &QTimer::timeout, [&] {
    if (beats++ == 0)
      for (auto* d : h.app().findChildren<QWidget*>("workProgress"))
        covered_at_first_beat |= d->isVisible() && d->isModal();
    on_the_backup_thread |= h.app().backup_running();
  });
  beat.start(5);
  h.prompter.forget();
  h.prompter.file(today_file(h));  // today's own, which the safety backup replaces
  h.prompter.yes();
  h.click("Recover / Restore Backup");
  beat.stop();
  EXPECT_GT(beats, 10);
  EXPECT_TRUE(on_the_backup_thread);
  EXPECT_TRUE(covered_at_first_beat);
  ASSERT_EQ(h.prompter.boxes().size(), 1u);
  EXPECT_EQ(h.prompter.boxes()[0].title, "Restore Complete");
  EXPECT_EQ(test::count(h.db(), "patients"), 1);
  EXPECT_EQ(test::read_file(h.paths.reports_dir / "r7.pdf"), test::noise(1 << 20, 7));
  EXPECT_EQ(h.app().screen_title(), "Dashboard");
  EXPECT_FALSE(h.app().backup_running());
  for (auto* d : h.app().findChildren<QWidget*>("workProgress")) EXPECT_FALSE(d->isVisible());
  h.app().close();
}
