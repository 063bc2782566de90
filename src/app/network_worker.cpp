#include "app/network_worker.h"

#include <QMetaObject>

namespace kelvane::app {

NetworkWorker::NetworkWorker(QObject* parent) : QObject(parent) {}

NetworkWorker::~NetworkWorker() { stop(); }

bool NetworkWorker::post(Job job) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (stopping_) return false;
  queue_.push_back(std::move(job));
  if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
  wake_.notify_one();
  return true;
}

void NetworkWorker::to_gui(std::function<void()> call) {
  QMetaObject::invokeMethod(this, std::move(call), Qt::QueuedConnection);
}

void NetworkWorker::stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    queue_.clear();
    cancel_ = true;
    wake_.notify_one();
  }
  if (thread_.joinable()) thread_.join();
}

void NetworkWorker::run() {
  for (;;) {
    Job job;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (stopping_) return;
      job = std::move(queue_.front());
      queue_.pop_front();
    }
    Finish finish;
    try {
      finish = job(cancel_);
    } catch (...) {
      // A job reports its own failures through its result; one that throws has nothing to say.
    }
    if (cancel_) return;  // cut short: its result is not delivered
    if (finish) to_gui(std::move(finish));
  }
}

}  // namespace kelvane::app
