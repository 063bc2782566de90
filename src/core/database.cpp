#include "core/database.h"

#include <cmath>
#include <cstdio>

#include "core/error.h"
#include "core/files.h"
#include "core/protected_settings.h"
#include "core/schema.h"
#include "platform/file_system.h"

namespace kelvane {

namespace {
constexpr int PROGRESS_EVERY = 1000;  // instructions between two calls of a progress handler

int stop_when_interrupted(void* flag) { return static_cast<std::atomic<bool>*>(flag)->load() ? 1 : 0; }
}  // namespace

// ---- Row ------------------------------------------------------------------

size_t Row::index(std::string_view name) const {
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
    std::snprintf(buf, sizeof buf, "%.15g", *d);
    return buf;
  }
  return "";
}

double Row::real(size_t i) const {
  const Value& v = values_.at(i);
  if (auto d = std::get_if<double>(&v)) return *d;
  if (auto n = std::get_if<std::int64_t>(&v)) return static_cast<double>(*n);
  if (auto s = std::get_if<std::string>(&v)) return std::strtod(s->c_str(), nullptr);
  return 0;
}

std::int64_t Row::integer(size_t i) const {
  const Value& v = values_.at(i);
  if (auto n = std::get_if<std::int64_t>(&v)) return *n;
  if (auto d = std::get_if<double>(&v)) return static_cast<std::int64_t>(*d);
  if (auto s = std::get_if<std::string>(&v)) return std::strtoll(s->c_str(), nullptr, 10);
  return 0;
}

// ---- Database -------------------------------------------------------------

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
  auto forget_created = [&] {
    if (!created) return;
    std::error_code ec;
    std::filesystem::remove(db_path, ec);
    for (const char* journal : {"-journal", "-wal", "-shm"}) std::filesystem::remove(db_path.string() + journal, ec);
  };
  int rc = sqlite3_open_v2(utf8_path(db_path).c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  if (rc != SQLITE_OK) {
    std::string msg = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
    sqlite3_close(db_);
    db_ = nullptr;
    forget_created();
    throw DatabaseError("Cannot open " + db_path.string() + ": " + msg, rc);
  }
  sqlite3_extended_result_codes(db_, 1);
  sqlite3_busy_timeout(db_, 5000);
  try {
    exec_script("PRAGMA foreign_keys = ON;");
    // Kept in the file: every later connection, readers too, finds it in this mode.
    if (db_path != ":memory:") exec_script("PRAGMA journal_mode = WAL;");
    create_schema(*this, default_backup_dir, progress);
  } catch (...) {
    for (auto& [sql, st] : cache_) sqlite3_finalize(st);
    cache_.clear();
    sqlite3_close(db_);
    db_ = nullptr;
    forget_created();
    throw;
  }
}

Database::Database(const std::filesystem::path& db_path, const Clock& clock, const platform::SecretStore& secrets,
                   ReadOnly)
    : read_only_(true), path_(db_path), clock_(clock), secrets_(secrets) {
  open_read_only(db_path);
  // The reading connection is the one interrupted from another thread; sqlite3_interrupt alone
  // is lost when it lands before a statement has started, so the flag is watched as well.
  sqlite3_progress_handler(db_, PROGRESS_EVERY, &stop_when_interrupted, &interrupted_);
}

Database::Database(const std::filesystem::path& db_path, const Clock& clock, const platform::SecretStore& secrets,
                   Untrusted)
    : read_only_(true), path_(db_path), clock_(clock), secrets_(secrets) {
  open_read_only(db_path);
  sqlite3_db_config(db_, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
  sqlite3_db_config(db_, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
}

void Database::open_read_only(const std::filesystem::path& db_path) {
  int rc = sqlite3_open_v2(utf8_path(db_path).c_str(), &db_, SQLITE_OPEN_READONLY, nullptr);
  if (rc != SQLITE_OK) {
    std::string msg = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
    sqlite3_close(db_);
    db_ = nullptr;
    throw DatabaseError("Cannot open " + db_path.string() + ": " + msg, rc);
  }
  sqlite3_extended_result_codes(db_, 1);
  sqlite3_busy_timeout(db_, 5000);
}

void Database::interrupt() {
  interrupted_ = true;
  if (db_) sqlite3_interrupt(db_);
}

void Database::clear_interrupt() { interrupted_ = false; }

Database::~Database() {
  for (auto& [sql, st] : cache_) sqlite3_finalize(st);
  if (db_) sqlite3_close_v2(db_);
}

void Database::fail(int rc, std::string_view context) {
  throw DatabaseError(sqlite3_errmsg(db_), rc, std::string(context));
}

sqlite3_stmt* Database::prepare(std::string_view sql) {
  std::string key(sql);
  auto it = cache_.find(key);
  if (it != cache_.end()) {
    sqlite3_reset(it->second);
    sqlite3_clear_bindings(it->second);
    return it->second;
  }
  sqlite3_stmt* st = nullptr;
  const char* tail = nullptr;
  int rc = sqlite3_prepare_v3(db_, key.c_str(), static_cast<int>(key.size()), SQLITE_PREPARE_PERSISTENT, &st, &tail);
  if (rc != SQLITE_OK) fail(rc, sql);
  if (!st) throw Error("Empty SQL statement");
  // Keeping too many statements would pin memory for one-off SQL built per filter.
  if (cache_.size() > 400) {
    for (auto& [s, old] : cache_) sqlite3_finalize(old);
    cache_.clear();
  }
  cache_.emplace(std::move(key), st);
  return st;
}

void Database::bind(sqlite3_stmt* st, const Params& params) {
  int expected = sqlite3_bind_parameter_count(st);
  if (expected != static_cast<int>(params.size()))
    throw Error("SQL expects " + std::to_string(expected) + " parameters, got " + std::to_string(params.size()));
  for (int i = 0; i < expected; ++i) {
    const Value& v = params[static_cast<size_t>(i)].v;
    int rc = SQLITE_OK;
    if (std::holds_alternative<std::monostate>(v))
      rc = sqlite3_bind_null(st, i + 1);
    else if (auto n = std::get_if<std::int64_t>(&v))
      rc = sqlite3_bind_int64(st, i + 1, *n);
    else if (auto d = std::get_if<double>(&v))
      rc = sqlite3_bind_double(st, i + 1, *d);
    else {
      const auto& s = std::get<std::string>(v);
      rc = sqlite3_bind_text(st, i + 1, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
    }
    if (rc != SQLITE_OK) fail(rc, "parameter " + std::to_string(i + 1) + " of " + sqlite3_sql(st));
  }
}

Rows Database::q(std::string_view sql, const Params& params) {
  sqlite3_stmt* st = prepare(sql);
  struct Reset {
    sqlite3_stmt* s;
    ~Reset() { sqlite3_reset(s); }
  } reset{st};
  bind(st, params);
  int cols = sqlite3_column_count(st);
  auto names = std::make_shared<std::vector<std::string>>();
  for (int c = 0; c < cols; ++c) names->push_back(sqlite3_column_name(st, c));
  Rows rows;
  for (;;) {
    int rc = sqlite3_step(st);
    if (rc == SQLITE_DONE) break;
    if (rc != SQLITE_ROW) fail(rc, sql);
    std::vector<Value> values;
    values.reserve(static_cast<size_t>(cols));
    for (int c = 0; c < cols; ++c) {
      switch (sqlite3_column_type(st, c)) {
        case SQLITE_INTEGER: values.emplace_back(static_cast<std::int64_t>(sqlite3_column_int64(st, c))); break;
        case SQLITE_FLOAT: values.emplace_back(sqlite3_column_double(st, c)); break;
        case SQLITE_NULL: values.emplace_back(std::monostate{}); break;
        default: {
          auto p = reinterpret_cast<const char*>(sqlite3_column_text(st, c));
          values.emplace_back(std::string(p ? p : "", static_cast<size_t>(sqlite3_column_bytes(st, c))));
        }
      }
    }
    rows.emplace_back(names, std::move(values));
  }
  return rows;
}

std::optional<Rows> Database::q_within(std::int64_t steps, std::string_view sql, const Params& params) {
  struct Budget {
    std::int64_t left;
    const std::atomic<bool>* interrupted;
    static int spend(void* self) {
      auto* b = static_cast<Budget*>(self);
      b->left -= PROGRESS_EVERY;
      return b->left < 0 || b->interrupted->load() ? 1 : 0;  // non-zero interrupts the statement
    }
  } budget{steps, &interrupted_};
  // Puts back the reading connection's watch for interrupts (see the read-only constructor).
  struct Handler {
    sqlite3* db;
    std::atomic<bool>* interrupted;
    bool watched;
    ~Handler() {
      if (watched)
        sqlite3_progress_handler(db, PROGRESS_EVERY, &stop_when_interrupted, interrupted);
      else
        sqlite3_progress_handler(db, 0, nullptr, nullptr);
    }
  } handler{db_, &interrupted_, read_only_};
  sqlite3_progress_handler(db_, PROGRESS_EVERY, &Budget::spend, &budget);
  try {
    return q(sql, params);
  } catch (const DatabaseError& e) {
    if (e.code() == SQLITE_INTERRUPT && budget.left < 0) return std::nullopt;
    throw;
  }
}

Rows Database::search(bool budgeted, std::int64_t quick_steps, const SearchPlan& plan) {
  if (!budgeted) {
    auto [sql, params] = plan(true);
    return q(sql, params);
  }
  if (quick_steps > 0) {
    auto [sql, params] = plan(true);
    if (auto rows = q_within(quick_steps, sql, params)) return std::move(*rows);
  }
  auto [sql, params] = plan(false);
  return q(sql, params);
}

std::optional<Row> Database::one(std::string_view sql, const Params& params) {
  auto rows = q(sql, params);
  if (rows.empty()) return std::nullopt;
  return std::move(rows.front());
}

Database::Result Database::execute(std::string_view sql, const Params& params) {
  sqlite3_stmt* st = prepare(sql);
  struct Reset {
    sqlite3_stmt* s;
    ~Reset() { sqlite3_reset(s); }
  } reset{st};
  bind(st, params);
  int rc;
  while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
  }
  if (rc != SQLITE_DONE) fail(rc, sql);
  return {sqlite3_last_insert_rowid(db_), sqlite3_changes(db_)};
}

void Database::exec_script(std::string_view sql) {
  char* err = nullptr;
  std::string s(sql);
  int rc = sqlite3_exec(db_, s.c_str(), nullptr, nullptr, &err);
  if (rc != SQLITE_OK) {
    std::string msg = err ? err : sqlite3_errstr(rc);
    sqlite3_free(err);
    throw DatabaseError(msg, rc, s);
  }
}

bool Database::in_transaction() const { return sqlite3_get_autocommit(db_) == 0; }

std::int64_t Database::schema_version() { return one("PRAGMA user_version")->integer(0); }

void Database::set_schema_version(std::int64_t version) {
  exec_script("PRAGMA user_version = " + std::to_string(version));
}

// SQLite's online backup.
void Database::copy_to(const std::filesystem::path& dest, const CopyProgress& progress) {
  sqlite3* out = nullptr;
  if (sqlite3_open_v2(utf8_path(dest).c_str(), &out, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
      SQLITE_OK) {
    std::string msg = out ? sqlite3_errmsg(out) : "out of memory";
    sqlite3_close(out);
    throw Error("Cannot copy the database: " + msg);
  }
  std::unique_ptr<sqlite3, int (*)(sqlite3*)> guard(out, &sqlite3_close);
  // One read transaction over the whole copy: the copy is the state of one moment even when
  // this connection writes meanwhile (a backup on a connection of its own would otherwise start
  // again at each such write, and might never end on a busy day).
  bool own_read = !in_transaction();
  if (own_read) {
    char* why = nullptr;
    if (sqlite3_exec(db_, "BEGIN; SELECT count(*) FROM sqlite_master;", nullptr, nullptr, &why) != SQLITE_OK) {
      std::string msg = why ? why : "unknown error";
      sqlite3_free(why);
      sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
      throw Error("Cannot copy the database: " + msg);
    }
  }
  struct EndRead {
    sqlite3* handle;
    bool own;
    ~EndRead() {
      if (own) sqlite3_exec(handle, "COMMIT", nullptr, nullptr, nullptr);
    }
  } end_read{db_, own_read};
  sqlite3_backup* b = sqlite3_backup_init(out, "main", db_, "main");
  if (!b) throw Error("Cannot copy the database: " + std::string(sqlite3_errmsg(out)));
  int rc;
  while ((rc = sqlite3_backup_step(b, 4096)) == SQLITE_OK || rc == SQLITE_BUSY || rc == SQLITE_LOCKED) {
    if (rc != SQLITE_OK) sqlite3_sleep(20);
    int total = sqlite3_backup_pagecount(b);
    if (progress && total > 0) progress(1.0 - static_cast<double>(sqlite3_backup_remaining(b)) / total);
  }
  sqlite3_backup_finish(b);
  if (rc != SQLITE_DONE) throw Error("Cannot copy the database: " + std::string(sqlite3_errstr(rc)));
}

std::string Database::setting(std::string_view key) {
  auto row = one("SELECT value FROM settings WHERE key = ?", {key});
  if (!row) throw Error("Missing setting: " + std::string(key));
  std::string stored = row->text(0);
  if (is_protected_setting(key)) return reveal_setting(secrets_, stored);
  return stored;
}

void Database::set_setting(std::string_view key, std::string_view value) {
  std::string stored(value);
  if (is_protected_setting(key)) stored = protect_setting(secrets_, value);
  execute("INSERT OR REPLACE INTO settings (key, value) VALUES (?, ?)", {key, stored});
}

void Database::audit(std::string_view action, std::string_view details) {
  execute("INSERT INTO audit (event_time, user_name, action, details) VALUES (?, ?, ?, ?)",
          {now_text(), setting("user_name"), action, details});
}

// ---- Transaction ----------------------------------------------------------

Transaction::Transaction(Database& db) : db_(db) { db_.exec_script("BEGIN IMMEDIATE"); }

void Database::rollback_quietly() noexcept { sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr); }

Transaction::~Transaction() {
  if (!done_) db_.rollback_quietly();
}

void Transaction::commit() {
  db_.exec_script("COMMIT");
  done_ = true;
}

}  // namespace kelvane
