#pragma once
#include "core/clock.h"
#include "core/data_paths.h"

namespace kelvane::platform {
class SecretStore;
class Desktop;
class Spooler;
}  // namespace kelvane::platform

namespace kelvane::app {

class Prompter;

// What the main window needs from outside: where the data lives, the time, and the OS
// services. main() passes the real ones; tests pass fixed clocks and recording doubles.
struct AppContext {
  DataPaths paths;
  const Clock& clock;
  const platform::SecretStore& secrets;
  Prompter& prompter;
  platform::Desktop& desktop;
  platform::Spooler& spooler;  // printing: the default printer and its jobs
};

}  // namespace kelvane::app
