#pragma once
#include <QObject>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "core/database.h"

namespace kelvane::app {

// The one thread on which the screens read what grows with the data (totals of ten years, a
// patient's statement, a search over every patient), on a read-only connection of its own to
// the same file, so that the window keeps answering meanwhile.
//
// A read gets that connection and leaves its result where `deliver`, on the GUI thread, finds
// it; `deliver` and `failed` are made on the GUI thread and run only there. The result is
// delivered only while it is still wanted: not after the user has left the screen
// (`new_screen`), and not when a later read was started under the same slot (a new period, a
// new patient). A read that is no longer wanted is interrupted where it stands. Reads run one at
// a time in the order started.
class BackgroundReads final : public QObject {
 public:
  using Read = std::function<void(Database& reader)>;
  using Deliver = std::function<void()>;
  using Failed = std::function<void(std::exception_ptr)>;
  using OpenReader = std::function<std::unique_ptr<Database>()>;

  explicit BackgroundReads(OpenReader open_reader, QObject* parent = nullptr);
  ~BackgroundReads() override;
  BackgroundReads(const BackgroundReads&) = delete;
  BackgroundReads& operator=(const BackgroundReads&) = delete;

  // Queues `read`. Once it has run, `deliver` (or `failed` with what it threw) runs on the GUI
  // thread if the read is still wanted then. Gives the read's ticket, for `wanted` and `drop`.
  std::uint64_t start(const std::string& slot, Read read, Deliver deliver, Failed failed);
  // Whether the read of this ticket would still be delivered.
  bool wanted(std::uint64_t ticket) const;
  // The read of this ticket is no longer wanted (a cancelled progress window).
  void drop(std::uint64_t ticket);
  // The screen was left: nothing started before is delivered.
  void new_screen();
  // Interrupts the running read, drops the others, joins the thread and closes the connection
  // (before the database file is replaced, and when the window closes). A later start begins
  // anew.
  void stop();
  // Nothing queued, running or on its way to the GUI thread.
  bool idle() const;

 private:
  struct Job {
    std::uint64_t ticket = 0;
    Read read;
    Deliver deliver;
    Failed failed;
  };
  struct Started {
    std::uint64_t generation;
    std::string slot;
  };
  void run();
  bool wanted_locked(std::uint64_t ticket) const;
  void interrupt_unwanted_locked();

  OpenReader open_reader_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable read_ended_;  // the worker's read has ended (stop() waits for it)
  std::deque<Job> queue_;
  bool stopping_ = false;
  std::uint64_t generation_ = 0;
  std::uint64_t next_ticket_ = 0;
  std::map<std::string, std::uint64_t> latest_;  // the newest ticket of each slot
  std::map<std::uint64_t, Started> live_;        // started, not yet delivered nor given up
  std::unique_ptr<Database> reader_;             // used on the worker; interrupted from here
  std::uint64_t running_ = 0;                    // the ticket on the worker now
  std::thread thread_;
};

}  // namespace kelvane::app
