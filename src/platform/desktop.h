#pragma once
#include <string>

namespace kelvane::platform {

// The desktop's own handlers for files and addresses.
class Desktop {
 public:
  virtual ~Desktop() = default;
  // Opens the file in the viewer the desktop associates with it; does not wait. Throws
  // kelvane::Error when the viewer cannot be started.
  virtual void open_file(const std::string& path) = 0;
  // Opens the address in the default web browser; does not wait.
  virtual void open_url(const std::string& url) = 0;
};

// The system's own: xdg-open with the path or address as its one argument (no shell in
// between) on Linux, the shell's "open" action on Windows.
class SystemDesktop final : public Desktop {
 public:
  void open_file(const std::string& path) override;
  void open_url(const std::string& url) override;
};
// The name the program's entry still uses.
using XdgDesktop = SystemDesktop;

}  // namespace kelvane::platform
