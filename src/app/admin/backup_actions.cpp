// The backup operations of the main window: writing, the Google Drive copy, restore, the
// automatic checks with their timer, and the Dashboard's backup health band.
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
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
#include "platform/cloud_folder.h"

namespace kelvane::app {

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

QString AdminScreens::write_backup_now(bool sync_google, const QString& progress_title) {
  Busy busy(backup_busy_);
  WorkProgress progress(&app_, progress_title, true);
  auto file = backup::create_full_backup(db(), paths(), clock(), sync_google, cloud_of(context()), progress.callback());
  return qs(file);
}

QString AdminScreens::write_automatic_backup() {
  Busy busy(backup_busy_);
  // Nobody asked for this one: its progress stays in the footer, where it does not cover the
  // screen the user is working on. The window keeps painting; its input waits for the end.
  QElapsedTimer since;
  since.start();
  qint64 shown = -1000;
  auto progress = [this, &since, &shown](const std::string& stage, double fraction) {
    if (since.elapsed() - shown < 50 && fraction < 1) return;  // painting costs more than it shows
    shown = since.elapsed();
    app_.show_work_status(QString("Automatic Backup: %1%2 %3 %")
                              .arg(QString::fromStdString(stage), QString::fromUtf8("\u2026"))
                              .arg(static_cast<int>(fraction * 100)));
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
  };
  struct Clear {
    App& app;
    ~Clear() { app.show_work_status({}); }
  } clear{app_};
  return qs(backup::create_full_backup(db(), paths(), clock(), true, cloud_of(context()), progress));
}

QString AdminScreens::create_full_backup(bool sync_google) { return write_backup_now(sync_google, "Writing Backup"); }

QString AdminScreens::copy_backup_to_google(const QString& path) {
  return qs(backup::copy_backup_to_google(db(), path.toStdString(), cloud_of(context())));
}

void AdminScreens::restore_backup(const QString& initial_dir) {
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
    WorkProgress progress(&app_, "Restoring Backup", app_.isVisible());
    try {
      backup::RestoreJob job(chosen->toStdString(), paths().root);
      job.set_aside(progress.callback());
      backup::create_full_backup(db(), paths(), clock(), false, cloud_of(context()), progress.callback());
      job.unpack({backup::backup_folder(db(), paths()), paths().backups_dir}, progress.callback());
      job.bring_up_to_date(clock(), context().secrets, paths().backups_dir);
      app_.replace_database([&] { job.install(progress.callback()); });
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
  // A timer that fires while a backup or restore is painting its progress waits for the next minute.
  if (backup_busy_ || !app_.has_database()) return;
  backup::auto_backup_check(db(), clock(), [this] { write_automatic_backup(); });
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
