#pragma once
#include <QString>
#include <optional>
#include <string>

#include "app/area_screens.h"
#include "app/backup_worker.h"
#include "communications/update_service.h"

class QLayout;
class QLineEdit;
class QWidget;

namespace kelvane::backup {
class RestoreJob;
}

namespace kelvane::app {

class WorkProgress;

// Backup & Restore with the automatic backups, Center Settings, Universal Support and the
// software update check.
class AdminScreens final : public AreaScreens {
 public:
  using AreaScreens::AreaScreens;

  void backup();
  void universal_support();
  void settings();
  // The Dashboard's warning band when backups have stopped being made (nothing when they are fine).
  void add_backup_health_band();
  // Writes today's backup file (with the Google Drive copy when `sync_google` and switched on).
  QString create_full_backup(bool sync_google = true);
  QString copy_backup_to_google(const QString& path);
  void restore_backup(const QString& initial_dir = {});
  // One automatic check; failures go to the audit trail only.
  void auto_backup();
  // One check, then the next one 60 s later.
  void auto_backup_scheduler();
  void check_for_updates(bool manual = false);
  void copy_details();

  // Start-up hooks the window runs once: the automatic backup check with its scheduler (after
  // the window's first paint), and the update check timer.
  void start_backup_schedule();
  void arm_update_check();

 private:
  // The parts of the Backup & Restore screen: the backup folder's box (its entry given back in
  // `dir_edit`), the backup and restore buttons, the Google Drive box.
  QWidget* local_backup_box(QLineEdit*& dir_edit);
  QLayout* backup_buttons(QWidget* page, QLineEdit* dir_edit);
  QWidget* google_drive_box(QLineEdit* dir_edit);
  // The backup as the backup thread writes it, on a connection of its own.
  BackupWorker::Work backup_work(bool sync_google);
  // A restore's work before its switch (the safety backup, the unpacking, the checks), as the
  // backup thread does it.
  BackupWorker::Work restore_work(backup::RestoreJob& job);
  // Runs `work` on the backup thread while the window waits under `progress`, answering
  // meanwhile; gives back its file, or throws its failure.
  std::filesystem::path wait_for_backup_thread(BackupWorker::Work work, WorkProgress& progress);
  QString write_backup_now(bool sync_google, const QString& progress_title);
  // Starts the automatic backup of the slot under `key`, with its progress in the footer; when
  // it is written, `today` is recorded under `key`, and a failure in the audit trail.
  void write_automatic_backup(const std::string& key, const std::string& today);
  // The outcome of an update query, back on the GUI thread.
  void finish_update_check(bool manual, const std::optional<communications::UpdateRecord>& record,
                           const std::optional<std::string>& failure);
  // A backup or restore is running: the timers that fire meanwhile must not start another.
  bool backup_busy_ = false;
  std::optional<QString> _update_prompted_version;
  // A manual check was asked for while an automatic one was on its way.
  bool manual_check_waiting_ = false;
};

}  // namespace kelvane::app
