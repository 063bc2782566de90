/*
 * Carries database calls to one server connection and replaces that connection when it is found
 * lost between transactions. Most statements pass through run(), which checks the interrupt flag,
 * reconnects if needed and only then calls the statement. An open write transaction lives in
 * write_ and pins the connection, so a loss inside it surfaces as an error. interrupt() shares the
 * flag and, under swap_, the connection pointer with the thread running statements.
 */
#include "core/postgres_engine.h"

#include "core/server_copy.h"

#include <algorithm>
#include <limits>

#include "core/error.h"

namespace kelvane {

namespace {
constexpr int INTERRUPTED = 9;  // the code SQLite gives an interrupted statement, which callers know
constexpr const char* LOST = "08006";
}  // namespace

// Division rounds down and the clamp keeps the result in 1..INT_MAX: a budget smaller than one
// millisecond's steps, zero or negative becomes 1, since a statement_timeout of 0 would mean no
// limit.
int budget_milliseconds(std::int64_t steps) {
  const std::int64_t ms = steps / STEPS_PER_MILLISECOND;
  return static_cast<int>(std::clamp<std::int64_t>(ms, 1, std::numeric_limits<int>::max()));
}

// connect() reads address_ and read_only_, so the class must declare both before connection_.
PostgresEngine::PostgresEngine(const PostgresAddress& address, bool read_only)
    : address_(address), read_only_(read_only), connection_(connect()) {}

std::unique_ptr<PostgresConnection> PostgresEngine::connect() const {
  auto connection = std::make_unique<PostgresConnection>(address_);
  // The setting belongs to the server session, so each replacement connection needs it again.
  if (read_only_) connection->exec_script("SET SESSION CHARACTERISTICS AS TRANSACTION READ ONLY");
  return connection;
}

void PostgresEngine::reconnect_if_lost() {
  // write_ refers to the current connection object, and its earlier statements died with the
  // session; a new connection could not continue them.
  if (write_ || !connection_->lost()) return;
  auto fresh = connect();
  // Connecting happens before the lock, so interrupt() never waits for it, and a failed attempt
  // leaves the old object in place.
  std::lock_guard<std::mutex> hold(swap_);
  connection_ = std::move(fresh);
}

template <class F>
auto PostgresEngine::run(F&& statement) {
  stop_if_interrupted();
  reconnect_if_lost();
  try {
    return statement();
  } catch (const PostgresError& e) {
    // Outside a write transaction the original error goes on and the statement is not repeated;
    // the next call reconnects.
    if (!write_ || !connection_->lost()) throw;
    throw PostgresError(
        "The connection to the centre server was lost, so nothing of this change was saved. Try again once the "
        "server can be reached.",
        LOST, e.context());
  }
}

// The transaction rolls back through the connection, so it must end while that still exists.
PostgresEngine::~PostgresEngine() { write_.reset(); }

void PostgresEngine::stop_if_interrupted() const {
  if (interrupted_.load()) throw DatabaseError("interrupted", INTERRUPTED);
}

Rows PostgresEngine::q(std::string_view sql, const Params& params) {
  Rows rows = run([&] { return connection_->q(sql, params); });
  // A cancel can miss the statement, which then completes; the flag still turns its rows into an
  // interruption.
  stop_if_interrupted();
  return rows;
}

std::optional<Rows> PostgresEngine::q_within(std::int64_t steps, std::string_view sql, const Params& params) {
  try {
    auto rows = run([&] { return connection_->q_within(budget_milliseconds(steps), sql, params); });
    // An empty result means either time spent or a cancel; the flag tells them apart.
    stop_if_interrupted();
    return rows;
  } catch (const PostgresError& e) {
    // A cancel from interrupt() ends the statement as the time limit would: it is no budget
    // spent, and the caller hears of it.
    if (e.is_cancelled() || interrupted_.load()) throw DatabaseError("interrupted", INTERRUPTED);
    throw;
  }
}

Database::Result PostgresEngine::execute(std::string_view sql, const Params& params) {
  std::optional<std::int64_t> returned;
  std::int64_t changes = run([&] { return connection_->execute(sql, params, returned); });
  // The id is 0 when the statement returned no row or a null.
  return {returned.value_or(0), static_cast<int>(changes)};
}

void PostgresEngine::exec_script(std::string_view sql) {
  run([&] { connection_->exec_script(sql); });
}

void PostgresEngine::begin_write() {
  if (write_) throw Error("A transaction is already open on this connection");
  stop_if_interrupted();
  reconnect_if_lost();
  write_.emplace(*connection_, PostgresTransaction::Kind::write);
}

void PostgresEngine::commit() {
  if (!write_) throw Error("No transaction is open on this connection");
  // Whatever the commit's outcome, the transaction is over: a failed commit has rolled back.
  struct End {
    std::optional<PostgresTransaction>& tx;
    ~End() { tx.reset(); }
  } end{write_};
  // COMMIT has not been sent yet, so here the loss is certain to have saved nothing.
  if (connection_->lost())
    throw PostgresError(
        "The connection to the centre server was lost, so nothing of this change was saved. Try again once the "
        "server can be reached.",
        LOST, "COMMIT");
  try {
    write_->commit();
  } catch (const PostgresError&) {
    // The server may have committed before the answer was lost: only a look tells.
    if (!connection_->lost()) throw;
    throw PostgresError(
        "The connection to the centre server was lost while this change was being saved, so whether it was saved "
        "is not known. Look for it before entering it again.",
        LOST, "COMMIT");
  }
}

void PostgresEngine::rollback() noexcept { write_.reset(); }

bool PostgresEngine::in_transaction() const { return write_.has_value() || connection_->in_transaction(); }

std::int64_t PostgresEngine::schema_version() {
  auto row = connection_->one(
      "SELECT CASE WHEN to_regclass('kelvane_schema') IS NULL THEN 0 "
      "ELSE (SELECT COALESCE(MAX(version), 0) FROM kelvane_schema) END");
  return row ? row->integer(0) : 0;
}

void PostgresEngine::set_schema_version(std::int64_t version) {
  connection_->execute(
      "INSERT INTO kelvane_schema (version, program, applied_at) "
      "VALUES (?, 'Kelvane', to_char(localtimestamp(0), 'YYYY-MM-DD\"T\"HH24:MI:SS')) ON CONFLICT DO NOTHING",
      {version});
}

void PostgresEngine::copy_to(const std::filesystem::path& dest, const Database::CopyProgress& progress) {
  // The snapshot makes its file itself, as a new desk's database; the caller's empty one gives way.
  std::error_code ec;
  // If the size cannot be read, the comparison with 0 fails and the file stays.
  if (std::filesystem::exists(dest, ec) && std::filesystem::file_size(dest, ec) == 0) std::filesystem::remove(dest, ec);
  snapshot_to_sqlite(*connection_, dest, [&](const CopyStep& step) {
    // A total of zero rows reports nothing, avoiding a division by zero; 250 of 1000 rows reports
    // 0.25.
    if (progress && step.rows_total > 0)
      progress(static_cast<double>(step.rows_done) / static_cast<double>(step.rows_total));
  });
}

void PostgresEngine::interrupt() {
  // The flag is set before the cancel, so a statement not yet started is stopped by its own check.
  interrupted_ = true;
  std::lock_guard<std::mutex> hold(swap_);
  connection_->cancel();
}

void PostgresEngine::clear_interrupt() { interrupted_ = false; }

}  // namespace kelvane
