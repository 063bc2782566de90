// The start of a desk of a centre server, and its return after a sign-out.
#include "app/admin/server_desk.h"

#include <QApplication>
#include <cstdio>
#include <exception>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/admin/sign_in_window.h"
#include "app/app.h"
#include "core/desk_connection.h"
#include "core/people.h"

namespace kelvane::app {

void reach_centre_server(const PostgresAddress& address) {
  try {
    PostgresConnection connection(address);
  } catch (const PostgresError& e) {
    const std::string what = e.what();
    for (const char* answered : {"password authentication failed", "no password supplied", "password is required",
                                 "is not permitted to log in", "permission denied for database"})
      if (what.find(answered) != std::string::npos) return;
    throw;
  }
}

void run_server_desk(const AppContext& desk, PostgresAddress server, const std::function<void(App*)>& shown) {
  std::vector<RefusedSignIn> refused;
  for (;;) {
    auto person = sign_in_person_at_desk(desk.paths, desk.secrets, server, refused);
    if (!person) return;
    AppContext context = desk;
    context.server = std::move(person->address);
    context.person = AppContext::Person{person->signed_in.role_name, person->signed_in.group};
    bool signed_out = false;
    {
      // Built anew for each person: nothing of the last one's screens stays.
      App window(std::move(context));
      window.show();
      if (shown) shown(&window);
      QApplication::exec();
      signed_out = window.signed_out();
      if (shown) shown(nullptr);
    }
    if (!signed_out) return;
    try {
      record_sign_out(*person->signed_in.connection);
    } catch (const std::exception& e) {
      // Signed out all the same: the window is gone, and the session ends with the connection.
      std::fprintf(stderr, "The sign-out could not be recorded: %s\n", e.what());
    }
    person.reset();
    // The desk's kept connection may name this person now, and a password they asked to keep.
    try {
      if (auto kept = load_desk_connection(desk.paths, desk.secrets)) server = std::move(*kept);
    } catch (const std::exception&) {
      // The next sign-in goes to the server as it was found at the start.
    }
  }
}

}  // namespace kelvane::app
