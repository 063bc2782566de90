#pragma once
#include <string>
#include <string_view>

#include "core/postgres_connection.h"

namespace kelvane {

// What "Test Connection" and the start-up attempt tell the user: one line.
struct ServerCheck {
  bool connected = false;
  std::string line;  // "Connected to PostgreSQL 15.4." or "Cannot connect: <reason>"
};

// Connects to the server once and reads its version. Waits on the network (up to libpq's connect
// time-out): never call it on the window's thread.
ServerCheck check_server(const PostgresAddress& address);

// The reason a connection failed, in the user's words, from libpq's or the server's message:
// wrong password, unknown host, certificate not trusted, no answer in time, and so on; an
// unknown failure gives libpq's first line. Never repeats a password (the messages hold none).
std::string connection_failure_reason(std::string_view message);

// "15.4" for 150004, "9.6.24" for 90624.
std::string server_version_text(int version);

}  // namespace kelvane
