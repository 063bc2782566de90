#pragma once
#include <string>

#include "core/clock.h"
#include "core/data_paths.h"

namespace kelvane::platform {
class SecretStore;
class Desktop;
class Installer;
class CloudFolder;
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

  // ---- backups and updates ----
  // The start-up timers (automatic backups, the update check). GUI tests switch them off and
  // drive the checks themselves.
  bool background_tasks = true;
  // The update service's address; empty means the vendor's. A field rather than a setting or
  // a variable, so that a test can point one window at its own server and nothing else can.
  std::string update_service_url;
  // Checks and starts downloaded installers; nullptr means the platform's own with the
  // vendor's key.
  const platform::Installer* installer = nullptr;
  // The Google Drive folder's client; nullptr means a plain folder.
  const platform::CloudFolder* cloud = nullptr;
};

}  // namespace kelvane::app
