#pragma once
#include <stdexcept>
#include <string>
#include <utility>

namespace kelvane {

// A failure the user should read. `title` is the message box title the screen shows,
// `what()` its text; domain code throws it and the screen that started the action shows it.
class Error : public std::runtime_error {
 public:
  explicit Error(const std::string& message) : std::runtime_error(message), title_("Error") {}
  Error(std::string title, const std::string& message) : std::runtime_error(message), title_(std::move(title)) {}
  const std::string& title() const { return title_; }

 private:
  std::string title_;
};

// The database refused a statement (constraint, syntax, I/O). Carries SQLite's own text, which
// the user reads, and the statement it refused, for whoever has to find out why.
class DatabaseError : public Error {
 public:
  DatabaseError(const std::string& message, int code, std::string context = {})
      : Error("Database Error", message), code_(code), context_(std::move(context)) {}
  int code() const { return code_; }
  const std::string& context() const { return context_; }
  // True for UNIQUE, NOT NULL, FOREIGN KEY and CHECK failures.
  bool is_constraint() const { return (code_ & 0xff) == 19; }

 private:
  int code_;
  std::string context_;
};

}  // namespace kelvane
