#include "app/backup_worker.h"

#include <QMetaObject>
#include <chrono>
#include <memory>

namespace kelvane::app {

BackupWorker::~BackupWorker() { wait(); }

void BackupWorker::wait() {
  if (thread_.joinable()) thread_.join();
}

bool BackupWorker::start(Work work, Shown shown, Done done) {
  if (running_) return false;
  wait();  // the last one has delivered its outcome: its thread has ended
  thread_ = std::thread([this, work = std::move(work), shown = std::move(shown), done = std::move(done)] {
    // Painting costs more than it shows: a stage's steps reach the window at most every 50 ms,
    // and never pile up in its queue.
    auto last = std::chrono::steady_clock::now() - std::chrono::seconds(1);
    auto pending = std::make_shared<std::atomic<bool>>(false);
    backup::Progress progress = [&](const std::string& stage, double fraction) {
      auto now = std::chrono::steady_clock::now();
      if ((now - last < std::chrono::milliseconds(50) && fraction < 1) || pending->exchange(true)) return;
      last = now;
      QMetaObject::invokeMethod(
          this,
          [shown, pending, stage, fraction] {
            pending->store(false);
            if (shown) shown(stage, fraction);
          },
          Qt::QueuedConnection);
    };
    std::filesystem::path file;
    std::exception_ptr failure;
    try {
      file = work(progress);
    } catch (...) {
      failure = std::current_exception();
    }
    // Posted to this object: dropped when it is destroyed before the event loop gets there.
    QMetaObject::invokeMethod(
        this,
        [this, done, file, failure] {
          running_ = false;
          if (done) done(file, failure);
          if (finished_) finished_();
        },
        Qt::QueuedConnection);
  });
  running_ = true;
  return true;
}

}  // namespace kelvane::app
