#include "app/background_reads.h"

#include <QMetaObject>

#include <chrono>

namespace kelvane::app {

BackgroundReads::BackgroundReads(OpenReader open_reader, QObject* parent)
    : QObject(parent), open_reader_(std::move(open_reader)) {}

BackgroundReads::~BackgroundReads() { stop(); }

std::uint64_t BackgroundReads::start(const std::string& slot, Read read, Deliver deliver, Failed failed) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::uint64_t ticket = ++next_ticket_;
  latest_[slot] = ticket;
  live_[ticket] = {generation_, slot};
  stopping_ = false;
  queue_.push_back({ticket, std::move(read), std::move(deliver), std::move(failed)});
  interrupt_unwanted_locked();  // an older read of the same slot gives way
  if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
  wake_.notify_one();
  return ticket;
}

bool BackgroundReads::wanted_locked(std::uint64_t ticket) const {
  auto it = live_.find(ticket);
  if (it == live_.end() || it->second.generation != generation_) return false;
  auto latest = latest_.find(it->second.slot);
  return latest != latest_.end() && latest->second == ticket;
}

bool BackgroundReads::wanted(std::uint64_t ticket) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return wanted_locked(ticket);
}

void BackgroundReads::interrupt_unwanted_locked() {
  if (running_ && reader_ && !wanted_locked(running_)) reader_->interrupt();
}

void BackgroundReads::drop(std::uint64_t ticket) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (ticket != running_)
    live_.erase(ticket);
  else if (auto it = live_.find(ticket); it != live_.end())
    it->second.generation = ~std::uint64_t{0};  // never delivered; forgotten when it ends
  interrupt_unwanted_locked();
}

void BackgroundReads::new_screen() {
  std::lock_guard<std::mutex> lock(mutex_);
  ++generation_;
  interrupt_unwanted_locked();
}

void BackgroundReads::stop() {
  {
    std::unique_lock<std::mutex> lock(mutex_);
    stopping_ = true;
    ++generation_;
    queue_.clear();
    wake_.notify_one();
    // An interrupt lands only on a statement already running: one that starts just after it
    // clears it and runs on to its end (SQLite's rule), however long that is. So it is given
    // again until the read has ended.
    while (running_ && reader_) {
      reader_->interrupt();
      read_ended_.wait_for(lock, std::chrono::milliseconds(10));
    }
  }
  if (thread_.joinable()) thread_.join();
  std::lock_guard<std::mutex> lock(mutex_);
  reader_.reset();
  // What the thread had finished and posted is dropped on arrival: its generation is past.
  for (auto it = live_.begin(); it != live_.end();) it = it->second.generation < generation_ ? live_.erase(it) : ++it;
}

bool BackgroundReads::idle() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return live_.empty();
}

void BackgroundReads::run() {
  for (;;) {
    Job job;
    std::exception_ptr failure;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (stopping_) return;
      job = std::move(queue_.front());
      queue_.pop_front();
      if (!wanted_locked(job.ticket)) {
        live_.erase(job.ticket);
        continue;
      }
      running_ = job.ticket;
      // The connection is opened here, on the thread that uses it; under the lock, so that
      // stop() never interrupts one half made.
      if (!reader_) {
        try {
          reader_ = open_reader_();
        } catch (...) {
          failure = std::current_exception();
        }
      }
    }
    if (!failure) {
      try {
        job.read(*reader_);
      } catch (...) {
        failure = std::current_exception();
      }
    }
    std::lock_guard<std::mutex> lock(mutex_);
    running_ = 0;
    read_ended_.notify_all();
    if (stopping_) {
      live_.erase(job.ticket);
      return;
    }
    QMetaObject::invokeMethod(
        this,
        [this, ticket = job.ticket, deliver = std::move(job.deliver), failure, failed = std::move(job.failed)] {
          bool still;
          {
            std::lock_guard<std::mutex> held(mutex_);
            still = wanted_locked(ticket);
            live_.erase(ticket);
          }
          if (!still) return;
          if (failure) {
            if (failed) failed(failure);
          } else if (deliver) {
            deliver();
          }
        },
        Qt::QueuedConnection);
  }
}

}  // namespace kelvane::app
