#pragma once
#include <functional>

#include "app/app_context.h"
#include "core/postgres_connection.h"

namespace kelvane::app {

class App;

// A desk of a centre server from its start on: the sign-in window, then the main window as the
// person who signed in (its database and readers connect with their user name and password, held
// in memory only), and the sign-in window again after each "Sign Out", which is recorded. Returns
// once the sign-in window or the main window is closed otherwise; nothing more is opened then.
// `shown` is told of each main window once it shows, and of its end (nullptr).
void run_server_desk(const AppContext& desk, PostgresAddress server, const std::function<void(App*)>& shown = {});

}  // namespace kelvane::app
