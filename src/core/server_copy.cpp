#include "core/server_copy.h"

#include <sodium.h>
#include <sqlite3.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <system_error>

#include "core/clock.h"
#include "core/data_paths.h"
#include "core/database.h"
#include "core/error.h"
#include "core/files.h"
#include "core/own_schema.h"
#include "core/postgres_connection.h"
#include "core/postgres_schema.h"
#include "core/schema.h"
#include "core/stored_paths.h"
#include "platform/secret_store.h"

namespace kelvane {

static_assert(POSTGRES_SCHEMA_VERSION == SCHEMA_VERSION, "a desk's file and the server carry one schema version");

namespace {

namespace fs = std::filesystem;

const char* const TITLE = "Centre Server";

// Lines handed to the server at a time while a table is copied.
constexpr std::size_t COPY_CHUNK = 1 << 20;
// Rows read from the server at a time while a snapshot is written.
constexpr int SNAPSHOT_PAGE = 5000;

const char* const HEX = "0123456789abcdef";

std::string quoted(const std::string& name) { return "\"" + name + "\""; }

// ---- money in exact millionths --------------------------------------------

// A sum in millionths that wrapped around would pass a wrong copy as right: 64 bits would hold a
// centre's ten years, 128 bits hold any amounts a centre could write.
__extension__ typedef __int128 Millionths;

std::string millionths_text(Millionths v) {
  if (v == 0) return "0";
  bool negative = v < 0;
  std::string digits;
  for (; v != 0; v /= 10) {
    int d = static_cast<int>(v % 10);
    digits.insert(digits.begin(), static_cast<char>('0' + (d < 0 ? -d : d)));
  }
  return negative ? "-" + digits : digits;
}

// A decimal number (as the server writes numeric, or a double in its shortest fixed digits)
// taken to the millionth, halves away from zero: round(x, 6) on the server, settled() on a desk.
Millionths millionths_of(std::string_view text, const std::string& where) {
  auto refuse = [&]() -> Millionths {
    throw Error(TITLE, "The amount '" + std::string(text) + "' in " + where + " cannot be checked.");
  };
  std::size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  Millionths whole = 0;
  constexpr Millionths LIMIT = Millionths(1) << 100;
  bool any = false;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i, any = true) {
    whole = whole * 10 + (text[i] - '0');
    if (whole > LIMIT) return refuse();
  }
  int fraction_digits = 0;
  bool round_up = false;
  if (i < text.size() && text[i] == '.') {
    for (++i; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i, any = true) {
      if (fraction_digits < 6) {
        whole = whole * 10 + (text[i] - '0');
        ++fraction_digits;
      } else if (fraction_digits == 6) {
        round_up = text[i] >= '5';
        ++fraction_digits;
      }
    }
  }
  if (!any || i != text.size()) return refuse();
  for (int f = std::min(fraction_digits, 6); f < 6; ++f) whole *= 10;
  if (round_up) whole += 1;
  return negative ? -whole : whole;
}

// A double in the fewest fixed digits that read back as the same double: the text a numeric
// column stores for it (1500.8, never 1500.7999999999999 or 1.5008e3).
std::string decimal_text(double d) {
  char buf[400];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
  if (ec != std::errc()) throw Error(TITLE, "A number cannot be written for the server.");
  return std::string(buf, end);
}

// ---- the desk's file, read at one moment ------------------------------------

class SqliteFile {
 public:
  SqliteFile(const fs::path& path, bool writable) {
    int flags = writable ? SQLITE_OPEN_READWRITE : SQLITE_OPEN_READONLY;
    int rc = sqlite3_open_v2(utf8_path(path).c_str(), &db_, flags | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
      std::string why = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
      sqlite3_close(db_);
      db_ = nullptr;
      throw DatabaseError("Cannot open " + utf8_path(path) + ": " + why, rc);
    }
    // Nothing stored in a file that is only read runs while it is read. The file filled is one
    // this program has just made, whose search index is kept up by its triggers.
    if (!writable) sqlite3_db_config(db_, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
  }
  ~SqliteFile() { close(); }
  void close() {
    for (auto* st : kept_) sqlite3_finalize(st);
    kept_.clear();
    sqlite3_close(db_);
    db_ = nullptr;
  }
  SqliteFile(const SqliteFile&) = delete;
  SqliteFile& operator=(const SqliteFile&) = delete;

  void exec(const std::string& sql) {
    char* message = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
      std::string why = message ? message : sqlite3_errmsg(db_);
      sqlite3_free(message);
      throw DatabaseError(why, sqlite3_errcode(db_), sql);
    }
  }
  sqlite3_stmt* prepare(const std::string& sql) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr) != SQLITE_OK)
      throw DatabaseError(sqlite3_errmsg(db_), sqlite3_errcode(db_), sql);
    kept_.push_back(st);
    return st;
  }
  // Steps `st`: true while it has a row.
  bool step(sqlite3_stmt* st) {
    int rc = sqlite3_step(st);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    throw DatabaseError(sqlite3_errmsg(db_), rc, sqlite3_sql(st));
  }
  std::int64_t number(const std::string& sql) {
    sqlite3_stmt* st = prepare(sql);
    std::int64_t n = step(st) ? sqlite3_column_int64(st, 0) : 0;
    sqlite3_reset(st);
    return n;
  }
  std::vector<std::string> columns(const std::string& table) {
    sqlite3_stmt* st = prepare("SELECT name FROM pragma_table_info(?)");
    sqlite3_bind_text(st, 1, table.c_str(), -1, SQLITE_TRANSIENT);
    std::vector<std::string> names;
    while (step(st)) names.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
    sqlite3_reset(st);
    return names;
  }
  // The largest id the file ever gave in `table`: AUTOINCREMENT never gives one twice, even
  // after the row with it was deleted.
  std::int64_t last_id(const std::string& table) {
    std::int64_t largest = number("SELECT COALESCE(MAX(id), 0) FROM " + quoted(table));
    sqlite3_stmt* st = prepare("SELECT seq FROM sqlite_sequence WHERE name = ?");
    sqlite3_bind_text(st, 1, table.c_str(), -1, SQLITE_TRANSIENT);
    if (step(st)) largest = std::max(largest, static_cast<std::int64_t>(sqlite3_column_int64(st, 0)));
    sqlite3_reset(st);
    return largest;
  }

 private:
  sqlite3* db_ = nullptr;
  std::vector<sqlite3_stmt*> kept_;
};

// A column of the server's table, and whether it holds money (numeric).
struct Column {
  std::string name;
  bool money = false;
};

std::vector<Column> server_columns(PostgresConnection& server, const std::string& table) {
  std::vector<Column> columns;
  for (const auto& r : server.q("SELECT column_name::text, data_type::text FROM information_schema.columns "
                                "WHERE table_schema = current_schema() AND table_name = ? ORDER BY ordinal_position",
                                {table}))
    columns.push_back({r.text(0), r.text(1) == "numeric"});
  if (columns.empty()) throw Error(TITLE, "The server database has no table " + table + " of a centre's data.");
  return columns;
}

// The same columns on both sides, or a refusal naming the first that is not: a column left
// behind would lose its data without a word.
void check_same_columns(SqliteFile& file, const std::string& table, const std::vector<Column>& server) {
  std::vector<std::string> desk = file.columns(table);
  if (desk.empty()) throw Error(TITLE, "The desk's database has no table " + table + ".");
  for (const auto& c : server)
    if (std::find(desk.begin(), desk.end(), c.name) == desk.end())
      throw Error(TITLE, "The desk's table " + table + " has no column " + c.name + ", which the server's has.");
  for (const auto& d : desk)
    if (std::none_of(server.begin(), server.end(), [&](const Column& c) { return c.name == d; }))
      throw Error(TITLE, "The server's table " + table + " has no column " + d + ", which the desk's has.");
}

std::string column_list(const std::vector<Column>& columns) {
  std::string list;
  for (const auto& c : columns) list += (list.empty() ? "" : ", ") + quoted(c.name);
  return list;
}

bool has_id(const std::vector<Column>& columns) {
  return std::any_of(columns.begin(), columns.end(), [](const Column& c) { return c.name == "id"; });
}

// A value of the file as the COPY text format has it: \N for NULL, and text with its
// backslashes, tabs and line ends escaped.
void append_copy_value(std::string& line, sqlite3_stmt* st, int col, const std::string& table) {
  switch (sqlite3_column_type(st, col)) {
    case SQLITE_NULL: line += "\\N"; return;
    case SQLITE_INTEGER: line += std::to_string(sqlite3_column_int64(st, col)); return;
    case SQLITE_FLOAT: line += decimal_text(sqlite3_column_double(st, col)); return;
    case SQLITE_TEXT: {
      const char* text = reinterpret_cast<const char*>(sqlite3_column_text(st, col));
      int n = sqlite3_column_bytes(st, col);
      for (int i = 0; i < n; ++i) {
        char c = text[i];
        switch (c) {
          case '\\': line += "\\\\"; break;
          case '\t': line += "\\t"; break;
          case '\n': line += "\\n"; break;
          case '\r': line += "\\r"; break;
          case '\0':
            throw Error(TITLE, "A text in the table " + table + " (column " + sqlite3_column_name(st, col) +
                                   ") holds a NUL character, which the server's text cannot hold.");
          default: line += c;
        }
      }
      return;
    }
    default:
      throw Error(TITLE, "The table " + table + " holds bytes in its column " + sqlite3_column_name(st, col) +
                             ", where text or a number belongs.");
  }
}

Millionths value_millionths(sqlite3_stmt* st, int col, const std::string& table) {
  switch (sqlite3_column_type(st, col)) {
    case SQLITE_NULL: return 0;
    case SQLITE_INTEGER: return Millionths(sqlite3_column_int64(st, col)) * 1000000;
    case SQLITE_FLOAT: return millionths_of(decimal_text(sqlite3_column_double(st, col)), table);
    default:
      return millionths_of(reinterpret_cast<const char*>(sqlite3_column_text(st, col)),
                           table + " (" + sqlite3_column_name(st, col) + ")");
  }
}

// The totals of one table of the file.
TableTotals read_table(SqliteFile& file, const std::string& table, const std::vector<Column>& columns) {
  sqlite3_stmt* st = file.prepare("SELECT " + column_list(columns) + " FROM " + quoted(table));
  TableTotals totals{table, 0, {}};
  std::vector<Millionths> sums(columns.size(), 0);
  while (file.step(st)) {
    ++totals.rows;
    for (std::size_t c = 0; c < columns.size(); ++c)
      if (columns[c].money) sums[c] += value_millionths(st, static_cast<int>(c), table);
  }
  sqlite3_reset(st);
  for (std::size_t c = 0; c < columns.size(); ++c)
    if (columns[c].money) totals.money.emplace_back(columns[c].name, millionths_text(sums[c]));
  return totals;
}

TableTotals server_table_totals(PostgresConnection& server, const std::string& table,
                                const std::vector<Column>& columns) {
  std::string sql = "SELECT count(*)";
  for (const auto& c : columns)
    if (c.money) sql += ", COALESCE(sum(round(" + quoted(c.name) + ", 6)), 0)::text";
  sql += " FROM " + quoted(table);
  auto r = server.one(sql);
  TableTotals totals{table, r->integer(0), {}};
  std::size_t at = 1;
  for (const auto& c : columns)
    if (c.money) totals.money.emplace_back(c.name, millionths_text(millionths_of(r->text(at++), table)));
  return totals;
}

// What the file holds at one moment: its own read transaction over every table.
void begin_reading(SqliteFile& file) {
  file.exec("BEGIN");
  file.number("SELECT count(*) FROM sqlite_master");
}

// A secret store for a file that holds its protected settings as they came: nothing is sealed
// or opened while a copy is made.
class NoSecrets final : public platform::SecretStore {
 public:
  std::string seal(std::string_view) const override { throw Error(TITLE, "Nothing is sealed while copying."); }
  std::optional<std::string> open(std::string_view) const override { return std::nullopt; }
};

// The file is this program's database, at the version this program writes: anything else would
// put tables on the server that a desk cannot read, or leave columns behind.
void check_own_file(const fs::path& sqlite_file) {
  std::error_code ec;
  if (!fs::is_regular_file(sqlite_file, ec))
    throw Error(TITLE, "There is no database file " + utf8_path(sqlite_file) + ".");
  {
    SqliteFile file(sqlite_file, false);
    std::int64_t version = file.number("PRAGMA user_version");
    if (version != SCHEMA_VERSION)
      throw Error(TITLE, "The database " + utf8_path(sqlite_file) + " is of schema version " + std::to_string(version) +
                             ", not " + std::to_string(SCHEMA_VERSION) +
                             ": open it once with this version of the program first.");
  }
  std::string why;
  SystemClock clock;
  NoSecrets secrets;
  Database looked_at(sqlite_file, clock, secrets, Database::Untrusted{});
  if (!holds_only_own_schema(looked_at, &why))
    throw Error(TITLE, "The file " + utf8_path(sqlite_file) + " is not a database of this program: " + why + ".");
}

std::int64_t rows_in_file(SqliteFile& file) {
  std::int64_t total = 0;
  for (const auto& t : centre_tables()) total += file.number("SELECT count(*) FROM " + quoted(t));
  return total;
}

// The files a desk's data folder holds for its reports and its logo, as the server keeps them:
// by their path in the data folder.
struct FolderFile {
  std::string name;
  fs::path path;
};

std::vector<FolderFile> folder_files(SqliteFile& file, const fs::path& data_root) {
  const DataPaths paths = DataPaths::under(data_root, {});
  std::vector<std::pair<std::string, fs::path>> stored;  // the stored text, where else to look
  sqlite3_stmt* reports = file.prepare("SELECT DISTINCT pdf_path FROM reports WHERE COALESCE(pdf_path, '') <> ''");
  while (file.step(reports))
    stored.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(reports, 0)), paths.reports_dir);
  sqlite3_reset(reports);
  sqlite3_stmt* logo = file.prepare("SELECT value FROM settings WHERE key = 'center_logo' AND value <> ''");
  if (file.step(logo)) stored.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(logo, 0)), data_root);
  sqlite3_reset(logo);
  std::error_code ec;
  const fs::path root = fs::weakly_canonical(data_root, ec);
  std::vector<FolderFile> found;
  std::set<std::string> names;
  for (const auto& [text, lookup] : stored) {
    // Only a file inside the data folder is the desk's: a stored path is data from outside.
    fs::path path = stored_file(data_root, text, lookup);
    if (path.empty() || !fs::is_regular_file(path, ec)) continue;
    std::string name = fs::weakly_canonical(path, ec).lexically_relative(root).generic_string();
    if (name.empty() || name.rfind("..", 0) == 0) continue;
    if (names.insert(name).second) found.push_back({name, path});
  }
  return found;
}

std::string sha256_hex(const std::string& bytes) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  std::string out;
  for (unsigned char b : digest) {
    out += HEX[b >> 4];
    out += HEX[b & 15];
  }
  return out;
}

// The files into stored_files, checked by the server against their hashes and sizes. Returns
// their count and bytes, as the summary shows them.
TableTotals copy_files_into_server(const std::vector<FolderFile>& files, PostgresConnection& server) {
  if (sodium_init() < 0) throw Error(TITLE, "The hashes of the files cannot be computed.");
  std::int64_t bytes = 0;
  const std::string moment = SystemClock().moment_text();
  std::size_t next = 0;
  server.copy_in("COPY stored_files (name, sha256, size, content, stored_at) FROM STDIN", [&](std::string& lines) {
    while (next < files.size() && lines.size() < COPY_CHUNK) {
      const FolderFile& f = files[next++];
      std::string content;
      try {
        std::ifstream in(f.path, std::ios::binary);
        if (!in.is_open()) throw Error("the system refused to open it");
        content.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        if (in.bad()) throw Error("the system failed to read it");
      } catch (const std::exception& e) {
        throw Error(TITLE, "The file " + f.name + " of this desk could not be read: " + e.what());
      }
      bytes += static_cast<std::int64_t>(content.size());
      for (char c : f.name) {
        if (c == '\\' || c == '\t' || c == '\n' || c == '\r') lines += '\\';
        lines += c == '\t' ? 't' : c == '\n' ? 'n' : c == '\r' ? 'r' : c;
      }
      lines += '\t' + sha256_hex(content) + '\t' + std::to_string(content.size()) + "\t\\\\x";
      for (char c : content) {
        auto b = static_cast<unsigned char>(c);
        lines += HEX[b >> 4];
        lines += HEX[b & 15];
      }
      lines += '\t' + moment + '\n';
    }
    return next < files.size();
  });
  auto r = server.one(
      "SELECT count(*), COALESCE(sum(size), 0), count(*) FILTER (WHERE encode(sha256(content), 'hex') <> sha256 "
      "OR octet_length(content) <> size) FROM stored_files");
  if (r->integer(0) != static_cast<std::int64_t>(files.size()) || r->integer(1) != bytes || r->integer(2) != 0)
    throw Error(TITLE, "The move was undone: the files on the server differ from the desk's (" +
                           std::to_string(files.size()) + " files of " + std::to_string(bytes) + " bytes read, " +
                           std::to_string(r->integer(0)) + " files of " + std::to_string(r->integer(1)) +
                           " bytes stored, " + std::to_string(r->integer(2)) + " not as read).");
  return {"stored_files", static_cast<std::int64_t>(files.size()), {{"bytes", std::to_string(bytes)}}};
}

// Copies every table of the file into the server's empty tables and sets the id sequences: the
// caller's transaction holds it all. Returns the file's totals, as read while copying.
std::vector<TableTotals> copy_file_into_server(const fs::path& sqlite_file, PostgresConnection& server,
                                               const CopyProgress& progress, std::vector<FolderFile>* files = nullptr) {
  SqliteFile file(sqlite_file, false);
  begin_reading(file);
  CopyStep step{"", 0, rows_in_file(file)};
  std::vector<TableTotals> totals;
  for (const auto& table : centre_tables()) {
    auto columns = server_columns(server, table);
    check_same_columns(file, table, columns);
    step.table = table;
    if (progress) progress(step);
    bool done = false;
    sqlite3_stmt* st = file.prepare("SELECT " + column_list(columns) + " FROM " + quoted(table));
    std::vector<Millionths> sums(columns.size(), 0);
    std::int64_t rows = 0;
    const int count = static_cast<int>(columns.size());
    try {
      server.copy_in("COPY " + quoted(table) + " (" + column_list(columns) + ") FROM STDIN", [&](std::string& lines) {
        while (!done && lines.size() < COPY_CHUNK) {
          if (!file.step(st)) {
            done = true;
            break;
          }
          for (int c = 0; c < count; ++c) {
            if (c) lines += '\t';
            append_copy_value(lines, st, c, table);
            if (columns[static_cast<std::size_t>(c)].money)
              sums[static_cast<std::size_t>(c)] += value_millionths(st, c, table);
          }
          lines += '\n';
          ++rows;
          if (progress && rows % 50000 == 0) {
            CopyStep now = step;
            now.rows_done += rows;
            progress(now);
          }
        }
        return !done;
      });
    } catch (const PostgresError& e) {
      throw Error(TITLE, "The table " + table + " could not be copied to the server: " + e.what());
    }
    sqlite3_reset(st);
    step.rows_done += rows;
    TableTotals t{table, rows, {}};
    for (std::size_t c = 0; c < columns.size(); ++c)
      if (columns[c].money) t.money.emplace_back(columns[c].name, millionths_text(sums[c]));
    totals.push_back(std::move(t));
    if (has_id(columns)) {
      std::int64_t last = file.last_id(table);
      // A table that never had a row starts at 1, as on the desk.
      server.q("SELECT setval(pg_get_serial_sequence(?, 'id'), ?, ?)",
               {quoted(table), std::max<std::int64_t>(last, 1), last > 0 ? "true" : "false"});
    }
  }
  if (progress) progress(step);
  if (files) *files = folder_files(file, sqlite_file.parent_path());
  file.exec("COMMIT");
  return totals;
}

void check_totals(const std::vector<TableTotals>& file, const std::vector<TableTotals>& server,
                  const std::string& what) {
  std::string difference = first_difference(file, server);
  if (!difference.empty()) throw Error(TITLE, what + " was undone: " + difference);
}

// The server's schema as its tables and the rest, then its indexes: an index built over a full
// table is several times faster than one kept up row by row while the table fills.
std::pair<std::string, std::string> schema_in_two() {
  const std::string script = postgres_schema();
  std::string tables, indexes;
  for (std::size_t start = 0, end; (end = script.find(";\n", start)) != std::string::npos; start = end + 2) {
    std::string statement = script.substr(start, end + 2 - start);
    std::size_t first = statement.find_first_not_of(" \n");
    bool index = first != std::string::npos && (statement.compare(first, 13, "CREATE INDEX ") == 0 ||
                                                statement.compare(first, 20, "CREATE UNIQUE INDEX ") == 0);
    (index ? indexes : tables) += statement;
  }
  return {tables, indexes};
}

// The current schema of the server's database holds nothing, or says why not.
void check_empty(PostgresConnection& server) {
  auto schema = server.one("SELECT current_schema()::text");
  if (!schema || schema->is_null(0))
    throw Error(TITLE, "The server database has no schema to create the centre's tables in.");
  auto ours =
      server.one("SELECT to_regclass(quote_ident(current_schema()) || '.kelvane_schema') IS NOT NULL AS present");
  if (ours && ours->integer(0)) {
    auto version = server.one("SELECT MAX(version), MIN(program) COLLATE \"C\" FROM kelvane_schema");
    std::int64_t v = version && !version->is_null(0) ? version->integer(0) : 0;
    if (version && !version->is_null(1) && version->text(1) != "Kelvane")
      throw Error(TITLE, "The server database holds the tables of another program (" + version->text(1) +
                             "). Nothing was written to it.");
    if (v != POSTGRES_SCHEMA_VERSION)
      throw Error(TITLE, "The server database holds a centre of schema version " + std::to_string(v) +
                             "; this program works with version " + std::to_string(POSTGRES_SCHEMA_VERSION) +
                             ". Nothing was written to it.");
    throw Error(TITLE, "The server database already holds a centre's data. Nothing was written to it.");
  }
  auto tables = server.q(
      "SELECT c.relname::text FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace "
      "WHERE n.nspname = current_schema() AND c.relkind IN ('r', 'p', 'v', 'm', 'f') ORDER BY c.relname");
  if (!tables.empty())
    throw Error(TITLE, "The server database is not empty: it holds " + std::to_string(tables.size()) +
                           (tables.size() == 1 ? " table (" : " tables (the first: ") + tables.front().text(0) +
                           "). Only an empty database can take a centre. Nothing was written to it.");
}

// The server holds this program's schema at this version: a restore may replace its data.
void check_ours(PostgresConnection& server) {
  auto ours =
      server.one("SELECT to_regclass(quote_ident(current_schema()) || '.kelvane_schema') IS NOT NULL AS present");
  if (!ours || !ours->integer(0))
    throw Error(TITLE, "The server database holds no centre of this program. Nothing was changed.");
  auto version = server.one("SELECT MAX(version), MIN(program) COLLATE \"C\" FROM kelvane_schema");
  std::int64_t v = version && !version->is_null(0) ? version->integer(0) : 0;
  if (v != POSTGRES_SCHEMA_VERSION || version->text(1) != "Kelvane")
    throw Error(TITLE, "The server database holds a centre of schema version " + std::to_string(v) +
                           "; this program works with version " + std::to_string(POSTGRES_SCHEMA_VERSION) +
                           ". Nothing was changed.");
}

}  // namespace

const std::vector<std::string>& centre_tables() {
  static const std::vector<std::string> tables = {
      "settings",           "patients", "services", "invoices",           "invoice_items",   "reports",
      "expenses",           "audit",    "payments", "financial_accounts", "inventory_items", "stock_movements",
      "invoice_adjustments"};
  return tables;
}

std::string first_difference(const std::vector<TableTotals>& file, const std::vector<TableTotals>& server) {
  for (const auto& f : file) {
    auto s = std::find_if(server.begin(), server.end(), [&](const TableTotals& t) { return t.table == f.table; });
    if (s == server.end()) return "the server has no table " + f.table + ".";
    if (s->rows != f.rows)
      return "the table " + f.table + " has " + std::to_string(f.rows) + (f.rows == 1 ? " row" : " rows") +
             " in the file and " + std::to_string(s->rows) + " on the server.";
    for (const auto& [column, sum] : f.money) {
      auto m = std::find_if(s->money.begin(), s->money.end(), [&](const auto& p) { return p.first == column; });
      if (m == s->money.end() || m->second != sum)
        return "the amounts of " + f.table + "." + column + " add up to " + sum + " millionths in the file and " +
               (m == s->money.end() ? std::string("nothing") : m->second) + " on the server.";
    }
  }
  return "";
}

std::vector<TableTotals> server_totals(PostgresConnection& server) {
  std::vector<TableTotals> totals;
  for (const auto& table : centre_tables())
    totals.push_back(server_table_totals(server, table, server_columns(server, table)));
  return totals;
}

std::vector<TableTotals> file_totals(const fs::path& sqlite_file) {
  SqliteFile file(sqlite_file, false);
  begin_reading(file);
  std::vector<TableTotals> totals;
  // The money columns are the desk's REAL columns that the server keeps as numeric: all of
  // them but the stock quantities.
  for (const auto& table : centre_tables()) {
    std::vector<Column> columns;
    sqlite3_stmt* st = file.prepare("SELECT name, type FROM pragma_table_info(?)");
    sqlite3_bind_text(st, 1, table.c_str(), -1, SQLITE_TRANSIENT);
    while (file.step(st)) {
      std::string name = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
      std::string type = reinterpret_cast<const char*>(sqlite3_column_text(st, 1));
      bool stock_quantity = name == "quantity" || name == "reorder_level";
      columns.push_back({name, type == "REAL" && !stock_quantity});
    }
    sqlite3_reset(st);
    totals.push_back(read_table(file, table, columns));
  }
  file.exec("COMMIT");
  return totals;
}

void set_up_server(PostgresConnection& server) {
  PostgresTransaction t(server);
  check_empty(server);
  server.exec_script(postgres_schema());
  t.commit();
}

std::vector<TableTotals> move_to_server(const fs::path& sqlite_file, PostgresConnection& server,
                                        const CopyProgress& progress) {
  check_own_file(sqlite_file);
  PostgresTransaction t(server);
  check_empty(server);
  auto [tables, indexes] = schema_in_two();
  server.exec_script(tables);
  // The rows keep the names of the people who made them at the desk, not the mover's.
  server.exec_script("SET LOCAL kelvane.keep_recorded_user = on");
  std::vector<FolderFile> files;
  auto from_file = copy_file_into_server(sqlite_file, server, progress, &files);
  std::int64_t rows = 0;
  for (const auto& table : from_file) rows += table.rows;
  if (progress) progress({"indexes", rows, rows});
  server.exec_script("SET LOCAL maintenance_work_mem = '256MB'");
  server.exec_script(indexes);
  check_totals(from_file, server_totals(server), "The move");
  if (progress) progress({"files", rows, rows});
  from_file.push_back(copy_files_into_server(files, server));
  t.commit();
  return from_file;
}

std::vector<TableTotals> restore_into_server(const fs::path& sqlite_file, PostgresConnection& server,
                                             const CopyProgress& progress) {
  check_own_file(sqlite_file);
  PostgresTransaction t(server);
  check_ours(server);
  std::string all;
  for (const auto& table : centre_tables()) all += (all.empty() ? "" : ", ") + quoted(table);
  // The indexes go and come back, as on a move: the tables fill several times faster without.
  const std::string indexes = schema_in_two().second;
  std::string drop;
  for (std::size_t at = 0; (at = indexes.find(" INDEX ", at)) != std::string::npos;) {
    at += 7;
    drop += "DROP INDEX IF EXISTS " + indexes.substr(at, indexes.find(' ', at) - at) + ";\n";
  }
  server.exec_script("TRUNCATE " + all + ";\n" + drop);
  // The rows keep the names of the people who made them at the desk, not the mover's.
  server.exec_script("SET LOCAL kelvane.keep_recorded_user = on");
  auto from_file = copy_file_into_server(sqlite_file, server, progress);
  server.exec_script("SET LOCAL maintenance_work_mem = '256MB'");
  server.exec_script(indexes);
  check_totals(from_file, server_totals(server), "The restore");
  t.commit();
  return from_file;
}

std::vector<TableTotals> snapshot_to_sqlite(PostgresConnection& server, const fs::path& dest_file,
                                            const CopyProgress& progress) {
  std::error_code ec;
  if (fs::exists(dest_file, ec)) throw Error(TITLE, "The file " + utf8_path(dest_file) + " exists already.");
  bool made = false;
  auto forget = [&] {
    if (!made) return;
    std::error_code ignored;
    for (const char* suffix : {"", "-wal", "-shm", "-journal"})
      fs::remove(fs::path(dest_file.string() + suffix), ignored);
  };
  try {
    PostgresTransaction snapshot(server, PostgresTransaction::Kind::snapshot);
    check_ours(server);
    std::vector<TableTotals> on_server;
    std::int64_t total = 0;
    for (const auto& table : centre_tables()) {
      on_server.push_back(server_table_totals(server, table, server_columns(server, table)));
      total += on_server.back().rows;
    }
    // The desk's schema, its seeds and its version, as the program makes a new file; the seeds
    // then give way to the server's rows.
    made = true;
    {
      SystemClock clock;
      NoSecrets secrets;
      Database fresh(dest_file, clock, secrets, dest_file.parent_path());
    }
    SqliteFile file(dest_file, true);
    file.exec("PRAGMA synchronous = OFF; BEGIN IMMEDIATE");
    for (const auto& table : centre_tables()) file.exec("DELETE FROM " + quoted(table));
    file.exec("DELETE FROM sqlite_sequence");
    // The indexes and the search index are built once the tables are full, by the program's own
    // opening, as for a file of an earlier version: several times faster than kept up row by row.
    std::vector<std::string> indexes;
    sqlite3_stmt* listed =
        file.prepare("SELECT name FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL AND tbl_name <> ?");
    sqlite3_bind_text(listed, 1, SEARCH_INDEX_TABLE, -1, SQLITE_STATIC);
    while (file.step(listed)) indexes.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(listed, 0)));
    sqlite3_reset(listed);
    for (const auto& index : indexes) file.exec("DROP INDEX " + quoted(index));
    for (const char* trigger : SEARCH_INDEX_TRIGGERS) file.exec(std::string("DROP TRIGGER ") + trigger);
    file.exec(std::string("DROP TABLE ") + SEARCH_INDEX_TABLE);
    CopyStep step{"", 0, total};
    std::vector<std::pair<std::string, std::int64_t>> counters;  // table, the server's last id
    for (const auto& table : centre_tables()) {
      auto columns = server_columns(server, table);
      check_same_columns(file, table, columns);
      step.table = table;
      if (progress) progress(step);
      std::string marks;
      for (std::size_t c = 0; c < columns.size(); ++c) marks += c ? ", ?" : "?";
      sqlite3_stmt* insert =
          file.prepare("INSERT INTO " + quoted(table) + " (" + column_list(columns) + ") VALUES (" + marks + ")");
      const bool by_id = has_id(columns);
      const std::string select =
          "SELECT " + column_list(columns) + " FROM " + quoted(table) +
          (by_id ? " WHERE id > ? ORDER BY id LIMIT " + std::to_string(SNAPSHOT_PAGE) : " ORDER BY 1");
      std::int64_t after = 0;
      std::size_t id_at = 0;
      for (std::size_t c = 0; c < columns.size(); ++c)
        if (columns[c].name == "id") id_at = c;
      for (;;) {
        Rows rows = by_id ? server.q(select, {after}) : server.q(select);
        for (const auto& r : rows) {
          for (std::size_t c = 0; c < columns.size(); ++c) {
            const Value& v = r[c];
            int at = static_cast<int>(c) + 1;
            if (auto n = std::get_if<std::int64_t>(&v))
              sqlite3_bind_int64(insert, at, *n);
            else if (auto d = std::get_if<double>(&v))
              sqlite3_bind_double(insert, at, *d);
            else if (auto s = std::get_if<std::string>(&v))
              sqlite3_bind_text(insert, at, s->data(), static_cast<int>(s->size()), SQLITE_STATIC);
            else
              sqlite3_bind_null(insert, at);
          }
          file.step(insert);
          sqlite3_reset(insert);
        }
        step.rows_done += static_cast<std::int64_t>(rows.size());
        if (progress && !rows.empty()) progress(step);
        if (!by_id || rows.size() < static_cast<std::size_t>(SNAPSHOT_PAGE)) break;
        after = rows.back().integer(id_at);
      }
      if (by_id) {
        auto last = server.one("SELECT COALESCE(pg_sequence_last_value(pg_get_serial_sequence(?, 'id')::regclass), 0)",
                               {quoted(table)});
        std::int64_t seq = std::max(last ? last->integer(0) : 0, after);
        if (seq > 0) counters.emplace_back(table, seq);
      }
    }
    file.exec("COMMIT");
    file.close();
    snapshot.commit();
    check_totals(file_totals(dest_file), on_server, "The copy of the server");
    if (progress) progress({"indexes", step.rows_done, step.rows_total});
    {
      SystemClock clock;
      NoSecrets secrets;
      Database opened(dest_file, clock, secrets, dest_file.parent_path());
    }
    // Each table's id counter where the server's sequence stands, after the opening (whose seeds
    // move some): SQLite keeps its own row per table once a row went in, and the counter may
    // stand past it.
    SqliteFile counted(dest_file, true);
    counted.exec("BEGIN IMMEDIATE");
    sqlite3_stmt* add = counted.prepare(
        "INSERT INTO sqlite_sequence (name, seq) SELECT ?1, ?2 WHERE NOT EXISTS "
        "(SELECT 1 FROM sqlite_sequence WHERE name = ?1)");
    sqlite3_stmt* set = counted.prepare("UPDATE sqlite_sequence SET seq = ?2 WHERE name = ?1");
    for (const auto& [table, seq] : counters) {
      for (sqlite3_stmt* st : {add, set}) {
        sqlite3_bind_text(st, 1, table.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int64(st, 2, seq);
        counted.step(st);
        sqlite3_reset(st);
      }
    }
    counted.exec("COMMIT");
    return on_server;
  } catch (...) {
    forget();
    throw;
  }
}

}  // namespace kelvane
