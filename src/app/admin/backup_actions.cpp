// The backup operations of the main window: writing, the Google Drive copy, restore, the
// automatic checks with their timer, and the Dashboard's backup health band.
#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QTimer>
#include <QVBoxLayout>

#include "app/admin/admin_screens.h"
#include "app/widgets/prompter.h"
#include "app/widgets/text.h"
#include "app/widgets/theme.h"
#include "app/widgets/work_progress.h"
#include "backup/auto_backup.h"
#include "backup/backup_file.h"
#include "backup/restore.h"
#include "core/error.h"
#include "core/formats.h"
#ifdef KELVANE_WITH_SERVER
#include "core/postgres_connection.h"
#include "core/server_copy.h"
#endif
#include "platform/cloud_folder.h"

namespace kelvane::app {

namespace fs = std::filesystem;

namespace {

const platform::CloudFolder& cloud_of(const AppContext& ctx) {
  static const platform::PlainCloudFolder plain;
  return ctx.cloud ? *ctx.cloud : plain;
}

// Marks the window busy for the length of a scope.
struct Busy {
  bool& flag;
  bool before;
  explicit Busy(bool& f) : flag(f), before(f) { flag = true; }
  ~Busy() { flag = before; }
};

}  // namespace

BackupWorker::Work AdminScreens::backup_work(bool sync_google) {
  // The window's context outlives the work: the window waits for it before it goes.
  const AppContext& ctx = context();
  return [&ctx, sync_google](const backup::Progress& progress) {
    auto reader = open_reader(ctx);
    return backup::create_full_backup(*reader, ctx.paths, ctx.clock, sync_google, cloud_of(ctx), progress);
  };
}

fs::path AdminScreens::wait_for_backup_thread(BackupWorker::Work work, WorkProgress& progress) {
  // The window keeps answering under its progress window, which keeps the screen from being
  // changed meanwhile; the action goes on when the work has ended.
  QEventLoop waiting;
  fs::path file;
  std::exception_ptr failure;
  app_.backups().start(std::move(work), progress.callback(),
                       [&waiting, &file, &failure](const fs::path& written, std::exception_ptr failed) {
                         file = written;
                         failure = failed;
                         waiting.quit();
                       });
  waiting.exec();
  if (failure) std::rethrow_exception(failure);
  return file;
}

QString AdminScreens::write_backup_now(bool sync_google, const QString& progress_title) {
  if (app_.backup_running())
    throw Error("Backup Running",
                "An automatic backup is being written; its progress is shown at the foot of the window. Please try "
                "again when it has finished.");
  Busy busy(backup_busy_);
  WorkProgress progress(&app_, progress_title, true);
  fs::path file = wait_for_backup_thread(backup_work(sync_google), progress);
  progress.close();
  return qs(file);
}

void AdminScreens::write_automatic_backup(const std::string& key, const std::string& today) {
  // Nobody asked for this one: its progress stays in the footer, where it does not cover the
  // screen the user goes on working on.
  auto shown = [this](const std::string& stage, double fraction) {
    app_.show_work_status(QString("Automatic Backup: %1%2 %3 %")
                              .arg(QString::fromStdString(stage), QString::fromUtf8("\u2026"))
                              .arg(static_cast<int>(fraction * 100)));
  };
  auto done = [this, key, today](const fs::path&, std::exception_ptr failure) {
    app_.show_work_status({});
    if (!app_.has_database()) return;
    try {
      if (failure) std::rethrow_exception(failure);
      db().set_setting(key, today);
    } catch (const std::exception& e) {
      try {
        db().audit("AUTO_BACKUP_FAILED", e.what());
      } catch (...) {
      }
      return;  // a failure ends the check; the next minute's tries again
    }
    auto_backup();  // the other slot may be due as well
  };
  if (app_.backups().start(backup_work(true), shown, done)) shown("Starting", 0);
}

QString AdminScreens::create_full_backup(bool sync_google) { return write_backup_now(sync_google, "Writing Backup"); }

QString AdminScreens::copy_backup_to_google(const QString& path) {
  return qs(backup::copy_backup_to_google(db(), path.toStdString(), cloud_of(context())));
}

BackupWorker::Work AdminScreens::restore_work(backup::RestoreJob& job) {
  // The window's context and the job outlive the work: the window waits for it under the
  // restore's progress window.
  const AppContext& ctx = context();
  std::vector<fs::path> backup_folders{backup::backup_folder(db(), paths()), paths().backups_dir};
  return [&ctx, &job, backup_folders](const backup::Progress& progress) {
    job.set_aside(progress);
    fs::path safety;
    {
      auto reader = open_reader(ctx);
      safety = backup::create_full_backup(*reader, ctx.paths, ctx.clock, false, cloud_of(ctx), progress);
    }
    job.unpack(backup_folders, progress);
    job.bring_up_to_date(ctx.clock, ctx.secrets, ctx.paths.backups_dir);
#ifdef KELVANE_WITH_SERVER
    // A server desk's data is the centre's: the backup's database, brought up to date in the
    // working folder, replaces it in one transaction, and a failure leaves the server as it was.
    // Its files are switched in afterwards, when the window has let go of its connection.
    if (ctx.server) {
      if (progress) progress("Connecting to the centre server", 0);
      PostgresConnection server(*ctx.server);
      restore_into_server(job.staged_database(), server, [&progress](const CopyStep& step) {
        if (progress && step.rows_total > 0)
          progress("Restoring the centre's data on the server",
                   static_cast<double>(step.rows_done) / static_cast<double>(step.rows_total));
      });
    }
#endif
    return safety;
  };
}

void AdminScreens::restore_backup(const QString& initial_dir) {
  // The window's own backup holds the data folder; the restore's lock would refuse it only
  // after the file was chosen and confirmed.
  if (app_.backup_running())
    throw Error("Restore Failed", "A backup is being written; try again when it has finished.");
#ifndef KELVANE_WITH_SERVER
  // Without the server's client the restore would replace this computer's own file, not the
  // centre's data on the server that every desk works on.
  if (context().server)
    throw Error("Restore Failed",
                "This desk works on the centre server. A backup is restored into the server by the centre's "
                "administrator; nothing was changed.");
#endif
  const bool on_server = context().server.has_value();
  bool restored = false;
  QString failure;
  {
    // From the picker on: an automatic backup that ran while the picker or the question waits
    // would replace today's file, and a restore of that file would bring back the present state
    // instead of the one chosen. The next minute's check makes up for it.
    Busy busy(backup_busy_);
    QString dir = !initial_dir.isEmpty() && QFileInfo(initial_dir).isDir() ? initial_dir : QString();
    auto chosen = prompter().open_file_name("Select TAVRO Kelvane Backup",
                                            "TAVRO JSON Backup (*.json);;Legacy ZIP Backup (*.zip)", dir);
    if (!chosen) return;
    if (!prompter().ask_yes_no("Confirm Restore",
                               "Current data will be replaced. Do you want to restore the selected backup?"))
      return;
    // The safety backup, the unpacking and the checks run on the backup thread, the window
    // answering meanwhile; its progress window covers it from the start, so that nothing on the
    // screens changes the data the restore replaces. Only the switch itself is done here.
    WorkProgress progress(&app_, "Restoring Backup", app_.isVisible(), true);
    try {
      backup::RestoreJob job(chosen->toStdString(), paths().root);
      wait_for_backup_thread(restore_work(job), progress);
      if (!on_server) {
        app_.replace_database([&] { job.install(progress.callback()); });
      } else {
        app_.replace_database([&] {
          try {
            job.install_files(progress.callback());
          } catch (const std::exception& e) {
            throw Error("Restore Failed",
                        "The centre's data on the server was restored from the backup, but its report files and "
                        "logo could not be put in this desk's data folder: " +
                            std::string(e.what()));
          }
        });
      }
      restored = true;
    } catch (const std::exception& e) {
      failure = QString::fromStdString(e.what());
    }
  }
  if (!restored) {
    prompter().error("Restore Failed", failure);
    return;
  }
  prompter().info("Restore Complete",
                  "The backup has been restored and the recovered data is now loaded. The software will remain open.");
}

void AdminScreens::auto_backup() {
  // A timer that fires while a backup or restore runs waits for the next minute.
  if (backup_busy_ || app_.backup_running() || app_.closing_after_backup() || !app_.has_database()) return;
  try {
    const backup::Slot* slot = backup::due_slot(db(), clock());
    if (slot) write_automatic_backup(backup::slot_date_key(*slot), date_text(clock().now()));
  } catch (const std::exception& e) {
    try {
      db().audit("AUTO_BACKUP_FAILED", e.what());
    } catch (...) {
    }
  }
}

void AdminScreens::auto_backup_scheduler() {
  auto_backup();
  if (auto* timer = findChild<QTimer*>("autoBackupTimer")) timer->start(60000);
}

void AdminScreens::start_backup_schedule() {
  auto_backup();
  if (!context().background_tasks) return;
  auto* timer = new QTimer(this);
  timer->setObjectName("autoBackupTimer");
  timer->setSingleShot(true);
  connect(timer, &QTimer::timeout, this, [this] { auto_backup_scheduler(); });
  timer->start(30000);
}

void AdminScreens::add_backup_health_band() {
  std::optional<backup::BackupHealth> health;
  try {
    health = backup::backup_health(db(), backup::backup_folder(db(), paths()), clock());
  } catch (const std::exception&) {
    return;  // the band is a hint; the Dashboard must show without it
  }
  if (!health) return;
  auto* band = new QFrame;
  band->setObjectName("backupHealthBand");
  band->setStyleSheet("QFrame#backupHealthBand { background: #fff6df; }");
  auto* row = new QHBoxLayout(band);
  row->setContentsMargins(14, 10, 14, 10);
  QString since = health->since.empty()
                      ? QString("There is no good backup yet.")
                      : QString("No good backup since %1.").arg(QString::fromStdString(health->since));
  auto* text = new QLabel(since + " " + QString::fromStdString(health->reason));
  text->setObjectName("backupHealthText");
  text->setTextFormat(Qt::PlainText);  // the reason quotes folder names and the system's words
  text->setWordWrap(true);
  text->setStyleSheet("QLabel { color: #795b12; background: transparent; }");
  row->addWidget(text, 1);
  row->addWidget(new ModernButton("Open Backup", band, [this] { run_action([this] { backup(); }); }));
  content_layout()->addWidget(band);
  content_layout()->addSpacing(10);
}

}  // namespace kelvane::app
