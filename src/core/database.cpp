/*
 * Runs SQL on one engine, a SQLite file or a PostgreSQL server, and builds settings, the audit
 * trail and searches on top of it. The constructors pick the engine, and the two that open for
 * writing also prepare the schema through the object under construction, so its members must be
 * set by then. Statements go to the engine as given; where the dialects differ, small helpers
 * return the SQL text that suits kind_. A Transaction works on the same engine, so whatever runs
 * on the Database between its construction and commit() belongs to it.
 */
#include "core/database.h"

#include <cmath>
#include <cstdio>

#include "core/error.h"
#include "core/files.h"
#include "core/formats.h"
#include "core/postgres_schema.h"
#include "core/protected_settings.h"
#include "core/schema.h"
#include "core/sqlite_engine.h"
#include "platform/file_system.h"
#ifdef KELVANE_WITH_SERVER
#include "core/postgres_engine.h"
#endif

namespace kelvane {

// ---- Row ------------------------------------------------------------------

size_t Row::index(std::string_view name) const {
  // Names match exactly, case included, and the first of two equal names wins.
  for (size_t i = 0; i < names_->size(); ++i)
    if ((*names_)[i] == name) return i;
  throw Error("No column named " + std::string(name));
}

bool Row::is_null(std::string_view name) const { return is_null(index(name)); }

std::string Row::text(size_t i) const {
  const Value& v = values_.at(i);
  if (auto s = std::get_if<std::string>(&v)) return *s;
  if (auto n = std::get_if<std::int64_t>(&v)) return std::to_string(*n);
  if (auto d = std::get_if<double>(&v)) {
    char buf[40];
    // Fifteen significant digits hide binary rounding noise: 0.1 + 0.2 reads as 0.3.
    std::snprintf(buf, sizeof buf, "%.15g", *d);
    return buf;
  }
  return "";
}

double Row::real(size_t i) const {
  const Value& v = values_.at(i);
  if (auto d = std::get_if<double>(&v)) return *d;
  if (auto n = std::get_if<std::int64_t>(&v)) return static_cast<double>(*n);
  // Reads the leading number and ignores the rest: "12.5 mg" gives 12.5, and text without a number
  // gives 0.
  if (auto s = std::get_if<std::string>(&v)) return std::strtod(s->c_str(), nullptr);
  return 0;
}

std::int64_t Row::integer(size_t i) const {
  const Value& v = values_.at(i);
  if (auto n = std::get_if<std::int64_t>(&v)) return *n;
  // The cast drops the fraction toward zero, so 2.9 gives 2 and -2.9 gives -2.
  if (auto d = std::get_if<double>(&v)) return static_cast<std::int64_t>(*d);
  if (auto s = std::get_if<std::string>(&v)) return std::strtoll(s->c_str(), nullptr, 10);
  return 0;
}

// ---- Database -------------------------------------------------------------

namespace {

// Runs inside the constructors' initialiser lists, so a throw here means no Database comes into
// being. Without KELVANE_WITH_SERVER neither parameter is used, hence the attributes.
std::unique_ptr<Engine> server_engine([[maybe_unused]] const PostgresAddress& server, [[maybe_unused]] bool read_only) {
#ifdef KELVANE_WITH_SERVER
  return std::make_unique<PostgresEngine>(server, read_only);
#else
  throw Error("Centre Server", "This build of the program cannot reach a centre server.");
#endif
}

}  // namespace

Database::Database(const std::filesystem::path& db_path, const Clock& clock, const platform::SecretStore& secrets,
                   const std::filesystem::path& default_backup_dir, const OpenProgress& progress)
    : path_(db_path), clock_(clock), secrets_(secrets) {
  // A new file is made by us, readable by the user alone; SQLite gives its journals the same
  // mode. When this first opening fails, the file goes again: an empty database left behind
  // would pass for the centre's data at the next start.
  bool created = false;
  if (db_path != ":memory:") {
    platform::Failure ignored;  // a file that cannot be made here cannot be opened either: SQLite says why
    created = platform::create_private_file(db_path, ignored);
  }
  // Does nothing unless this opening made the file, so a database that was there before survives a
  // failed start. The error_code overloads let a missing journal pass without replacing the error
  // being reported.
  auto forget_created = [&] {
    if (!created) return;
    std::error_code ec;
    std::filesystem::remove(db_path, ec);
    for (const char* journal : {"-journal", "-wal", "-shm"}) std::filesystem::remove(db_path.string() + journal, ec);
  };
  try {
    engine_ = std::make_unique<SqliteEngine>(db_path, SqliteEngine::Mode::write);
    create_schema(*this, default_backup_dir, progress);
  } catch (...) {
    // The engine must close before the files go: Windows refuses to delete an open database, and
    // SQLite may still touch its journals while closing.
    engine_.reset();
    forget_created();
    throw;
  }
}

Database::Database(const std::filesystem::path& db_path, const Clock& clock, const platform::SecretStore& secrets,
                   ReadOnly)
    : engine_(std::make_unique<SqliteEngine>(db_path, SqliteEngine::Mode::read_only)),
      read_only_(true),
      path_(db_path),
      clock_(clock),
      secrets_(secrets) {}

Database::Database(const std::filesystem::path& db_path, const Clock& clock, const platform::SecretStore& secrets,
                   Untrusted)
    : engine_(std::make_unique<SqliteEngine>(db_path, SqliteEngine::Mode::untrusted)),
      read_only_(true),
      path_(db_path),
      clock_(clock),
      secrets_(secrets) {}

Database::Database(const PostgresAddress& server, const std::filesystem::path& desk_db_path, const Clock& clock,
                   const platform::SecretStore& secrets, const std::filesystem::path& default_backup_dir,
                   const OpenProgress& progress)
    : engine_(server_engine(server, false)),
      kind_(EngineKind::server),
      path_(desk_db_path),
      clock_(clock),
      secrets_(secrets) {
  // kind_ is already server here, so any helper or now() that the schema work calls on this object
  // takes the server branch.
  prepare_server_schema(*this, default_backup_dir, progress);
}

Database::Database(const PostgresAddress& server, const std::filesystem::path& desk_db_path, const Clock& clock,
                   const platform::SecretStore& secrets, ReadOnly)
    : engine_(server_engine(server, true)),
      kind_(EngineKind::server),
      read_only_(true),
      path_(desk_db_path),
      clock_(clock),
      secrets_(secrets) {}

// Defined here because the header only declares Engine, and unique_ptr needs the complete type to
// delete it.
Database::~Database() = default;

// On a server with a moving clock each call costs a query. No row and an unreadable moment end in
// the same error.
LocalTime Database::now() {
  if (kind_ == EngineKind::sqlite || clock_.stands_still()) return clock_.now();
  // Inside a transaction this is the moment it began: every row of one save bears the same time.
  auto row = one("SELECT to_char(localtimestamp(0), 'YYYY-MM-DD\"T\"HH24:MI:SS')");
  auto moment = row ? parse_moment(row->text(0)) : std::nullopt;
  if (!moment) throw Error("The centre server did not say what time it is");
  return *moment;
}

std::string Database::now_text() { return moment_text(now()); }

std::string Database::like(std::string_view expr) const {
  // The server's LIKE folds no case and takes a backslash as its escape; ILIKE on the C-collated
  // columns folds ASCII letters only.
  if (kind_ == EngineKind::server) return std::string(expr) + " ILIKE ? ESCAPE ''";
  // Either form holds exactly one placeholder, so the caller binds one pattern whichever engine
  // runs it; % and _ stay wildcards.
  return std::string(expr) + " LIKE ?";
}

std::string Database::greater_of(std::string_view a, std::string_view b) const {
  return (kind_ == EngineKind::server ? "GREATEST(" : "max(") + std::string(a) + ", " + std::string(b) + ")";
}

std::string Database::lesser_of(std::string_view a, std::string_view b) const {
  return (kind_ == EngineKind::server ? "LEAST(" : "min(") + std::string(a) + ", " + std::string(b) + ")";
}

std::string Database::indexed_by(std::string_view index) const {
  // The leading space lets the hint directly follow a table name.
  return kind_ == EngineKind::server ? std::string() : " INDEXED BY " + std::string(index);
}

std::string Database::group_concat(std::string_view expr, std::string_view separator) const {
  // string_agg accepts no numbers, while group_concat converts them, so an expression meant for
  // both engines must already be text.
  const char* name = kind_ == EngineKind::server ? "string_agg(" : "group_concat(";
  return name + std::string(expr) + ", " + std::string(separator) + ")";
}

void Database::interrupt() { engine_->interrupt(); }

void Database::clear_interrupt() { engine_->clear_interrupt(); }

Rows Database::q(std::string_view sql, const Params& params) { return engine_->q(sql, params); }

std::optional<Rows> Database::q_within(std::int64_t steps, std::string_view sql, const Params& params) {
  return engine_->q_within(steps, sql, params);
}

// A budgeted run that gives up yields no rows at all, so plan(false) starts afresh and nothing is
// returned twice.
Rows Database::search(bool budgeted, std::int64_t quick_steps, const SearchPlan& plan) {
  if (!budgeted) {
    auto [sql, params] = plan(true);
    return q(sql, params);
  }
  if (quick_steps > 0) {
    auto [sql, params] = plan(true);
    // Tests whether the run finished, not whether it found anything: an empty result within the
    // budget is a full answer and skips the second plan.
    if (auto rows = q_within(quick_steps, sql, params)) return std::move(*rows);
  }
  auto [sql, params] = plan(false);
  return q(sql, params);
}

// Runs the whole query and keeps its first row, so a statement that can match many should limit
// itself.
std::optional<Row> Database::one(std::string_view sql, const Params& params) {
  auto rows = q(sql, params);
  if (rows.empty()) return std::nullopt;
  return std::move(rows.front());
}

Database::Result Database::execute(std::string_view sql, const Params& params) { return engine_->execute(sql, params); }

void Database::exec_script(std::string_view sql) { engine_->exec_script(sql); }

bool Database::in_transaction() const { return engine_->in_transaction(); }

std::int64_t Database::schema_version() { return engine_->schema_version(); }

void Database::set_schema_version(std::int64_t version) { engine_->set_schema_version(version); }

void Database::copy_to(const std::filesystem::path& dest, const CopyProgress& progress) {
  engine_->copy_to(dest, progress);
}

std::string Database::setting(std::string_view key) {
  auto row = one("SELECT value FROM settings WHERE key = ?", {key});
  if (!row) throw Error("Missing setting: " + std::string(key));
  std::string stored = row->text(0);
  if (is_protected_setting(key)) return reveal_setting(secrets_, stored);
  return stored;
}

// Inserts or overwrites in one statement; excluded.value is the value the insert would have
// stored. A protected value is converted first, so its clear form is never bound to the statement.
void Database::set_setting(std::string_view key, std::string_view value) {
  std::string stored(value);
  if (is_protected_setting(key)) stored = protect_setting(secrets_, value);
  execute("INSERT INTO settings (key, value) VALUES (?, ?) ON CONFLICT (key) DO UPDATE SET value = excluded.value",
          {key, stored});
}

// The time and the user name are read before the insert, so a missing user_name setting throws and
// writes no row. Inside a Transaction the entry is rolled back together with the changes it
// describes.
void Database::audit(std::string_view action, std::string_view details) {
  execute("INSERT INTO audit (event_time, user_name, action, details) VALUES (?, ?, ?, ?)",
          {now_text(), setting("user_name"), action, details});
}

// ---- Transaction ----------------------------------------------------------

Transaction::Transaction(Database& db) : db_(db) { db_.engine_->begin_write(); }

Transaction::~Transaction() {
  if (!done_) db_.engine_->rollback();
}

void Transaction::commit() {
  db_.engine_->commit();
  // Set only after the engine has committed: when commit throws, done_ stays false and the
  // destructor rolls back.
  done_ = true;
}

}  // namespace kelvane
