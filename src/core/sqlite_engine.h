#pragma once
#include <sqlite3.h>

#include <atomic>
#include <string>
#include <unordered_map>

#include "core/engine.h"

namespace kelvane {

// The single desk's engine: one connection to an SQLite file.
//
// The file is kept in write-ahead-log mode, so that a reader on a connection of its own (a
// worker computing the totals of ten years) neither waits for the desk's writes nor holds them
// up: under the rollback journal a writer's commit waits until every reader has finished.
class SqliteEngine final : public Engine {
 public:
  enum class Mode {
    write,      // creates the file when missing; foreign keys enforced, write-ahead log
    read_only,  // a second connection to a prepared file, for a worker thread
    untrusted,  // a file from outside, only looked at: nothing stored in it runs
  };
  // Throws DatabaseError when the file cannot be opened.
  SqliteEngine(const std::filesystem::path& path, Mode mode);
  ~SqliteEngine() override;
  SqliteEngine(const SqliteEngine&) = delete;
  SqliteEngine& operator=(const SqliteEngine&) = delete;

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

 private:
  sqlite3_stmt* prepare(std::string_view sql);
  void bind(sqlite3_stmt* st, const Params& params);
  [[noreturn]] void fail(int rc, std::string_view context);
  void close() noexcept;

  sqlite3* db_ = nullptr;
  bool watch_interrupts_ = false;
  std::atomic<bool> interrupted_{false};
  // Prepared statements are kept and reset, not compiled again: screens run the same few
  // statements many times.
  std::unordered_map<std::string, sqlite3_stmt*> cache_;
};

}  // namespace kelvane
