#pragma once
#include <QObject>
#include <atomic>
#include <exception>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "backup/backup_file.h"

namespace kelvane::app {

// The thread on which the window writes a backup (the automatic ones and "Create Full Backup
// Now"), so that it keeps answering while a large centre's data folder is copied. The work
// opens its own connection to the database file there; its progress and its outcome come back
// on the GUI thread, where the boxes, the audit trail and the settings are. One backup at a
// time: a second one is refused while the first runs, up to the delivery of its outcome.
class BackupWorker final : public QObject {
 public:
  // Runs on the worker with plain values only; gives the backup file it wrote.
  using Work = std::function<std::filesystem::path(const backup::Progress& progress)>;
  // Run on the GUI thread.
  using Shown = std::function<void(const std::string& stage, double fraction)>;
  using Done = std::function<void(const std::filesystem::path& file, std::exception_ptr failure)>;

  explicit BackupWorker(QObject* parent = nullptr) : QObject(parent) {}
  ~BackupWorker() override;
  BackupWorker(const BackupWorker&) = delete;
  BackupWorker& operator=(const BackupWorker&) = delete;

  // Starts `work`; false (and nothing started) while a backup runs or its outcome is on its way.
  bool start(Work work, Shown shown, Done done);
  // From start until its outcome is delivered (`done` then sees it false).
  bool running() const { return running_; }
  // Waits until the work itself has ended (its file whole, its working files gone). Its outcome
  // is still delivered by the event loop afterwards, unless this object goes first.
  void wait();
  // Runs on the GUI thread after each backup's `done`.
  void on_finished(std::function<void()> finished) { finished_ = std::move(finished); }

 private:
  bool running_ = false;
  std::function<void()> finished_;
  std::thread thread_;
};

}  // namespace kelvane::app
