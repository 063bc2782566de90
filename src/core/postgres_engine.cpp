#include "core/postgres_engine.h"

#include <algorithm>
#include <limits>

#include "core/error.h"

namespace kelvane {

namespace {
constexpr int INTERRUPTED = 9;  // the code SQLite gives an interrupted statement, which callers know
}

int budget_milliseconds(std::int64_t steps) {
  const std::int64_t ms = steps / STEPS_PER_MILLISECOND;
  return static_cast<int>(std::clamp<std::int64_t>(ms, 1, std::numeric_limits<int>::max()));
}

PostgresEngine::PostgresEngine(const PostgresAddress& address)
    : connection_(std::make_unique<PostgresConnection>(address)) {}

PostgresEngine::~PostgresEngine() { write_.reset(); }

void PostgresEngine::stop_if_interrupted() const {
  if (interrupted_.load()) throw DatabaseError("interrupted", INTERRUPTED);
}

Rows PostgresEngine::q(std::string_view sql, const Params& params) {
  stop_if_interrupted();
  Rows rows = connection_->q(sql, params);
  stop_if_interrupted();
  return rows;
}

std::optional<Rows> PostgresEngine::q_within(std::int64_t steps, std::string_view sql, const Params& params) {
  stop_if_interrupted();
  try {
    auto rows = connection_->q_within(budget_milliseconds(steps), sql, params);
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
  stop_if_interrupted();
  std::optional<std::int64_t> returned;
  std::int64_t changes = connection_->execute(sql, params, returned);
  return {returned.value_or(0), static_cast<int>(changes)};
}

void PostgresEngine::exec_script(std::string_view sql) {
  stop_if_interrupted();
  connection_->exec_script(sql);
}

void PostgresEngine::begin_write() {
  if (write_) throw Error("A transaction is already open on this connection");
  write_.emplace(*connection_, PostgresTransaction::Kind::write);
}

void PostgresEngine::commit() {
  if (!write_) throw Error("No transaction is open on this connection");
  // Whatever the commit's outcome, the transaction is over: a failed commit has rolled back.
  struct End {
    std::optional<PostgresTransaction>& tx;
    ~End() { tx.reset(); }
  } end{write_};
  write_->commit();
}

void PostgresEngine::rollback() noexcept { write_.reset(); }

bool PostgresEngine::in_transaction() const { return connection_->in_transaction(); }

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

void PostgresEngine::copy_to(const std::filesystem::path&, const Database::CopyProgress&) {
  throw Error("Backup Failed", "A copy of the centre server's data cannot be made from this desk yet.");
}

void PostgresEngine::interrupt() {
  interrupted_ = true;
  connection_->cancel();
}

void PostgresEngine::clear_interrupt() { interrupted_ = false; }

}  // namespace kelvane
