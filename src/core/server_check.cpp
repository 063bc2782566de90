/*
 * Tries one connection to a PostgreSQL server and turns the outcome into a single line for the
 * user. On success the line carries the server's version number, rewritten as dotted text; on
 * failure the exception's message is searched for known phrases and replaced by a plainer reason.
 * Nothing is kept between calls.
 */
#include "core/server_check.h"

#include <exception>

// A build without the server's client library (a Windows build made without libpq) still builds
// the desk: the check then says the server cannot be reached from it.
#if __has_include(<libpq-fe.h>)
#define KELVANE_HAS_LIBPQ 1
#endif

namespace kelvane {

namespace {

bool has(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// The first "quoted" name after `after` in libpq's message.
std::string quoted_after(std::string_view text, std::string_view after) {
  // The search for the opening quote starts past the phrase, so names quoted earlier in the
  // message are skipped. A missing phrase or quote gives an empty string.
  size_t at = text.find(after);
  if (at == std::string_view::npos) return {};
  size_t open = text.find('"', at + after.size());
  if (open == std::string_view::npos) return {};
  size_t close = text.find('"', open + 1);
  if (close == std::string_view::npos) return {};
  return std::string(text.substr(open + 1, close - open - 1));
}

}  // namespace

std::string server_version_text(int version) {
  if (version >= 100000) return std::to_string(version / 10000) + "." + std::to_string(version % 10000);
  // Below 100000 the number has three parts: 90624 gives 9, then 906 % 100 = 6, then 24.
  return std::to_string(version / 10000) + "." + std::to_string(version / 100 % 100) + "." +
         std::to_string(version % 100);
}

// The first matching phrase decides. Matching is case-sensitive and by the English wording, so a
// translated message falls through to its own first line.
std::string connection_failure_reason(std::string_view m) {
  if (has(m, "password authentication failed") || has(m, "no password supplied") || has(m, "password is required") ||
      has(m, "fe_sendauth"))
    return "wrong user name or password.";
  if (has(m, "could not translate host name"))
    return "unknown server: no computer is called \"" + quoted_after(m, "host name") + "\".";
  if (has(m, "certificate verify failed") || has(m, "self-signed certificate") || has(m, "unable to get local issuer"))
    return "the server's certificate is not trusted: the chosen CA file did not sign it.";
  // libpq quotes the certificate's name before this phrase and the requested host after it; the
  // host is the one shown.
  if (has(m, "does not match host name"))
    return "the server's certificate is for another name than \"" + quoted_after(m, "does not match host name") + "\".";
  if (has(m, "root certificate file"))
    return "the CA file \"" + quoted_after(m, "root certificate file") + "\" cannot be read.";
  if (has(m, "timeout expired")) return "the server did not answer in time.";
  if (has(m, "Connection refused")) return "nothing answers at that server and port (is the server running?).";
  if (has(m, "Network is unreachable") || has(m, "No route to host")) return "the server's network cannot be reached.";
  // Both parts are needed: a pg_hba.conf refusal also quotes a database name, but does not say it
  // is missing.
  if (has(m, "database \"") && has(m, "\" does not exist"))
    return "the server has no database \"" + quoted_after(m, "database") + "\".";
  if (has(m, "pg_hba.conf")) return "the server does not let this desk in (its pg_hba.conf).";
  if (has(m, "server does not support SSL")) return "the server does not offer TLS.";
  // libpq's own first line, without its "connection to server at … failed:" lead.
  std::string_view line = m.substr(0, m.find('\n'));
  // 'connection to server at "db", port 5432 failed: FATAL:  role "ann" does not exist' ends up as
  // 'role "ann" does not exist.'; the 8 is the length of "failed: ".
  if (size_t at = line.find("failed: "); at != std::string_view::npos) line = line.substr(at + 8);
  if (line.rfind("FATAL:", 0) == 0) line = line.substr(6);
  while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
  std::string out(line);
  if (out.empty()) return "the server gave no reason.";
  if (out.back() != '.') out += '.';
  return out;
}

ServerCheck check_server(const PostgresAddress& address) {
#ifdef KELVANE_HAS_LIBPQ
  try {
    PostgresConnection connection(address);
    return {true, "Connected to PostgreSQL " + server_version_text(connection.server_version()) + "."};
  } catch (const std::exception& e) {
    // A failure becomes a result with connected false, not an exception for the caller.
    return {false, "Cannot connect: " + connection_failure_reason(e.what())};
  }
#else
  (void)address;
  return {false, "Cannot connect: this build of the program has no PostgreSQL client."};
#endif
}

}  // namespace kelvane
