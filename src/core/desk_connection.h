#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/data_paths.h"
#include "core/postgres_connection.h"

namespace kelvane {

namespace platform {
class SecretStore;
}

// This desk's way to the centre server, kept beside the data folder (never inside it: a backup
// carries the centre's data, not one desk's connection, and a restore must not change where a
// desk works). Two small private files:
//   <data folder>.centre-server           a marker line, then the libpq connection string (key =
//                                         value form, no password; the CA file as sslrootcert,
//                                         with sslmode=verify-full), readable with psql too
//   <data folder>.centre-server-password  the password, sealed by this user's secret store
// Without the password file, libpq looks in ~/.pgpass as every libpq program does.
std::filesystem::path desk_connection_file(const DataPaths& paths);
std::filesystem::path desk_password_file(const DataPaths& paths);

// The connection this desk keeps; nothing when it keeps none (it works on its own file). Throws
// Error ("Centre Server Settings Unreadable") when the file is damaged, is not this program's, or
// the password cannot be opened by this user's store: never a connection put together from part
// of it.
std::optional<PostgresAddress> load_desk_connection(const DataPaths& paths, const platform::SecretStore& secrets);

// Writes the connection whole (each file replaced atomically, the password file removed when
// the address has none). `conninfo` is in key = value form; one that names a password, a key
// libpq does not know, or a CA file of its own that disagrees with `ca_file` is refused before
// anything is written, by an Error that does not repeat the password.
void save_desk_connection(const DataPaths& paths, const platform::SecretStore& secrets, const PostgresAddress& address);

// Back to this computer's own file: both files go.
void forget_desk_connection(const DataPaths& paths, const platform::SecretStore& secrets);

// ---- connection strings ----

// One value as libpq reads it in a key = value connection string: bare when it is plain, else in
// single quotes with every quote and backslash escaped by a backslash, so that no typed value
// can end itself early and add a key of its own.
std::string conninfo_value(std::string_view value);

// The key = value pairs of a connection string, read by libpq's rules (white space around '=',
// quoted values with backslash escapes). Throws Error naming the fault (an unclosed quote, a key
// without '=') but never quoting a value, which may be a password.
using ConninfoPairs = std::vector<std::pair<std::string, std::string>>;
ConninfoPairs parse_conninfo(std::string_view conninfo);
std::string format_conninfo(const ConninfoPairs& pairs);

// What the "Centre Server" form holds. Empty fields are left to libpq's defaults (this
// computer, 5432, the user's own name).
struct ServerForm {
  std::string host;
  std::string port;
  std::string database;
  std::string user;
  std::string password;
  std::string ca_file;
};

// The address the form describes. Throws Error ("Centre Server") for a port that is not a
// number from 1 to 65535, a field holding a control character, or a host other than this
// computer without a CA file (its certificate could not be checked).
PostgresAddress address_from_form(const ServerForm& form);
// The form a kept address fills in (fields the form has no place for are dropped).
ServerForm form_from_address(const PostgresAddress& address);

// True for a host reached without the network: empty, "localhost", a loopback address, or a
// Unix socket folder.
bool is_this_computer(std::string_view host);

}  // namespace kelvane
