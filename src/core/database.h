#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/clock.h"

namespace kelvane {

namespace platform {
class SecretStore;
}
class Engine;
struct PostgresAddress;

// Which engine holds the data: the desk's own SQLite file or the centre's PostgreSQL server.
// Domain code asks only where the two engines' SQL differs.
enum class EngineKind { sqlite, server };

// One SQL value as SQLite holds it.
using Value = std::variant<std::monostate, std::int64_t, double, std::string>;

// A bound parameter. Built implicitly from the usual C++ values so that calls read
// db.q("... WHERE id = ?", {id, name}).
struct Param {
  Value v;
  Param() = default;
  Param(std::nullptr_t) {}
  Param(int x) : v(static_cast<std::int64_t>(x)) {}
  Param(long x) : v(static_cast<std::int64_t>(x)) {}
  Param(long long x) : v(static_cast<std::int64_t>(x)) {}
  Param(unsigned x) : v(static_cast<std::int64_t>(x)) {}
  Param(double x) : v(x) {}
  Param(bool x) : v(static_cast<std::int64_t>(x ? 1 : 0)) {}
  Param(const char* s) : v(std::string(s)) {}
  Param(std::string s) : v(std::move(s)) {}
  Param(std::string_view s) : v(std::string(s)) {}
  template <class T>
  Param(const std::optional<T>& o) {
    if (o) *this = Param(*o);
  }
};
using Params = std::vector<Param>;

// A result row, readable by column name and by position.
class Row {
 public:
  Row(std::shared_ptr<const std::vector<std::string>> names, std::vector<Value> values)
      : names_(std::move(names)), values_(std::move(values)) {}

  size_t size() const { return values_.size(); }
  const Value& operator[](size_t i) const { return values_.at(i); }
  const Value& operator[](std::string_view name) const { return values_.at(index(name)); }
  bool is_null(std::string_view name) const;
  bool is_null(size_t i) const { return std::holds_alternative<std::monostate>(values_.at(i)); }

  // Conversions as SQLite would make them; NULL reads as "" / 0.
  std::string text(std::string_view name) const { return text(index(name)); }
  std::string text(size_t i) const;
  double real(std::string_view name) const { return real(index(name)); }
  double real(size_t i) const;
  std::int64_t integer(std::string_view name) const { return integer(index(name)); }
  std::int64_t integer(size_t i) const;

  const std::vector<std::string>& names() const { return *names_; }
  size_t index(std::string_view name) const;

 private:
  std::shared_ptr<const std::vector<std::string>> names_;
  std::vector<Value> values_;
};

using Rows = std::vector<Row>;

// The count for a `LIMIT ?` of a list whose `limit` may be negative (every row): SQLite takes a
// negative count as no limit, the server refuses one; both take the largest count.
inline std::int64_t sql_limit(std::int64_t limit) { return limit < 0 ? INT64_MAX : limit; }

// The work a search may spend walking the newest rows for a term before it gathers the term's
// matches instead (see `Database::q_within`): a few tens of milliseconds, enough for a common
// term to fill a page.
inline constexpr std::int64_t QUICK_SEARCH_STEPS = 4'000'000;

// How a list search finds its rows; every way finds the same rows in the same order. `walk`
// tests the newest rows one by one (the plain LIKE query), `collect` gathers the matches first
// (through the search index when the term allows it) and `automatic` picks by how common the
// term is.
enum class SearchWay { automatic, walk, collect };

// What a long opening is preparing, and how far it has got (0 to 1).
using OpenProgress = std::function<void(const std::string& stage, double fraction)>;

// The one connection to radiology.db. Opening creates or migrates the schema and seeds it.
// Every statement outside a Transaction is committed at once (SQLite's autocommit). The
// statements run on an engine (`core/engine.h`); the settings, the audit trail, a search's
// choice of plan and the clock are the same on every engine.
class Database {
 public:
  // A second connection to a file the program has already opened and prepared: read-only, with
  // no schema work, for a worker thread. Each reader belongs to one thread at a time.
  struct ReadOnly {};
  // A file from outside (a backup's database) opened only to be looked at: read-only, with no
  // schema work, and nothing stored in it (a trigger, a view, a virtual table) runs.
  struct Untrusted {};
  // `secrets` protects the four credential settings; it must outlive the Database.
  Database(const std::filesystem::path& db_path, const Clock& clock, const platform::SecretStore& secrets,
           const std::filesystem::path& default_backup_dir, const OpenProgress& progress = {});
  Database(const std::filesystem::path& db_path, const Clock& clock, const platform::SecretStore& secrets, ReadOnly);
  Database(const std::filesystem::path& db_path, const Clock& clock, const platform::SecretStore& secrets, Untrusted);
  // The centre's database on a server. An empty database gets the centre's tables, one made by
  // an earlier version of this program is migrated; a database that holds tables of another
  // program, or that a newer version has prepared, is refused before anything is written to it.
  // `desk_db_path` is where this desk's own file lies in its data folder: no file is opened
  // there, but `path()` names it, and its folder holds this desk's reports and logo.
  Database(const PostgresAddress& server, const std::filesystem::path& desk_db_path, const Clock& clock,
           const platform::SecretStore& secrets, const std::filesystem::path& default_backup_dir,
           const OpenProgress& progress = {});
  // A second connection to a server database already prepared, for a worker thread.
  Database(const PostgresAddress& server, const std::filesystem::path& desk_db_path, const Clock& clock,
           const platform::SecretStore& secrets, ReadOnly);
  ~Database();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  Rows q(std::string_view sql, const Params& params = {});
  std::optional<Row> one(std::string_view sql, const Params& params = {});
  // `q` with a work budget: nothing (no rows, no error) once SQLite has run about `steps` of its
  // virtual-machine instructions without finishing. Lets a search try its quick plan first and
  // change plan when that would read the whole table.
  std::optional<Rows> q_within(std::int64_t steps, std::string_view sql, const Params& params = {});
  // A search with two plans that find the same rows. `plan(true)` walks the newest rows and
  // runs on a budget of `quick_steps` (in full when `budgeted` is false); when it gives up, or
  // `quick_steps` is 0, `plan(false)` runs in full.
  using SearchPlan = std::function<std::pair<std::string, Params>(bool walk)>;
  Rows search(bool budgeted, std::int64_t quick_steps, const SearchPlan& plan);
  struct Result {
    std::int64_t last_id;  // rowid of the row inserted, when the statement inserted one
    int changes;
  };
  Result execute(std::string_view sql, const Params& params = {});
  // Runs several statements without parameters (schema work).
  void exec_script(std::string_view sql);

  // Reads a seeded setting; a key without a row is an error. Protected keys come back in clear
  // (empty when they cannot be decrypted here).
  std::string setting(std::string_view key);
  void set_setting(std::string_view key, std::string_view value);
  void audit(std::string_view action, std::string_view details = "");

  // The version of the schema the database records as prepared (0 for a file never prepared).
  std::int64_t schema_version();
  void set_schema_version(std::int64_t version);

  // Copies the whole database into `dest`, an empty file the caller has made: the state of one
  // moment, even while this connection or another one writes meanwhile. `progress` hears the
  // share copied so far (0 to 1).
  using CopyProgress = std::function<void(double fraction)>;
  void copy_to(const std::filesystem::path& dest, const CopyProgress& progress = {});

  const Clock& clock() const { return clock_; }
  // The moment every write is stamped with and the 24-hour window is measured against: one
  // clock for all desks of a database. The desk's own file has no other clock than this
  // computer's, so there it is the program's clock; on a server it is the server's, in the
  // server's own time zone, unless the program's clock stands still (a test's fixed clock),
  // which then decides.
  LocalTime now();
  std::string now_text();  // YYYY-MM-DDTHH:MM:SS
  const platform::SecretStore& secrets() const { return secrets_; }
  // The desk's file; on a server, where the desk's own file would lie in its data folder.
  const std::filesystem::path& path() const { return path_; }

  EngineKind engine_kind() const { return kind_; }
  bool on_server() const { return kind_ == EngineKind::server; }
  // `expr LIKE ?` with SQLite's rule on either engine: ASCII letters match either case, any
  // other character only itself, and no character escapes another.
  std::string like(std::string_view expr) const;
  // The texts of `expr` joined by `separator` (an SQL literal), in the order the rows come.
  std::string group_concat(std::string_view expr, std::string_view separator) const;
  // The greater and the lesser of two values that are never NULL (SQLite's two-argument max and
  // min, the server's GREATEST and LEAST: the two differ on NULL).
  std::string greater_of(std::string_view a, std::string_view b) const;
  std::string lesser_of(std::string_view a, std::string_view b) const;
  // SQLite's " INDEXED BY index", for a query whose plan SQLite would otherwise get wrong; the
  // server's planner goes by its statistics and takes no such hint: nothing there.
  std::string indexed_by(std::string_view index) const;
  bool in_transaction() const;
  bool read_only() const { return read_only_; }
  // Makes the statement running on this connection stop with an error as soon as it can, and
  // every statement started after it until clear_interrupt(): an interrupt that lands between two
  // statements of a read, or before its first one, is not lost. Safe to call from any thread while
  // the connection is open.
  void interrupt();
  void clear_interrupt();

 private:
  friend class Transaction;
  std::unique_ptr<Engine> engine_;
  EngineKind kind_ = EngineKind::sqlite;
  bool read_only_ = false;
  std::filesystem::path path_;
  const Clock& clock_;
  const platform::SecretStore& secrets_;
};

// All or nothing around several statements. The destructor rolls back unless commit() ran,
// and never throws.
class Transaction {
 public:
  explicit Transaction(Database& db);
  ~Transaction();
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  void commit();

 private:
  Database& db_;
  bool done_ = false;
};

}  // namespace kelvane
