#pragma once
#include <functional>

#include "app/app_context.h"
#include "core/postgres_connection.h"

namespace kelvane::app {

class App;

// Returns once the centre server at `address` answers this desk; throws what stops it otherwise.
// The desk's kept connection names the last person who signed in, with their password only when
// they asked for it to be kept: the server asking for a password, or refusing the kept one, still
// shows that it is there, and the sign-in window then asks for the person's own.
void reach_centre_server(const PostgresAddress& address);

// A desk of a centre server from its start on: the sign-in window, then the main window as the
// person who signed in (its database and readers connect with their user name and password, held
// in memory only), and the sign-in window again after each "Sign Out", which is recorded. Returns
// once the sign-in window or the main window is closed otherwise; nothing more is opened then.
// `shown` is told of each main window once it shows, and of its end (nullptr).
void run_server_desk(const AppContext& desk, PostgresAddress server, const std::function<void(App*)>& shown = {});

}  // namespace kelvane::app
