/*
 * Carries a server connection between three shapes: the fields of a form, a PostgresAddress, and
 * two marked two-line files on disk. A form goes through address_from_form to
 * save_desk_connection; load_desk_connection and form_from_address lead back. All of these pass
 * through the same parser and formatter, so quoting is decided in one place. The CA file travels
 * in its own field in memory but as sslrootcert on disk, so save folds it into the string and load
 * takes it out again. The connection file decides whether a connection exists: without it the
 * password file is not even read.
 */
#include "core/desk_connection.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>
#include <sstream>
#include <system_error>

#include "core/error.h"
#include "core/files.h"
#include "core/protected_settings.h"
#include "platform/secret_store.h"

namespace kelvane {

namespace fs = std::filesystem;

namespace {

// our_lines compares this text whole with a file's first line, so changing a single character
// makes load refuse the files desks already hold.
constexpr std::string_view CONNECTION_MARKER = "# Kelvane centre server connection 1 (the password is kept apart)";
constexpr std::string_view PASSWORD_MARKER = "# Kelvane centre server password 1";
constexpr const char* UNREADABLE = "Centre Server Settings Unreadable";

// The keys libpq 15 takes, less the ones that carry a secret (kept apart, never in the file) and
// `replication`, which would make a desk's connection a replication stream.
constexpr std::string_view KNOWN_KEYS[] = {"host",
                                           "hostaddr",
                                           "port",
                                           "dbname",
                                           "user",
                                           "passfile",
                                           "channel_binding",
                                           "connect_timeout",
                                           "client_encoding",
                                           "options",
                                           "application_name",
                                           "fallback_application_name",
                                           "keepalives",
                                           "keepalives_idle",
                                           "keepalives_interval",
                                           "keepalives_count",
                                           "tcp_user_timeout",
                                           "sslmode",
                                           "requiressl",
                                           "sslcompression",
                                           "sslcert",
                                           "sslkey",
                                           "sslrootcert",
                                           "sslcrl",
                                           "sslcrldir",
                                           "sslsni",
                                           "requirepeer",
                                           "ssl_min_protocol_version",
                                           "ssl_max_protocol_version",
                                           "krbsrvname",
                                           "gsslib",
                                           "gssencmode",
                                           "service",
                                           "target_session_attrs"};

// An exact, case-sensitive match: "Host" is not known. Save and load both ask here, so a key taken
// out of the list also makes files already holding it count as damaged.
bool is_known_key(std::string_view key) {
  return std::find(std::begin(KNOWN_KEYS), std::end(KNOWN_KEYS), key) != std::end(KNOWN_KEYS);
}

// The cast matters: std::isspace is undefined for a negative char, which a byte of UTF-8 text can
// be where char is signed.
bool is_space(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// Tab, carriage return and newline all count as control characters. The unsigned cast lets UTF-8
// bytes from 0x80 up pass; as signed chars they would be negative and so below 0x20.
bool has_control(std::string_view s) {
  return std::any_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}

// An absent file gives nullopt, an empty one gives an empty string. Callers rely on the
// difference: absent means nothing is kept, while empty is refused by our_lines as damaged.
std::optional<std::string> read_whole(const fs::path& file) {
  std::error_code ec;
  if (!fs::exists(file, ec)) return std::nullopt;
  std::ifstream in(file, std::ios::binary);
  if (!in) throw Error(UNREADABLE, "The file " + utf8_path(file) + " cannot be read.");
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) throw Error(UNREADABLE, "The file " + utf8_path(file) + " cannot be read.");
  return bytes;
}

// The lines of a small file of ours: the marker and `count` more, each ended by a newline.
std::optional<std::vector<std::string>> our_lines(const std::string& bytes, std::string_view marker, size_t count) {
  // The size is tested before the bytes are split, so a large foreign file is not cut into lines
  // first.
  if (bytes.size() > 64 * 1024) return std::nullopt;
  std::vector<std::string> lines;
  std::istringstream in(bytes);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  if (bytes.empty() || bytes.back() != '\n') return std::nullopt;  // cut short
  // std::getline yields no extra line after the last newline, so "marker\nhost=db\n" gives two
  // lines and passes with count 1. A file saved again with CRLF endings fails here, since its
  // first line then ends in a carriage return.
  if (lines.size() != count + 1 || lines[0] != marker) return std::nullopt;
  for (const auto& l : lines)
    if (has_control(l)) return std::nullopt;
  return lines;
}

// Built for the caller to throw, and shared by both files. The text names the path and nothing of
// the content, which may be a password.
Error damaged(const fs::path& file) {
  return Error(UNREADABLE, "The centre server's connection kept in " + utf8_path(file) +
                               " is damaged or is not this program's. Enter the server again in Center Settings "
                               "(Centre Server), or remove the file to work on this computer's own file.");
}

// The value libpq takes: the last one given for the key.
std::string value_of(const ConninfoPairs& pairs, std::string_view key) {
  // Searched from the back: "host=a host=b" gives "b". A key that is absent and one set to nothing
  // both come back as an empty string, so callers cannot tell them apart.
  for (auto it = pairs.rbegin(); it != pairs.rend(); ++it)
    if (it->first == key) return it->second;
  return {};
}

// The name beside the data folder: "<folder>" + `suffix`, in the system's own characters (an Urdu
// folder name has no narrow form on Windows).
fs::path beside_data_folder(const DataPaths& paths, const char* suffix) {
  // A root ending in a separator has no filename, so its parent is taken: "/srv/data/" becomes
  // "/srv/data" and then "/srv/data.centre-server". Appending to the unstripped path would put the
  // file inside the data folder.
  fs::path file = paths.root.has_filename() ? paths.root : paths.root.parent_path();
  file += suffix;
  return file;
}

// Removes every pair with the key, not just the last, so an earlier duplicate cannot come back
// into force. The key must not be a view into `pairs`, whose strings are moved about during the
// removal.
void erase_key(ConninfoPairs& pairs, std::string_view key) {
  pairs.erase(std::remove_if(pairs.begin(), pairs.end(), [&](const auto& p) { return p.first == key; }), pairs.end());
}

}  // namespace

fs::path desk_connection_file(const DataPaths& paths) { return beside_data_folder(paths, ".centre-server"); }

fs::path desk_password_file(const DataPaths& paths) { return beside_data_folder(paths, ".centre-server-password"); }

// ---- connection strings ----

std::string conninfo_value(std::string_view value) {
  // An empty value has to be quoted: written bare, "user= port=5432" would be read back with user
  // set to "port=5432", because white space after '=' is skipped.
  bool plain = !value.empty() && std::all_of(value.begin(), value.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_' || c == ':' || c == '/';
  });
  if (plain) return std::string(value);
  std::string out = "'";
  for (char c : value) {
    // For example, it's becomes 'it\'s', and a Windows path such as C:\ca.pem becomes
    // 'C:\\ca.pem'. parse_conninfo undoes exactly this.
    if (c == '\'' || c == '\\') out += '\\';
    out += c;
  }
  return out + "'";
}

// Repeated keys are all kept, in the order given; value_of settles which one counts. An empty or
// blank string gives no pairs and no error, so callers that need a server test for that
// themselves.
ConninfoPairs parse_conninfo(std::string_view s) {
  ConninfoPairs pairs;
  size_t i = 0;
  auto skip_space = [&] {
    while (i < s.size() && is_space(s[i])) ++i;
  };
  for (skip_space(); i < s.size(); skip_space()) {
    size_t key_start = i;
    while (i < s.size() && !is_space(s[i]) && s[i] != '=') ++i;
    std::string key(s.substr(key_start, i - key_start));
    skip_space();
    // The key loop stops at white space, '=' or the end, so "host db" fails here on finding 'd'
    // where '=' was due, and "=db" fails on its empty key.
    if (key.empty() || i >= s.size() || s[i] != '=')
      throw Error("Centre Server", "The connection settings are not in key = value form.");
    ++i;
    skip_space();
    std::string value;
    if (i < s.size() && s[i] == '\'') {
      ++i;
      bool closed = false;
      while (i < s.size()) {
        char c = s[i++];
        if (c == '\\') {
          // The escaped character is taken as it stands, so \' does not close the value. A
          // backslash at the very end adds nothing, and the value is then reported as unclosed.
          if (i < s.size()) value += s[i++];
        } else if (c == '\'') {
          closed = true;
          break;
        } else {
          value += c;
        }
      }
      if (!closed) throw Error("Centre Server", "The connection settings have a quote that is not closed.");
    } else {
      while (i < s.size() && !is_space(s[i])) {
        if (s[i] == '\\' && ++i == s.size()) break;  // a last backslash stands for nothing, as in libpq
        value += s[i++];
      }
    }
    pairs.emplace_back(std::move(key), std::move(value));
  }
  return pairs;
}

std::string format_conninfo(const ConninfoPairs& pairs) {
  std::string out;
  for (const auto& [k, v] : pairs) {
    if (!out.empty()) out += ' ';
    out += k + "=" + conninfo_value(v);
  }
  return out;
}

bool is_this_computer(std::string_view host) {
  if (host.empty()) return true;
  // libpq takes a list of hosts: every one of them must be this computer.
  if (size_t comma = host.find(','); comma != std::string_view::npos)
    return is_this_computer(host.substr(0, comma)) && is_this_computer(host.substr(comma + 1));
  // Looking at the first character relies on the empty host having returned above. A leading '/'
  // or '@' is how libpq tells a Unix socket from a network name.
  if (host == "localhost" || host == "::1" || host.front() == '/' || host.front() == '@') return true;
  // 127.x.y.z written as an address (127.example.org is a name, anywhere).
  bool address = std::all_of(host.begin(), host.end(),
                             [](char c) { return std::isdigit(static_cast<unsigned char>(c)) || c == '.'; });
  return address && host.rfind("127.", 0) == 0;
}

// Empty fields add no pair, so a form left wholly empty gives an empty connection string, which
// save_desk_connection refuses.
PostgresAddress address_from_form(const ServerForm& form) {
  for (const auto* field : {&form.host, &form.port, &form.database, &form.user, &form.ca_file})
    if (has_control(*field) || field->find_first_of("\r\n") != std::string::npos)
      throw Error("Centre Server", "A field of the server's connection holds a line break or a control character.");
  ConninfoPairs pairs;
  if (!form.host.empty()) pairs.emplace_back("host", form.host);
  if (!form.port.empty()) {
    // Five digits at most keeps std::stoi from overflowing, and digits alone keep it from
    // throwing. "70000" passes here and is stopped by the range test; "-1" is stopped here.
    bool digits = form.port.size() <= 5 && std::all_of(form.port.begin(), form.port.end(), [](char c) {
                    return std::isdigit(static_cast<unsigned char>(c));
                  });
    if (!digits || std::stoi(form.port) < 1 || std::stoi(form.port) > 65535)
      throw Error("Centre Server", "The port must be a number from 1 to 65535.");
    pairs.emplace_back("port", form.port);
  }
  if (!form.database.empty()) pairs.emplace_back("dbname", form.database);
  if (!form.user.empty()) pairs.emplace_back("user", form.user);
  if (form.ca_file.empty() && !is_this_computer(form.host))
    throw Error("Centre Server",
                "Choose the CA file of the server's certificate: a server on another computer is reached over "
                "TLS, and its certificate is checked against that authority.");
  // The password and the CA file stay out of the string. The sslmode that goes with a CA file is
  // added only when the address is saved.
  return PostgresAddress{format_conninfo(pairs), form.password, form.ca_file};
}

ServerForm form_from_address(const PostgresAddress& address) {
  ServerForm form;
  ConninfoPairs pairs = parse_conninfo(address.conninfo);
  form.host = value_of(pairs, "host");
  form.port = value_of(pairs, "port");
  form.database = value_of(pairs, "dbname");
  form.user = value_of(pairs, "user");
  form.password = address.password;
  form.ca_file = address.ca_file;
  return form;
}

// ---- the desk's files ----

std::optional<PostgresAddress> load_desk_connection(const DataPaths& paths, const platform::SecretStore& secrets) {
  const fs::path file = desk_connection_file(paths);
  auto bytes = read_whole(file);
  if (!bytes) return std::nullopt;
  auto lines = our_lines(*bytes, CONNECTION_MARKER, 1);
  if (!lines) throw damaged(file);
  ConninfoPairs pairs;
  try {
    pairs = parse_conninfo((*lines)[1]);
  } catch (const Error&) {
    throw damaged(file);
  }
  // A marker followed by a blank line parses without error to no pairs. Accepted, it would send
  // the desk to libpq's defaults instead of the server it was given.
  if (pairs.empty()) throw damaged(file);
  for (const auto& [k, v] : pairs)
    if (!is_known_key(k)) throw damaged(file);

  PostgresAddress address;
  address.ca_file = value_of(pairs, "sslrootcert");
  erase_key(pairs, "sslrootcert");
  if (!address.ca_file.empty()) {
    // Written with the CA file; anything weaker would not check the server's certificate.
    if (value_of(pairs, "sslmode") != "verify-full") throw damaged(file);
    // Dropped once checked, because the CA file in the address now stands for it; saving puts it
    // back. Without a CA file, any sslmode in the file stays in the connection string.
    erase_key(pairs, "sslmode");
  }
  address.conninfo = format_conninfo(pairs);

  const fs::path secret_file = desk_password_file(paths);
  if (auto sealed_bytes = read_whole(secret_file)) {
    auto secret_lines = our_lines(*sealed_bytes, PASSWORD_MARKER, 1);
    // The line must start with the protected marker, so a password typed into the file in clear is
    // refused, not used.
    if (!secret_lines || (*secret_lines)[1].rfind(PROTECTED_MARKER, 0) != 0) throw damaged(secret_file);
    auto clear = secrets.open(std::string_view((*secret_lines)[1]).substr(PROTECTED_MARKER.size()));
    if (!clear)
      throw Error(UNREADABLE, "The centre server's password kept in " + utf8_path(secret_file) +
                                  " cannot be opened by this user on this computer. Enter the password again in "
                                  "Center Settings (Centre Server).");
    address.password = *clear;
  }
  return address;
}

void save_desk_connection(const DataPaths& paths, const platform::SecretStore& secrets,
                          const PostgresAddress& address) {
  ConninfoPairs pairs = parse_conninfo(address.conninfo);
  for (const auto& [k, v] : pairs) {
    // Tested before the list of known keys, which lacks both names; the other way round the user
    // would be told only that the key is unknown.
    if (k == "password" || k == "sslpassword")
      throw Error("Centre Server",
                  "The server's connection settings hold a password. Keep the password out of them: this desk "
                  "keeps it apart.");
    if (!is_known_key(k)) throw Error("Centre Server", "The connection settings name an unknown key: " + k + ".");
    // A line break in a value would add a line to the file, and our_lines would then refuse it at
    // the next load.
    if (has_control(v)) throw Error("Centre Server", "The connection setting " + k + " holds a control character.");
  }
  std::string ca_file = address.ca_file;
  std::string named_ca = value_of(pairs, "sslrootcert");
  if (!named_ca.empty() && !ca_file.empty() && named_ca != ca_file)
    throw Error("Centre Server", "The connection settings name two different CA files.");
  if (ca_file.empty()) ca_file = named_ca;
  if (has_control(ca_file)) throw Error("Centre Server", "The CA file's name holds a control character.");
  erase_key(pairs, "sslrootcert");
  // A CA file overrides whatever sslmode was given: "host=db sslmode=require" with /ca.pem is
  // saved as "host=db sslmode=verify-full sslrootcert=/ca.pem". Load accepts a CA file with no
  // other mode.
  if (!ca_file.empty()) {
    erase_key(pairs, "sslmode");
    pairs.emplace_back("sslmode", "verify-full");
    pairs.emplace_back("sslrootcert", ca_file);
  }
  if (pairs.empty()) throw Error("Centre Server", "The connection settings name no server.");

  const fs::path secret_file = desk_password_file(paths);
  // Read before anything is replaced, both to have it for the way back and so that an unreadable
  // old file stops the save while nothing has changed.
  const std::optional<std::string> old_secret = read_whole(secret_file);
  auto put_secret = [&](const std::optional<std::string>& bytes) {
    if (bytes) return write_file_atomically(secret_file, *bytes);
    std::error_code ec;
    // Removing a file that is not there sets no error, so saving without a password works whether
    // or not one was kept.
    fs::remove(secret_file, ec);
    if (ec) throw FileWriteError(secret_file, ec.message());
  };
  // The new content, sealing included, is built before put_secret runs, so a failure to seal
  // leaves the old password file in place.
  put_secret(address.password.empty() ? std::nullopt
                                      : std::optional<std::string>(std::string(PASSWORD_MARKER) + "\n" +
                                                                   protect_setting(secrets, address.password) + "\n"));
  // The connection last, and the old password back when it cannot be written: the desk starts as
  // it did before.
  try {
    write_file_atomically(desk_connection_file(paths),
                          std::string(CONNECTION_MARKER) + "\n" + format_conninfo(pairs) + "\n");
  } catch (...) {
    // A second failure while restoring is swallowed, so the caller hears of the first one, the
    // connection file that could not be written.
    try {
      put_secret(old_secret);
    } catch (...) {
    }
    throw;
  }
}

void forget_desk_connection(const DataPaths& paths, const platform::SecretStore&) {
  // The connection file goes first: if removing the password file then fails, load already finds
  // no connection. Files already absent are no error, so this can be called again.
  for (const fs::path& file : {desk_connection_file(paths), desk_password_file(paths)}) {
    std::error_code ec;
    fs::remove(file, ec);
    if (ec) throw FileWriteError(file, ec.message());
  }
}

}  // namespace kelvane
