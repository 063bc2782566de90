#include "core/sqlite_engine.h"

#include <memory>

#include "core/error.h"
#include "core/files.h"
#include "platform/file_system.h"

namespace kelvane {

namespace {
constexpr int PROGRESS_EVERY = 1000;  // instructions between two calls of a progress handler

int stop_when_interrupted(void* flag) { return static_cast<std::atomic<bool>*>(flag)->load() ? 1 : 0; }

// A kept statement is reset once run, so that it holds no read open on the file.
struct ResetAtEnd {
  sqlite3_stmt* st;
  ~ResetAtEnd() { sqlite3_reset(st); }
};
}  // namespace

SqliteEngine::SqliteEngine(const std::filesystem::path& path, Mode mode) {
  int flags = mode == Mode::write ? SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE : SQLITE_OPEN_READONLY;
  int rc = sqlite3_open_v2(utf8_path(path).c_str(), &db_, flags, nullptr);
  if (rc != SQLITE_OK) {
    std::string msg = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
    sqlite3_close(db_);
    db_ = nullptr;
    throw DatabaseError("Cannot open " + path.string() + ": " + msg, rc);
  }
  sqlite3_extended_result_codes(db_, 1);
  sqlite3_busy_timeout(db_, 5000);
  // Reads through a memory map where the system's plain reads cost more; a connection that cannot
  // map reads as before (SQLite falls back by itself), so nothing here can fail the opening.
  if (const long long bytes = platform::database_map_bytes();
      bytes > 0 && mode != Mode::untrusted && path != ":memory:")
    sqlite3_exec(db_, ("PRAGMA mmap_size = " + std::to_string(bytes)).c_str(), nullptr, nullptr, nullptr);
  switch (mode) {
    case Mode::write:
      try {
        exec_script("PRAGMA foreign_keys = ON;");
        // Kept in the file: every later connection, readers too, finds it in this mode.
        if (path != ":memory:") exec_script("PRAGMA journal_mode = WAL;");
      } catch (...) {
        close();
        throw;
      }
      break;
    case Mode::read_only:
      // The reading connection is the one interrupted from another thread; sqlite3_interrupt
      // alone is lost when it lands before a statement has started, so the flag is watched as
      // well.
      watch_interrupts_ = true;
      sqlite3_progress_handler(db_, PROGRESS_EVERY, &stop_when_interrupted, &interrupted_);
      break;
    case Mode::untrusted:
      sqlite3_db_config(db_, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
      sqlite3_db_config(db_, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
      break;
  }
}

SqliteEngine::~SqliteEngine() { close(); }

void SqliteEngine::close() noexcept {
  for (auto& [sql, st] : cache_) sqlite3_finalize(st);
  cache_.clear();
  if (db_) sqlite3_close_v2(db_);
  db_ = nullptr;
}

void SqliteEngine::interrupt() {
  interrupted_ = true;
  if (db_) sqlite3_interrupt(db_);
}

void SqliteEngine::clear_interrupt() { interrupted_ = false; }

void SqliteEngine::fail(int rc, std::string_view context) {
  throw DatabaseError(sqlite3_errmsg(db_), rc, std::string(context));
}

sqlite3_stmt* SqliteEngine::prepare(std::string_view sql) {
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

void SqliteEngine::bind(sqlite3_stmt* st, const Params& params) {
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

Rows SqliteEngine::q(std::string_view sql, const Params& params) {
  sqlite3_stmt* st = prepare(sql);
  ResetAtEnd reset{st};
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

std::optional<Rows> SqliteEngine::q_within(std::int64_t steps, std::string_view sql, const Params& params) {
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
  } handler{db_, &interrupted_, watch_interrupts_};
  sqlite3_progress_handler(db_, PROGRESS_EVERY, &Budget::spend, &budget);
  try {
    return q(sql, params);
  } catch (const DatabaseError& e) {
    if (e.code() == SQLITE_INTERRUPT && budget.left < 0) return std::nullopt;
    throw;
  }
}

Database::Result SqliteEngine::execute(std::string_view sql, const Params& params) {
  sqlite3_stmt* st = prepare(sql);
  ResetAtEnd reset{st};
  bind(st, params);
  int rc;
  while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
  }
  if (rc != SQLITE_DONE) fail(rc, sql);
  return {sqlite3_last_insert_rowid(db_), sqlite3_changes(db_)};
}

void SqliteEngine::exec_script(std::string_view sql) {
  char* err = nullptr;
  std::string s(sql);
  int rc = sqlite3_exec(db_, s.c_str(), nullptr, nullptr, &err);
  if (rc != SQLITE_OK) {
    std::string msg = err ? err : sqlite3_errstr(rc);
    sqlite3_free(err);
    throw DatabaseError(msg, rc, s);
  }
}

bool SqliteEngine::in_transaction() const { return sqlite3_get_autocommit(db_) == 0; }

std::int64_t SqliteEngine::schema_version() { return q("PRAGMA user_version", {}).at(0).integer(0); }

void SqliteEngine::set_schema_version(std::int64_t version) {
  exec_script("PRAGMA user_version = " + std::to_string(version));
}

// SQLite's online backup.
void SqliteEngine::copy_to(const std::filesystem::path& dest, const Database::CopyProgress& progress) {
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

void SqliteEngine::begin_write() { exec_script("BEGIN IMMEDIATE"); }

void SqliteEngine::commit() { exec_script("COMMIT"); }

void SqliteEngine::rollback() noexcept { sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr); }

}  // namespace kelvane
