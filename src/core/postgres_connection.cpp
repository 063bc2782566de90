#include "core/postgres_connection.h"

#include <libpq-fe.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <memory>
#include <vector>

#include "core/sql_parameters.h"

namespace kelvane {

namespace {

// The built-in types whose values read back as numbers or bytes (their numbers are fixed in the server's
// catalogue: pg_type.dat).
constexpr Oid BOOL_OID = 16;
constexpr Oid BYTEA_OID = 17;
constexpr Oid INT8_OID = 20;
constexpr Oid INT2_OID = 21;
constexpr Oid INT4_OID = 23;
constexpr Oid OID_OID = 26;
constexpr Oid FLOAT4_OID = 700;
constexpr Oid FLOAT8_OID = 701;
constexpr Oid NUMERIC_OID = 1700;

// The SQLite result codes that DatabaseError's callers test.
constexpr int SQLITE_LIKE_ERROR = 1;
constexpr int SQLITE_LIKE_BUSY = 5;
constexpr int SQLITE_LIKE_INTERRUPT = 9;
constexpr int SQLITE_LIKE_CONSTRAINT = 19;

int code_of(const std::string& sqlstate) {
  if (sqlstate.rfind("23", 0) == 0) return SQLITE_LIKE_CONSTRAINT;  // integrity constraint violation
  if (sqlstate == "57014") return SQLITE_LIKE_INTERRUPT;
  if (sqlstate == "40001" || sqlstate == "40P01" || sqlstate == "55P03") return SQLITE_LIKE_BUSY;
  return SQLITE_LIKE_ERROR;
}

struct ResultFree {
  void operator()(PGresult* r) const { PQclear(r); }
};
using Result = std::unique_ptr<PGresult, ResultFree>;

std::string trimmed(std::string s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.pop_back();
  return s;
}

// A double in the fewest digits that read back as the same double: 1500.8, not
// 1500.7999999999999, which a numeric column would keep as it stands.
std::string real_text(double d) {
  char buf[40];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d);
  return std::string(buf, ec == std::errc() ? end : buf);
}

Value value_of(const PGresult* r, int row, int col) {
  if (PQgetisnull(r, row, col)) return std::monostate{};
  const char* text = PQgetvalue(r, row, col);
  auto length = static_cast<size_t>(PQgetlength(r, row, col));
  switch (PQftype(r, col)) {
    case INT2_OID:
    case INT4_OID:
    case INT8_OID:
    case OID_OID: return static_cast<std::int64_t>(std::strtoll(text, nullptr, 10));
    case BOOL_OID: return static_cast<std::int64_t>(text[0] == 't' ? 1 : 0);
    case FLOAT4_OID:
    case FLOAT8_OID:
    case NUMERIC_OID: return std::strtod(text, nullptr);
    case BYTEA_OID: {
      size_t n = 0;
      unsigned char* bytes = PQunescapeBytea(reinterpret_cast<const unsigned char*>(text), &n);
      if (!bytes) throw Error("The server sent bytes that cannot be read");
      std::string out(reinterpret_cast<const char*>(bytes), n);
      PQfreemem(bytes);
      return out;
    }
    default: return std::string(text, length);
  }
}

}  // namespace

PostgresError::PostgresError(const std::string& message, std::string sqlstate, std::string context)
    : DatabaseError(message, code_of(sqlstate), std::move(context)), sqlstate_(std::move(sqlstate)) {}

// ---- PostgresConnection ---------------------------------------------------

PostgresConnection::PostgresConnection(const PostgresAddress& address) : password_(address.password) {
  // The string is read first, so that a password written into it is refused before anything
  // goes to a server, and libpq's own complaint, which quotes the string, is not passed on
  // where the string may hold one.
  char* parse_error = nullptr;
  PQconninfoOption* options = PQconninfoParse(address.conninfo.c_str(), &parse_error);
  if (!options) {
    std::string why = parse_error ? trimmed(parse_error) : "out of memory";
    PQfreemem(parse_error);
    std::string lowered = address.conninfo;
    std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (lowered.find("password") != std::string::npos || lowered.find('@') != std::string::npos)
      throw Error("Centre Server", "The server's connection settings cannot be read.");
    throw Error("Centre Server", "The server's connection settings cannot be read: " + why);
  }
  bool has_password = false;
  for (PQconninfoOption* o = options; o->keyword; ++o)
    if (std::string_view(o->keyword) == "password" && o->val && *o->val) has_password = true;
  PQconninfoFree(options);
  if (has_password)
    throw Error("Centre Server",
                "The server's connection settings hold a password. Keep the password out of them: this desk "
                "keeps it apart.");

  // Later entries override what the connection string says.
  std::vector<const char*> keys{"dbname", "client_encoding", "application_name", "connect_timeout"};
  std::vector<const char*> values{address.conninfo.c_str(), "UTF8", "Kelvane", "10"};
  if (!address.user.empty()) {
    keys.push_back("user");
    values.push_back(address.user.c_str());
  }
  if (!address.password.empty()) {
    keys.push_back("password");
    values.push_back(address.password.c_str());
  }
  if (!address.ca_file.empty()) {
    keys.push_back("sslmode");
    values.push_back("verify-full");
    keys.push_back("sslrootcert");
    values.push_back(address.ca_file.c_str());
  }
  keys.push_back(nullptr);
  values.push_back(nullptr);
  conn_ = PQconnectdbParams(keys.data(), values.data(), 1);
  if (!conn_) throw PostgresError("Cannot reach the centre server: out of memory", "");
  if (PQstatus(conn_) != CONNECTION_OK) {
    std::string why = without_password(trimmed(PQerrorMessage(conn_)));
    PQfinish(conn_);
    conn_ = nullptr;
    throw PostgresError("Cannot connect to the centre server: " + why, "08006");
  }
  // The server's notices (a table that was not there to drop) are no one's to read: libpq would
  // print them on standard error.
  PQsetNoticeProcessor(
      conn_, [](void*, const char*) {}, nullptr);
  cancel_ = PQgetCancel(conn_);
  try {
    // Quotes as the SQL standard has them, dates as ISO writes them, reals in the fewest digits
    // that read back the same. Every statement is planned for its own values: a search's plan
    // turns on its term and its page's LIMIT, and the plan the server keeps for any values (after
    // five runs of a prepared statement) walked the register's million reports in 2 s where the
    // term's own plan reads its newest 3,600 in 50 ms.
    exec_script(
        "SET standard_conforming_strings = on; SET DateStyle = 'ISO, YMD'; "
        "SET extra_float_digits = 1; SET plan_cache_mode = force_custom_plan");
  } catch (...) {
    PQfreeCancel(cancel_);
    PQfinish(conn_);
    conn_ = nullptr;
    throw;
  }
}

PostgresConnection::~PostgresConnection() {
  if (cancel_) PQfreeCancel(cancel_);
  if (conn_) PQfinish(conn_);
}

void PostgresConnection::cancel() noexcept {
  if (!cancel_) return;
  char why[256];
  PQcancel(cancel_, why, sizeof why);  // nothing to do when the server cannot be told: the statement ends anyway
}

bool PostgresConnection::lost() const { return !conn_ || PQstatus(conn_) != CONNECTION_OK; }

std::string PostgresConnection::without_password(std::string message) const {
  if (password_.empty()) return message;
  for (size_t at = message.find(password_); at != std::string::npos; at = message.find(password_, at))
    message.replace(at, password_.size(), "(password)");
  return message;
}

void PostgresConnection::fail(pg_result* result, std::string_view context) {
  std::string sqlstate, message;
  if (result) {
    const char* state = PQresultErrorField(result, PG_DIAG_SQLSTATE);
    const char* primary = PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY);
    const char* detail = PQresultErrorField(result, PG_DIAG_MESSAGE_DETAIL);
    if (state) sqlstate = state;
    if (primary) message = primary;
    if (detail) message += std::string(message.empty() ? "" : ". ") + detail;
  }
  if (message.empty()) message = trimmed(PQerrorMessage(conn_));
  if (PQstatus(conn_) == CONNECTION_BAD) {
    // The server's prepared statements went with the connection.
    prepared_.clear();
    message = "The connection to the centre server was lost: " + message;
    if (sqlstate.empty()) sqlstate = "08006";
  }
  PQclear(result);
  throw PostgresError(without_password(message), sqlstate, std::string(context));
}

pg_result* PostgresConnection::run(std::string_view sql, const Params& params) {
  auto it = prepared_.find(std::string(sql));
  if (it == prepared_.end()) {
    NumberedSql numbered = numbered_parameters(sql);
    if (numbered.count != static_cast<int>(params.size()))
      throw Error("SQL expects " + std::to_string(numbered.count) + " parameters, got " +
                  std::to_string(params.size()));
    // Keeping too many statements would pin the server's memory for one-off SQL built per filter.
    if (prepared_.size() > 400) {
      Result gone(PQexec(conn_, "DEALLOCATE ALL"));
      if (PQresultStatus(gone.get()) != PGRES_COMMAND_OK) fail(gone.release(), "DEALLOCATE ALL");
      prepared_.clear();
    }
    // No parameter types: the server gives each the type its place in the statement asks for,
    // as it would a quoted literal there. A value typed by its C++ kind would break shared SQL
    // where a function wants a narrower type (substr's integer against a bigint).
    std::string name = "k" + std::to_string(++next_name_);
    Result made(PQprepare(conn_, name.c_str(), numbered.sql.c_str(), numbered.count, nullptr));
    if (PQresultStatus(made.get()) != PGRES_COMMAND_OK) fail(made.release(), sql);
    it = prepared_.emplace(std::string(sql), Prepared{std::move(name), numbered.count}).first;
  } else if (it->second.count != static_cast<int>(params.size())) {
    throw Error("SQL expects " + std::to_string(it->second.count) + " parameters, got " +
                std::to_string(params.size()));
  }
  std::vector<std::string> texts(params.size());
  std::vector<const char*> values(params.size(), nullptr);
  std::vector<int> lengths(params.size(), 0);
  for (size_t i = 0; i < params.size(); ++i) {
    const Value& v = params[i].v;
    if (std::holds_alternative<std::monostate>(v)) continue;
    if (auto n = std::get_if<std::int64_t>(&v))
      texts[i] = std::to_string(*n);
    else if (auto d = std::get_if<double>(&v))
      texts[i] = real_text(*d);
    else
      texts[i] = std::get<std::string>(v);
    // Values go as text, which ends at a NUL byte: the rest would be lost without a word.
    if (texts[i].find('\0') != std::string::npos)
      throw Error("Parameter " + std::to_string(i + 1) + " holds a NUL byte, which the server's text cannot");
    values[i] = texts[i].c_str();
    lengths[i] = static_cast<int>(texts[i].size());
  }
  PGresult* r =
      PQexecPrepared(conn_, it->second.name.c_str(), it->second.count, values.data(), lengths.data(), nullptr, 0);
  ExecStatusType status = PQresultStatus(r);
  if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK) fail(r, sql);
  return r;
}

Rows PostgresConnection::q(std::string_view sql, const Params& params) {
  Result r(run(sql, params));
  int cols = PQnfields(r.get());
  auto names = std::make_shared<std::vector<std::string>>();
  for (int c = 0; c < cols; ++c) names->push_back(PQfname(r.get(), c));
  Rows rows;
  int count = PQntuples(r.get());
  rows.reserve(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    std::vector<Value> values;
    values.reserve(static_cast<size_t>(cols));
    for (int c = 0; c < cols; ++c) values.push_back(value_of(r.get(), i, c));
    rows.emplace_back(names, std::move(values));
  }
  return rows;
}

std::optional<Row> PostgresConnection::one(std::string_view sql, const Params& params) {
  auto rows = q(sql, params);
  if (rows.empty()) return std::nullopt;
  return std::move(rows.front());
}

std::optional<Rows> PostgresConnection::q_within(int milliseconds, std::string_view sql, const Params& params) {
  // Inside a transaction the budget runs under a savepoint: a statement the server gave up on
  // aborts what it ran in, which is then only the savepoint, and the limit goes with it. Outside
  // one, the limit is put back by hand.
  const bool inside = in_transaction();
  const std::string limit = "statement_timeout = " + std::to_string(std::max(1, milliseconds));
  exec_script(inside ? "SAVEPOINT kelvane_budget; SET LOCAL " + limit : "SET " + limit);
  auto put_back = [&] {
    if (!conn_ || PQstatus(conn_) != CONNECTION_OK) return;
    if (!inside) {
      PQclear(PQexec(conn_, "SET statement_timeout = DEFAULT"));
    } else if (PQtransactionStatus(conn_) == PQTRANS_INERROR) {
      PQclear(PQexec(conn_, "ROLLBACK TO SAVEPOINT kelvane_budget; RELEASE SAVEPOINT kelvane_budget"));
    } else {
      PQclear(PQexec(conn_, "SET LOCAL statement_timeout = DEFAULT; RELEASE SAVEPOINT kelvane_budget"));
    }
  };
  try {
    Rows rows = q(sql, params);
    put_back();
    return rows;
  } catch (const PostgresError& e) {
    put_back();
    if (e.is_cancelled()) return std::nullopt;
    throw;
  } catch (...) {
    put_back();
    throw;
  }
}

std::int64_t PostgresConnection::execute(std::string_view sql, const Params& params) {
  std::optional<std::int64_t> ignored;
  return execute(sql, params, ignored);
}

std::int64_t PostgresConnection::execute(std::string_view sql, const Params& params,
                                         std::optional<std::int64_t>& returned) {
  Result r(run(sql, params));
  returned.reset();
  if (PQntuples(r.get()) > 0 && PQnfields(r.get()) > 0 && !PQgetisnull(r.get(), 0, 0))
    returned = std::strtoll(PQgetvalue(r.get(), 0, 0), nullptr, 10);
  const char* changed = PQcmdTuples(r.get());
  return changed && *changed ? std::strtoll(changed, nullptr, 10) : 0;
}

void PostgresConnection::exec_script(std::string_view sql) {
  std::string s(sql);
  PGresult* r = PQexec(conn_, s.c_str());
  ExecStatusType status = PQresultStatus(r);
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) fail(r, sql);
  PQclear(r);
}

std::int64_t PostgresConnection::copy_in(std::string_view copy_sql, const std::function<bool(std::string&)>& next) {
  std::string s(copy_sql);
  PGresult* started = PQexec(conn_, s.c_str());
  if (PQresultStatus(started) != PGRES_COPY_IN) fail(started, copy_sql);
  PQclear(started);
  // Whatever ends the copy, the server's answers are read to the end, so that the connection
  // is ready for the next statement.
  auto finish = [&](const char* abandoned) -> Result {
    PQputCopyEnd(conn_, abandoned);
    Result last;
    while (PGresult* r = PQgetResult(conn_)) {
      if (!last || PQresultStatus(last.get()) == PGRES_COMMAND_OK)
        last.reset(r);
      else
        PQclear(r);
    }
    return last;
  };
  std::string lines;
  try {
    bool more = true;
    while (more) {
      lines.clear();
      more = next(lines);
      if (!lines.empty() && PQputCopyData(conn_, lines.data(), static_cast<int>(lines.size())) != 1) break;
    }
  } catch (...) {
    finish("the copy was abandoned");
    throw;
  }
  Result done = finish(nullptr);
  if (!done || PQresultStatus(done.get()) != PGRES_COMMAND_OK) fail(done.release(), copy_sql);
  const char* rows = PQcmdTuples(done.get());
  return rows && *rows ? std::strtoll(rows, nullptr, 10) : 0;
}

// A lost connection holds no transaction: the server has rolled it back.
bool PostgresConnection::in_transaction() const { return !lost() && PQtransactionStatus(conn_) != PQTRANS_IDLE; }

int PostgresConnection::server_version() const { return PQserverVersion(conn_); }

std::string PostgresConnection::quoted_identifier(std::string_view name) const {
  if (name.find('\0') != std::string_view::npos)
    throw Error("A name holds a NUL byte, which the server's names cannot");
  char* quoted = PQescapeIdentifier(conn_, name.data(), name.size());
  if (!quoted) throw Error("A name cannot be quoted for the server: " + trimmed(PQerrorMessage(conn_)));
  std::string out(quoted);
  PQfreemem(quoted);
  return out;
}

std::string PostgresConnection::password_verifier(std::string_view role, std::string_view password) const {
  const std::string r(role), p(password);
  if (p.find('\0') != std::string::npos) throw Error("A password holds a NUL byte, which the server cannot take");
  char* verifier = PQencryptPasswordConn(conn_, p.c_str(), r.c_str(), "scram-sha-256");
  // libpq's message names neither the password nor anything made of it.
  if (!verifier) throw Error("The password could not be prepared for the server: " + trimmed(PQerrorMessage(conn_)));
  std::string out(verifier);
  PQfreemem(verifier);
  return out;
}

// ---- PostgresTransaction --------------------------------------------------

PostgresTransaction::PostgresTransaction(PostgresConnection& connection, Kind kind) : connection_(connection) {
  if (connection_.in_transaction()) throw Error("A transaction is already open on this connection");
  try {
    if (kind == Kind::snapshot)
      connection_.exec_script("BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY");
    else
      connection_.exec_script("BEGIN; SELECT pg_advisory_xact_lock(" + std::to_string(CENTRE_WRITE_LOCK) + ")");
  } catch (...) {
    rollback();
    throw;
  }
}

PostgresTransaction::~PostgresTransaction() {
  if (!done_) rollback();
}

void PostgresTransaction::rollback() noexcept {
  pg_conn* conn = connection_.conn_;
  // A lost connection has rolled back already.
  if (conn && PQstatus(conn) == CONNECTION_OK && PQtransactionStatus(conn) != PQTRANS_IDLE)
    PQclear(PQexec(conn, "ROLLBACK"));
}

void PostgresTransaction::commit() {
  // The server answers COMMIT of a transaction that an error has aborted by rolling it back,
  // without an error: that is a failure here.
  if (PQtransactionStatus(connection_.conn_) == PQTRANS_INERROR) {
    rollback();
    done_ = true;
    throw PostgresError("The changes were not saved: a statement in them failed", "25P02");
  }
  connection_.exec_script("COMMIT");
  done_ = true;
}

}  // namespace kelvane
