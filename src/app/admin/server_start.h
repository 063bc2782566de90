#pragma once
#include <functional>

#include "core/data_paths.h"
#include "core/postgres_connection.h"

class QWidget;

namespace kelvane::platform {
class SecretStore;
}

namespace kelvane::app {

class Prompter;

// Where the program works from this start on.
enum class StartOn {
  centre_server,        // `open` succeeded: the caller has the server's database
  this_computers_file,  // the desk keeps no connection, or the user chose the file
  quit,                 // the user closed the question: nothing is opened
};

// Opens the centre's database over `address` and keeps it for the caller; throws what stops it
// (the server cannot be reached, refuses this desk, is not this program's).
using OpenCentreServer = std::function<void(const PostgresAddress& address)>;

// At start-up, before the window is built: when this desk keeps a connection to a centre server,
// tries `open` (on a thread of its own, the event loop running, with a busy window after a
// moment) until it succeeds or the user gives up. When it fails, one question says why in one
// line and offers "Retry" and "Work on This Computer's File"; no database is opened in the
// server's place. A connection file that cannot be read is asked about the same way.
StartOn choose_where_to_start(const DataPaths& paths, const platform::SecretStore& secrets,
                              const OpenCentreServer& open, Prompter& prompter, QWidget* parent = nullptr);

inline constexpr const char* RETRY_CHOICE = "Retry";
inline constexpr const char* LOCAL_FILE_CHOICE = "Work on This Computer's File";

}  // namespace kelvane::app
