#pragma once
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

#include "core/engine.h"
#include "core/postgres_connection.h"

namespace kelvane {

// A search's work budget is counted in SQLite's virtual-machine instructions; the server counts
// none, so the budget becomes a time. The server walks the newest rows about half as fast as the
// desk's file does (a join per row over the connection's own plan, the four ILIKE tests), so
// QUICK_SEARCH_STEPS (4,000,000, some 40 ms on the file) gives its walk 80 ms: at a million
// reports a common test's first page (2,700 reports walked) takes 31-46 ms there, and a walk cut
// off at 40 ms fell back on gathering 130,000 matches (1.3 s).
inline constexpr std::int64_t STEPS_PER_MILLISECOND = 50'000;
int budget_milliseconds(std::int64_t steps);

// The centre server's engine: one connection to its PostgreSQL database.
//   - The write transaction takes the centre's one write lock (see PostgresTransaction), so that
//     writes from every desk go one at a time, as they do on the desk's file.
//   - A statement that inserts and wants the new row's id says `RETURNING id`, a text SQLite
//     takes as well: `last_id` is the first column of the first row it returns (0 without one).
//   - The schema version is the highest migration `kelvane_schema` records.
//   - A connection lost in the middle of a write transaction loses that transaction whole (the
//     server rolls it back) and the caller hears so; the next statement outside a transaction
//     connects again.
class PostgresEngine final : public Engine {
 public:
  // Throws PostgresError when the server cannot be reached, Error for a connection string
  // that holds a password.
  // A `read_only` engine's transactions cannot write, on every connection it makes.
  explicit PostgresEngine(const PostgresAddress& address, bool read_only = false);
  ~PostgresEngine() override;

  Rows q(std::string_view sql, const Params& params) override;
  std::optional<Rows> q_within(std::int64_t steps, std::string_view sql, const Params& params) override;
  Database::Result execute(std::string_view sql, const Params& params) override;
  void exec_script(std::string_view sql) override;
  void begin_write() override;
  void commit() override;
  void rollback() noexcept override;
  bool in_transaction() const override;
  std::int64_t schema_version() override;
  void set_schema_version(std::int64_t version) override;
  void copy_to(const std::filesystem::path& dest, const Database::CopyProgress& progress) override;
  void interrupt() override;
  void clear_interrupt() override;

  PostgresConnection& connection() { return *connection_; }

 private:
  // Connects again when the connection went, outside a transaction: a server restarted or a
  // network that dropped for a moment costs the desk one failed action, not a restart.
  void reconnect_if_lost();
  std::unique_ptr<PostgresConnection> connect() const;
  // Runs one statement, saying what a lost connection means for the transaction it ran in.
  template <class F>
  auto run(F&& statement);
  // An interrupt that landed before a statement began, or between the server's answer and
  // the caller, stops that statement all the same.
  void stop_if_interrupted() const;

  PostgresAddress address_;
  bool read_only_;
  std::mutex swap_;  // the connection is replaced only while no interrupt reads it
  std::unique_ptr<PostgresConnection> connection_;
  std::optional<PostgresTransaction> write_;
  std::atomic<bool> interrupted_{false};
};

}  // namespace kelvane
