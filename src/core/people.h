#pragma once
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/postgres_connection.h"
#include "core/server_roles.h"

namespace kelvane {

// The people of a centre on its server: each one a server role (their user name) in one of the
// centre's two groups, signing in with their own password. Only a Manager may change them; the
// server refuses anyone else. A refusal or a bad name throws Error with one clear line; a user
// name is only ever sent as a value, never as SQL text, and a password only as a SCRAM verifier.
struct Person {
  std::string role_name;
  std::string display_name;
  CentreGroup group = CentreGroup::reception;
  bool enabled = true;
  bool must_change_password = false;
};

// Sorted by display name, then user name.
std::vector<Person> list_people(PostgresConnection& connection);

struct NewPerson {
  std::string role_name;
  std::string display_name;  // the user name when empty
  CentreGroup group = CentreGroup::reception;
  std::string first_password;
};
// The new person must change the first password at their first sign-in.
void add_person(PostgresConnection& connection, const NewPerson& person);
void change_group(PostgresConnection& connection, const std::string& role_name, CentreGroup group);
// A disabled person can no longer sign in (NOLOGIN), and the desks they are signed in at lose
// their connection to this centre.
void set_enabled(PostgresConnection& connection, const std::string& role_name, bool enabled);
// The sessions of a disabled person at this centre ended; how many there were.
int end_sessions_of_disabled(PostgresConnection& connection, const std::string& role_name);
// A new first password from a Manager, to be changed again at the next sign-in.
void reset_password(PostgresConnection& connection, const std::string& role_name, const std::string& password);

// The signed-in person's own mark, and setting their own password, which clears it.
bool must_change_password(PostgresConnection& connection);
void change_own_password(PostgresConnection& connection, const std::string& new_password);

// Signing in at a desk of a server centre: the person's own role and password, checked by the
// server. A refusal throws Error (title "Sign In") with one line: a wrong user name or password,
// a disabled user, a user who is not one of this centre's people, an unreachable server. A
// refusal by the server is kept in `refused` (with `attempted_at`, the desk's moment) and written
// to the audit trail with the next sign-in that succeeds; so is the sign-in itself.
struct RefusedSignIn {
  std::string tried_name;
  std::string when;
  std::string reason;
};
struct SignedIn {
  std::unique_ptr<PostgresConnection> connection;
  std::string role_name;
  CentreGroup group = CentreGroup::reception;
  bool must_change_password = false;
};
SignedIn sign_in(const PostgresAddress& server, const std::string& user, const std::string& password,
                 std::vector<RefusedSignIn>& refused, std::string_view attempted_at);

// Sign-in and sign-out in the audit trail, named by the server as every audit row is. A refused
// sign-in has no session to write it: the desk keeps what was tried and writes it through the next
// connection that succeeds, so its row names who was signed in then and, in its details, the user
// name tried and when.
inline constexpr const char* USER_SIGNED_IN = "USER_SIGNED_IN";
inline constexpr const char* USER_SIGNED_OUT = "USER_SIGNED_OUT";
inline constexpr const char* SIGN_IN_REFUSED = "SIGN_IN_REFUSED";
void record_sign_in(PostgresConnection& connection);
void record_sign_out(PostgresConnection& connection);
void record_refused_sign_in(PostgresConnection& connection, std::string_view tried_name, std::string_view when,
                            std::string_view reason);

}  // namespace kelvane
