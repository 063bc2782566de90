#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/database.h"
#include "core/error.h"

// libpq's connection and result, kept out of every includer.
struct pg_conn;
struct pg_result;
struct pg_cancel;

namespace kelvane {

// The server refused a statement or the connection failed. `code()` keeps the meaning the
// callers of the SQLite engine test for (a constraint failure reads as one); `sqlstate()` is the
// server's own five-character code (empty when no server answered).
class PostgresError : public DatabaseError {
 public:
  PostgresError(const std::string& message, std::string sqlstate, std::string context = {});
  const std::string& sqlstate() const { return sqlstate_; }
  // The server gave up on the statement (a statement timeout, a cancel).
  bool is_cancelled() const { return sqlstate_ == "57014"; }
  // Two transactions got in each other's way; running the whole transaction again may succeed.
  bool is_conflict() const { return sqlstate_ == "40001" || sqlstate_ == "40P01"; }

 private:
  std::string sqlstate_;
};

// Where and how a desk reaches the centre's server. `conninfo` is a libpq connection string (or
// URI) that holds no password: the password comes from the desk's secret store, or from the
// user's ~/.pgpass as for every libpq program. With `ca_file`, the connection is TLS and the
// server's certificate must chain to that authority and name the host (verify-full).
struct PostgresAddress {
  std::string conninfo;
  std::string password;
  std::string ca_file;
  // The person signing in, over the user the connection string names; any text stays one name.
  std::string user = {};
};

// One connection to a PostgreSQL server, in the value types of `Database` (`Params` in, `Rows`
// out). Statements are written with SQLite's `?` parameters, renumbered once when the statement
// is prepared; each is prepared once per connection and kept. A parameter takes the type its
// place in the statement gives it, as a quoted literal would: one with no such place (SELECT ?)
// comes back as text. Results come as text and are
// read back as SQLite would give them: integers and booleans as integers, floating and numeric
// columns as reals, bytea as its bytes, NULL as NULL, the rest as text. Every statement outside
// a PostgresTransaction commits at once. Belongs to one thread at a time.
class PostgresConnection {
 public:
  // Throws Error when the connection string holds a password or cannot be read, PostgresError
  // with the server's or libpq's reason when the connection fails. No message names the password.
  explicit PostgresConnection(const PostgresAddress& address);
  ~PostgresConnection();
  PostgresConnection(const PostgresConnection&) = delete;
  PostgresConnection& operator=(const PostgresConnection&) = delete;

  Rows q(std::string_view sql, const Params& params = {});
  std::optional<Row> one(std::string_view sql, const Params& params = {});
  // `q` that the server abandons after `milliseconds`: nothing (no rows, no error) then, and a
  // transaction it ran in goes on as before. The server counts no instructions, so a search's
  // budget is a time here.
  std::optional<Rows> q_within(int milliseconds, std::string_view sql, const Params& params = {});
  // The number of rows the statement changed. The server has no last inserted row id: a
  // statement that needs it says RETURNING.
  std::int64_t execute(std::string_view sql, const Params& params = {});
  // `execute` of a statement that may say RETURNING: `returned` gets the first column of its
  // first row (the new row's id), when it gave one.
  std::int64_t execute(std::string_view sql, const Params& params, std::optional<std::int64_t>& returned);
  // Several statements without parameters, in one round trip (schema work).
  void exec_script(std::string_view sql);
  // `COPY ... FROM STDIN` in the text format, for moving whole tables: `next` appends the next
  // lines to the buffer it is given and says whether more follow. Returns the rows the server
  // took. When `next` throws, the server discards the copy and the exception goes on.
  std::int64_t copy_in(std::string_view copy_sql, const std::function<bool(std::string& lines)>& next);

  bool in_transaction() const;
  // Asks the server to stop the statement this connection is running, if any. Safe from any
  // thread while the connection is open.
  void cancel() noexcept;
  // The connection went and was not made again.
  bool lost() const;
  // The server's version as a number (150004 for 15.4).
  int server_version() const;

  // For the statements that take no parameters (roles and grants). An identifier quoted as the
  // server reads it (PQescapeIdentifier), whatever quotes or semicolons it holds.
  std::string quoted_identifier(std::string_view name) const;
  // What the server keeps of `password` (a SCRAM-SHA-256 verifier, PQencryptPasswordConn), made on
  // this side, so that the password itself never travels in a statement nor reaches the server's log.
  std::string password_verifier(std::string_view role, std::string_view password) const;

 private:
  pg_result* run(std::string_view sql, const Params& params);
  [[noreturn]] void fail(pg_result* result, std::string_view context);
  std::string without_password(std::string message) const;

  pg_conn* conn_ = nullptr;
  pg_cancel* cancel_ = nullptr;
  std::string password_;
  struct Prepared {
    std::string name;
    int count;
  };
  std::unordered_map<std::string, Prepared> prepared_;
  std::uint64_t next_name_ = 0;
  friend class PostgresTransaction;
};

// All or nothing around several statements. A write transaction takes the centre's one write
// lock first, so that writers from every desk go one at a time, as on the single desk's file,
// and a check made inside it still holds at its commit. A snapshot reads the whole database as
// it was at one moment (repeatable read, read only), for a backup. The destructor rolls back
// unless commit() ran, and never throws.
class PostgresTransaction {
 public:
  enum class Kind { write, snapshot };
  explicit PostgresTransaction(PostgresConnection& connection, Kind kind = Kind::write);
  ~PostgresTransaction();
  PostgresTransaction(const PostgresTransaction&) = delete;
  PostgresTransaction& operator=(const PostgresTransaction&) = delete;
  void commit();

 private:
  void rollback() noexcept;
  PostgresConnection& connection_;
  bool done_ = false;
};

// The key of the write lock (pg_advisory_xact_lock) every desk's write transaction takes.
inline constexpr std::int64_t CENTRE_WRITE_LOCK = 0x4b656c76616e65;  // "Kelvane"

}  // namespace kelvane
