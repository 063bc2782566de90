#include "core/people.h"

#include <cctype>
#include <functional>

#include "core/error.h"
#include "core/postgres_connection.h"
#include "core/server_check.h"

namespace kelvane {

namespace {

const char* const TITLE = "People";

// The server's own refusal, in the program's words where the server's are its internals.
void as_people_error(const std::function<void()>& call) {
  try {
    call();
  } catch (const PostgresError& e) {
    if (e.sqlstate() == "42501" && std::string_view(e.what()).find("permission denied") != std::string_view::npos)
      throw Error(TITLE, "Only a Manager can change the people of this centre.");
    throw Error(TITLE, e.what());
  }
}

void check_password(const std::string& password) {
  if (password.empty()) throw Error(TITLE, "The password cannot be empty.");
}

// The server's clock, as every other audit row of a server centre.
const char* const AUDIT =
    "INSERT INTO audit (event_time, action, details) "
    "VALUES (to_char(localtimestamp(0), 'YYYY-MM-DD\"T\"HH24:MI:SS'), ?, ?)";

}  // namespace

std::vector<Person> list_people(PostgresConnection& connection) {
  std::vector<Person> people;
  as_people_error([&] {
    // A person in both groups is listed once, as a Manager.
    auto rows = connection.q(
        "SELECT role_name, display_name, grp, enabled, must_change_password FROM ("
        " SELECT DISTINCT ON (r.rolname) r.rolname::text AS role_name,"
        "  COALESCE(p.display_name, r.rolname::text) AS display_name, g.grp, r.rolcanlogin AS enabled,"
        "  COALESCE(p.must_change_password, false) AS must_change_password"
        " FROM centre_groups g"
        " JOIN pg_roles gr ON gr.rolname = g.role_name"
        " JOIN pg_auth_members m ON m.roleid = gr.oid"
        " JOIN pg_roles r ON r.oid = m.member"
        " LEFT JOIN people p ON p.role_name = r.rolname"
        " ORDER BY r.rolname, g.grp = 'Manager' DESC) listed "
        "ORDER BY display_name, role_name");
    for (const auto& row : rows)
      people.push_back({row.text("role_name"), row.text("display_name"),
                        group_of_title(row.text("grp")).value_or(CentreGroup::reception), row.integer("enabled") != 0,
                        row.integer("must_change_password") != 0});
  });
  return people;
}

void add_person(PostgresConnection& connection, const NewPerson& person) {
  if (person.role_name.empty()) throw Error(TITLE, "Enter the user name.");
  check_password(person.first_password);
  const std::string verifier = connection.password_verifier(person.role_name, person.first_password);
  as_people_error([&] {
    connection.q("SELECT add_person(?, ?, ?, ?)",
                 {person.role_name, person.display_name, group_title(person.group), verifier});
  });
}

void change_group(PostgresConnection& connection, const std::string& role_name, CentreGroup group) {
  as_people_error([&] { connection.q("SELECT set_person_group(?, ?)", {role_name, group_title(group)}); });
}

void set_enabled(PostgresConnection& connection, const std::string& role_name, bool enabled) {
  // The server's boolean from its own words: a parameter typed by its place takes 'true'/'false'.
  as_people_error([&] {
    connection.q("SELECT set_person_enabled(?, ?)", {role_name, std::string(enabled ? "true" : "false")});
  });
  // Once the change is committed, so that nobody signs in again in between. Inside the caller's
  // transaction the sessions stay: the caller ends them after its commit.
  if (!enabled && !connection.in_transaction()) end_sessions_of_disabled(connection, role_name);
}

int end_sessions_of_disabled(PostgresConnection& connection, const std::string& role_name) {
  int ended = 0;
  as_people_error(
      [&] { ended = static_cast<int>(connection.one("SELECT end_sessions_of_disabled(?)", {role_name})->integer(0)); });
  return ended;
}

void reset_password(PostgresConnection& connection, const std::string& role_name, const std::string& password) {
  check_password(password);
  const std::string verifier = connection.password_verifier(role_name, password);
  as_people_error([&] { connection.q("SELECT reset_person_password(?, ?)", {role_name, verifier}); });
}

bool must_change_password(PostgresConnection& connection) {
  bool must = false;
  as_people_error([&] { must = connection.one("SELECT must_change_password()")->integer(0) != 0; });
  return must;
}

void change_own_password(PostgresConnection& connection, const std::string& new_password) {
  check_password(new_password);
  auto me = connection.one("SELECT session_user::text")->text(0);
  const std::string verifier = connection.password_verifier(me, new_password);
  as_people_error([&] { connection.q("SELECT set_own_password(?)", {verifier}); });
}

namespace {

const char* const SIGN_IN = "Sign In";

// The server's refusal in one line; only a refusal by the server itself is kept for the audit.
// libpq gives no code for a refused connection, only the server's words (English unless the
// server was set otherwise, when its own words are shown).
struct Refusal {
  std::string line;
  bool by_server;
};
Refusal refusal_of(const std::string& message, const std::string& user) {
  auto says = [&](const char* words) { return message.find(words) != std::string::npos; };
  if (says("password authentication failed")) return {"The user name or the password is wrong.", true};
  if (says("is not permitted to log in"))
    return {"The user \"" + user + "\" is disabled. A Manager can enable it again.", true};
  if (says("permission denied for database"))
    return {"The user \"" + user + "\" is not one of the people of this centre.", true};
  // libpq's message runs over several lines and names the server's internals: its one line.
  std::string reason = connection_failure_reason(message);
  if (!reason.empty()) reason[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(reason[0])));
  if (says("Connection refused") || says("could not translate host name") || says("timeout expired") ||
      says("No route to host") || says("Network is unreachable") || says("could not connect"))
    return {"The centre server cannot be reached. " + reason, false};
  return {reason, false};
}

}  // namespace

SignedIn sign_in(const PostgresAddress& server, const std::string& user, const std::string& password,
                 std::vector<RefusedSignIn>& refused, std::string_view attempted_at) {
  if (user.empty()) throw Error(SIGN_IN, "Enter your user name.");
  if (password.empty()) throw Error(SIGN_IN, "Enter your password.");
  PostgresAddress address = server;
  address.user = user;
  address.password = password;
  SignedIn in;
  auto refuse = [&](const Refusal& r) {
    if (r.by_server) refused.push_back({user, std::string(attempted_at), r.line});
    throw Error(SIGN_IN, r.line);
  };
  try {
    in.connection = std::make_unique<PostgresConnection>(address);
  } catch (const PostgresError& e) {
    refuse(refusal_of(e.what(), user));
  }
  auto group = signed_in_group(*in.connection);
  if (!group) {
    in.connection.reset();
    refuse({"The user \"" + user + "\" is not one of the people of this centre.", true});
  }
  in.group = *group;
  in.role_name = in.connection->one("SELECT session_user::text")->text(0);
  in.must_change_password = must_change_password(*in.connection);
  for (const auto& r : refused) record_refused_sign_in(*in.connection, r.tried_name, r.when, r.reason);
  refused.clear();
  record_sign_in(*in.connection);
  return in;
}

void record_sign_in(PostgresConnection& connection) {
  // Where the desk signed in from: its address as the server saw it, "local" through the socket.
  connection.execute(
      "INSERT INTO audit (event_time, action, details) "
      "VALUES (to_char(localtimestamp(0), 'YYYY-MM-DD\"T\"HH24:MI:SS'), ?, "
      "'from ' || COALESCE(host(inet_client_addr()), 'local'))",
      {USER_SIGNED_IN});
}

void record_sign_out(PostgresConnection& connection) { connection.execute(AUDIT, {USER_SIGNED_OUT, ""}); }

void record_refused_sign_in(PostgresConnection& connection, std::string_view tried_name, std::string_view when,
                            std::string_view reason) {
  connection.execute(
      AUDIT, {SIGN_IN_REFUSED, std::string(tried_name) + " at " + std::string(when) + ": " + std::string(reason)});
}

}  // namespace kelvane
