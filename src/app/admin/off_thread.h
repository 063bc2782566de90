#pragma once
#include <QMetaObject>
#include <QObject>
#include <exception>
#include <functional>
#include <thread>
#include <utility>

namespace kelvane::app {

// One piece of work at a time on a thread of its own, for a window whose calls wait on the
// network: `work` runs there, then `done` (with what `work` threw, or null) on the thread of
// `context`, once the event loop gets to it. Nothing reaches a context that is gone: the thread is
// joined before the owner is, and Qt drops what was posted to a deleted object.
class OffThread {
 public:
  explicit OffThread(QObject* context) : context_(context) {}
  ~OffThread() {
    if (thread_.joinable()) thread_.join();
  }
  OffThread(const OffThread&) = delete;
  OffThread& operator=(const OffThread&) = delete;

  bool busy() const { return busy_; }

  // False, and nothing started, while a piece of work is still running.
  bool start(std::function<void()> work, std::function<void(std::exception_ptr)> done) {
    if (busy_) return false;
    if (thread_.joinable()) thread_.join();  // finished: its `done` has run
    busy_ = true;
    thread_ = std::thread([this, work = std::move(work), done = std::move(done)]() mutable {
      std::exception_ptr failure;
      try {
        work();
      } catch (...) {
        failure = std::current_exception();
      }
      QMetaObject::invokeMethod(
          context_,
          [this, done = std::move(done), failure] {
            busy_ = false;
            done(failure);
          },
          Qt::QueuedConnection);
    });
    return true;
  }

 private:
  QObject* context_;
  std::thread thread_;
  bool busy_ = false;  // read and written on the context's thread only
};

}  // namespace kelvane::app
