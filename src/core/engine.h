#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "core/database.h"

namespace kelvane {

// What `Database` asks of the engine that holds the data: statements, a write transaction, the
// work budget of a search, the schema version and a copy of one moment. Settings, the audit
// trail, the choice of a search's plan and the clock are `Database`'s own, the same on every
// engine. One engine belongs to one thread at a time, except `interrupt`.
class Engine {
 public:
  virtual ~Engine() = default;

  virtual Rows q(std::string_view sql, const Params& params) = 0;
  // `q` that gives up, with nothing (no rows, no error), once the statement has spent `steps`
  // of work without finishing.
  virtual std::optional<Rows> q_within(std::int64_t steps, std::string_view sql, const Params& params) = 0;
  virtual Database::Result execute(std::string_view sql, const Params& params) = 0;
  virtual void exec_script(std::string_view sql) = 0;

  // The one write transaction: every check made inside it still holds at its commit.
  virtual void begin_write() = 0;
  virtual void commit() = 0;
  virtual void rollback() noexcept = 0;
  virtual bool in_transaction() const = 0;

  virtual std::int64_t schema_version() = 0;
  virtual void set_schema_version(std::int64_t version) = 0;
  virtual void copy_to(const std::filesystem::path& dest, const Database::CopyProgress& progress) = 0;

  // Safe from any thread while the engine is open.
  virtual void interrupt() = 0;
  virtual void clear_interrupt() = 0;
};

}  // namespace kelvane
