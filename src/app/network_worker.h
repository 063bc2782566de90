#pragma once
#include <QObject>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace kelvane::app {

// The one thread on which the main window waits for the network. Jobs run one at a time in
// the order posted; each hands back what to do on the GUI thread, and those calls arrive in
// the same order. A job touches no widget and no database: it gets plain values when posted
// and returns a call that does the rest on the GUI thread.
//
// stop() (also the destructor) cancels the running job through `cancel`, drops the queued
// ones and joins the thread. Results not yet delivered are dropped with this object, so
// nothing cut short is ever recorded.
class NetworkWorker final : public QObject {
 public:
  using Finish = std::function<void()>;
  using Job = std::function<Finish(const std::atomic<bool>& cancel)>;

  explicit NetworkWorker(QObject* parent = nullptr);
  ~NetworkWorker() override;
  NetworkWorker(const NetworkWorker&) = delete;
  NetworkWorker& operator=(const NetworkWorker&) = delete;

  // False (and the job dropped) once stopped.
  bool post(Job job);
  // From a job: a call to run on the GUI thread, in order with the job's own result.
  void to_gui(std::function<void()> call);
  void stop();

 private:
  void run();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Job> queue_;
  bool stopping_ = false;
  std::atomic<bool> cancel_{false};
  std::thread thread_;
};

}  // namespace kelvane::app
