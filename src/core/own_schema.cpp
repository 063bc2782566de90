/*
 * Decides whether an SQLite file holds this program's schema by comparing two descriptions of it.
 * is_own_database_file opens the file and checks its integrity, then hands it to
 * holds_only_own_schema; read_schema turns the catalog into a Schema map, and reference() gives
 * the same map for a fresh in-memory database. The comparison walks what the file has, so apart
 * from the required tables an object the file lacks is no reason for refusal.
 */
#include "core/own_schema.h"

#include <cctype>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <tuple>
#include <vector>

#include "core/database.h"
#include "platform/secret_store.h"

namespace kelvane {

namespace {

// Objects that earlier versions created and the program has since stopped creating; files of
// those versions carry them and the migrations deal with them. {type, name, table}.
struct Retired {
  const char* type;
  const char* name;
  const char* table;
};
// While this is empty nothing counts as retired. An entry lets an object through on its type, name
// and table alone, without a look at its columns or SQL.
const std::vector<Retired> RETIRED_OBJECTS = {};

// Tables every file of this program has had from its first version: a file without them is
// another program's, however harmless its other tables look.
const char* const REQUIRED_TABLES[] = {"settings",      "patients", "services", "invoices",
                                       "invoice_items", "reports",  "expenses", "audit"};

// Tables SQLite itself keeps (AUTOINCREMENT counters, ANALYZE statistics).
const char* const SQLITE_TABLES[] = {"sqlite_sequence", "sqlite_stat1", "sqlite_stat4"};

// Database needs a secret store and a clock to be constructed; these stand in for them, so that
// looking at a file touches no key and no real time.
class NoSecrets final : public platform::SecretStore {
 public:
  std::string seal(std::string_view clear) const override { return std::string(clear); }
  std::optional<std::string> open(std::string_view sealed) const override { return std::string(sealed); }
};

class NoClock final : public Clock {
 public:
  LocalTime now() const override { return LocalTime{}; }
};

std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// SQL text as stored, with runs of blanks made one space and letters in lower case, so that an
// object written by an earlier version with other spacing compares equal.
std::string normal_sql(const std::string& sql) {
  // A blank is only noted, and written before the next character, so leading and trailing ones
  // vanish: " CREATE  TABLE t " becomes "create table t".
  std::string out;
  bool blank = false;
  for (char c : sql) {
    if (std::isspace(static_cast<unsigned char>(c))) {
      blank = true;
      continue;
    }
    if (blank && !out.empty()) out.push_back(' ');
    blank = false;
    out.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  }
  return out;
}

// Finds "check" in "check(x > 0)" but not in "checked". The search is case-sensitive, so it needs
// text that went through normal_sql.
bool has_word(const std::string& normal, const std::string& word) {
  for (size_t p = normal.find(word); p != std::string::npos; p = normal.find(word, p + 1)) {
    bool left = p == 0 || !std::isalnum(static_cast<unsigned char>(normal[p - 1]));
    size_t e = p + word.size();
    bool right = e == normal.size() || !std::isalnum(static_cast<unsigned char>(normal[e]));
    if (left && right) return true;
  }
  return false;
}

struct Column {
  std::string type, dflt;
  bool notnull = false, dflt_null = true;
  int pk = 0, hidden = 0;
  // Compares each field, so a field added here takes part in table_matches at once.
  bool operator==(const Column&) const = default;
};

// Foreign keys are a set because their order means nothing; index columns are a vector because
// theirs does.
struct Object {
  std::string type, table, sql;           // sql normalised
  std::map<std::string, Column> columns;  // tables
  std::set<std::tuple<std::string, std::string, std::string, std::string, std::string>> foreign_keys;
  std::vector<std::string> index_columns;  // indexes
  bool unique = false, partial = false;
};

using Schema = std::map<std::string, Object>;  // by name

Schema read_schema(Database& db) {
  Schema schema;
  for (const Row& r : db.q("SELECT type, name, tbl_name, sql FROM sqlite_master")) {
    Object o;
    o.type = r.text(0);
    o.table = r.text(2);
    o.sql = normal_sql(r.text(3));
    schema[r.text(1)] = std::move(o);
  }
  for (auto& [name, o] : schema) {
    // A virtual table is judged by its whole declaration in table_matches, so its columns are not
    // read.
    if (o.type == "table" && o.sql.rfind("create virtual table", 0) != 0) {
      for (const Row& c :
           db.q("SELECT name, type, \"notnull\", dflt_value, pk, hidden FROM pragma_table_xinfo(?)", {name})) {
        Column col;
        col.type = lower(c.text(1));
        col.notnull = c.integer(2) != 0;
        col.dflt_null = c.is_null(3);
        col.dflt = normal_sql(c.text(3));
        col.pk = static_cast<int>(c.integer(4));
        col.hidden = static_cast<int>(c.integer(5));
        o.columns[lower(c.text(0))] = col;
      }
      for (const Row& f :
           db.q("SELECT \"table\", \"from\", \"to\", on_update, on_delete FROM pragma_foreign_key_list(?)", {name}))
        o.foreign_keys.emplace(lower(f.text(0)), lower(f.text(1)), lower(f.text(2)), f.text(3), f.text(4));
    } else if (o.type == "index") {
      for (const Row& c : db.q("SELECT name FROM pragma_index_info(?) ORDER BY seqno", {name}))
        o.index_columns.push_back(lower(c.text(0)));
    }
  }
  // Whether an index is unique or partial is told only by the index list of its table, hence a
  // second pass over the indexes.
  for (auto& [name, o] : schema) {
    if (o.type != "index") continue;
    for (const Row& l : db.q("SELECT name, \"unique\", partial FROM pragma_index_list(?)", {o.table}))
      if (l.text(0) == name) {
        o.unique = l.integer(1) != 0;
        o.partial = l.integer(2) != 0;
      }
  }
  return schema;
}

// Built on the first call and kept for the life of the process; opening the in-memory database
// runs the schema step.
const Schema& reference() {
  static const Schema schema = [] {
    NoSecrets secrets;
    NoClock clock;
    Database db(":memory:", clock, secrets, "/");
    return read_schema(db);
  }();
  return schema;
}

// Returns false so that a caller can refuse and give the reason in one statement; `why` may be
// null.
bool refuse(std::string* why, const std::string& text) {
  if (why) *why = text;
  return false;
}

// What passes here is not compared further, so the test is narrow: a fixed table name, or an index
// without SQL on a table the same file holds, which holds_only_own_schema checks in its own turn.
bool is_sqlite_own(const std::string& name, const Object& o, const Schema& candidate) {
  if (o.type == "table") {
    for (const char* t : SQLITE_TABLES)
      if (name == t) return true;
    return false;
  }
  // The index SQLite makes for a UNIQUE or PRIMARY KEY constraint of one of the tables.
  return o.type == "index" && o.sql.empty() && name.rfind("sqlite_autoindex_", 0) == 0 && candidate.count(o.table);
}

// Works one way: each column and reference of the file must be known to the program, but the file
// may have fewer, as one from before a column was added does.
bool table_matches(const std::string& name, const Object& got, const Object& want, std::string* why) {
  if (got.sql.rfind("create virtual table", 0) == 0 || want.sql.rfind("create virtual table", 0) == 0)
    return got.sql == want.sql ? true : refuse(why, "search table " + name + " is not the program's");
  for (const auto& [col, c] : got.columns) {
    auto it = want.columns.find(col);
    if (it == want.columns.end()) return refuse(why, "column " + name + "." + col + " is not the program's");
    if (!(it->second == c)) return refuse(why, "column " + name + "." + col + " differs from the program's");
  }
  for (const auto& fk : got.foreign_keys)
    if (!want.foreign_keys.count(fk)) return refuse(why, "a reference of table " + name + " is not the program's");
  if (has_word(got.sql, "check") && !has_word(want.sql, "check"))
    return refuse(why, "table " + name + " carries a check of its own");
  return true;
}

}  // namespace

bool is_own_database_file(const std::filesystem::path& file, std::string* why) {
  try {
    NoSecrets secrets;
    NoClock clock;
    Database db(file, clock, secrets, Database::Untrusted{});
    // A sound database gives the single row "ok"; otherwise the rows describe the damage. A file
    // SQLite cannot read at all ends in the catch below, also as a refusal.
    auto check = db.one("PRAGMA integrity_check");
    if (!check || check->text(0) != "ok") return refuse(why, "the file is damaged");
    return holds_only_own_schema(db, why);
  } catch (const std::exception& e) {
    return refuse(why, e.what());
  }
}

bool holds_only_own_schema(Database& db, std::string* why) {
  Schema got;
  try {
    got = read_schema(db);
  } catch (const std::exception& e) {
    return refuse(why, e.what());
  }
  const Schema& want = reference();
  // Without this an empty database would pass, since the loop below would find nothing to object
  // to.
  for (const char* t : REQUIRED_TABLES)
    if (!got.count(t) || got.at(t).type != "table") return refuse(why, std::string("no table ") + t);
  for (const auto& [name, o] : got) {
    if (is_sqlite_own(name, o, got)) continue;
    bool retired = false;
    for (const auto& r : RETIRED_OBJECTS)
      if (o.type == r.type && name == r.name && o.table == r.table) retired = true;
    if (retired) continue;
    auto it = want.find(name);
    // The table is compared too: an index or trigger with a known name on another table is
    // refused.
    if (it == want.end() || it->second.type != o.type || lower(it->second.table) != lower(o.table))
      return refuse(why, o.type + " " + name + " is not the program's");
    const Object& w = it->second;
    if (o.type == "table") {
      if (!table_matches(name, o, w, why)) return false;
    } else if (o.type == "index") {
      // The WHERE of a partial index stands only in its SQL, so that is compared as well; for a
      // full index, columns and flags decide and its wording may differ.
      if (o.index_columns != w.index_columns || o.unique != w.unique || o.partial != w.partial ||
          (o.partial && o.sql != w.sql))
        return refuse(why, "index " + name + " differs from the program's");
    } else if (o.sql != w.sql) {  // triggers and views the program itself creates, word for word
      return refuse(why, o.type + " " + name + " differs from the program's");
    }
  }
  return true;
}

}  // namespace kelvane
