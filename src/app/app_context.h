#pragma once
#include <memory>
#include <optional>
#include <string>

#include "communications/channels.h"
#include "communications/update_service.h"
#include "core/clock.h"
#include "core/data_paths.h"
#include "core/postgres_connection.h"
#include "core/server_roles.h"

namespace kelvane::platform {
class SecretStore;
class Desktop;
class Spooler;
class Installer;
class CloudFolder;
}  // namespace kelvane::platform

namespace kelvane {
class Database;
}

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

  // The centre server this desk works on, chosen at start; none: the desk's own file.
  std::optional<PostgresAddress> server;
  // Who signed in at a desk of a centre server (`server` then connects as them); none on a desk
  // of its own file, which has no sign-in.
  struct Person {
    std::string role_name;
    CentreGroup group = CentreGroup::reception;
  };
  std::optional<Person> person;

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

  // ---- network ----
  // Whom the program's connections trust. Empty: the system's roots, as shipped. The test
  // suite names its own authority here, so that it can run servers on 127.0.0.1; like the
  // update address, it is a field and not a variable, so that nothing outside can set it.
  communications::TlsOptions tls;
  // Time-outs of the delivery channels and of the update service; tests shorten them.
  communications::ChannelLimits channel_limits;
  communications::Limits update_query_limits = communications::UPDATE_QUERY_LIMITS;
  communications::Limits download_limits = communications::DOWNLOAD_LIMITS;
};

// A connection of a worker thread's own to the data this window works on, read-only.
std::unique_ptr<Database> open_reader(const AppContext& ctx);

}  // namespace kelvane::app
