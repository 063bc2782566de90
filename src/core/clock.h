#pragma once
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace kelvane {

// All moments in the program are naive local wall-clock times, stored to the second.
using LocalTime = std::chrono::local_seconds;

class Clock {
 public:
  virtual ~Clock() = default;
  virtual LocalTime now() const = 0;
  // A clock that moves only when told to: it decides every moment, even where the data's own
  // clock (a centre server's) would otherwise be asked.
  virtual bool stands_still() const { return false; }
  std::string today_text() const;   // YYYY-MM-DD
  std::string moment_text() const;  // YYYY-MM-DDTHH:MM:SS
};

class SystemClock final : public Clock {
 public:
  LocalTime now() const override;
};

// A clock that stands still until told to move; tests use it for every time rule.
class FixedClock final : public Clock {
 public:
  explicit FixedClock(LocalTime t) : t_(t) {}
  // Accepts "YYYY-MM-DDTHH:MM:SS" or "YYYY-MM-DD HH:MM:SS".
  explicit FixedClock(std::string_view moment);
  LocalTime now() const override { return t_; }
  bool stands_still() const override { return true; }
  void set(LocalTime t) { t_ = t; }
  void set(std::string_view moment);
  void advance(std::chrono::seconds s) { t_ += s; }

 private:
  LocalTime t_;
};

}  // namespace kelvane
