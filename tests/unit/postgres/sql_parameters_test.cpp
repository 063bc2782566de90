#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/sql_parameters.h"

using namespace kelvane;

TEST(SqlParameters, RenumbersOnlyTheParameters) {
  struct Case {
    const char* sqlite;
    const char* server;
    int count;
  };
  const std::vector<Case> cases{
      {"SELECT 1", "SELECT 1", 0},
      {"SELECT * FROM t WHERE a = ? AND b = ?", "SELECT * FROM t WHERE a = $1 AND b = $2", 2},
      {"INSERT INTO t VALUES (?,?,?)", "INSERT INTO t VALUES ($1,$2,$3)", 3},
      // numbered ones, used twice, and a bare one after them continues from the largest
      {"WHERE a LIKE ?1 OR b LIKE ?1 OR c = ?2", "WHERE a LIKE $1 OR b LIKE $1 OR c = $2", 2},
      {"SELECT ?2, ?", "SELECT $2, $3", 3},
      {"SELECT ?3", "SELECT $3", 3},
      // text that only looks like a parameter
      {"SELECT '?', ?", "SELECT '?', $1", 1},
      {"SELECT 'it''s ?' || ?", "SELECT 'it''s ?' || $1", 1},
      {"SELECT E'\\' ?' , ?", "SELECT E'\\' ?' , $1", 1},
      {"SELECT ? AS \"why?\"", "SELECT $1 AS \"why?\"", 1},
      {"SELECT \"a\"\"?\" FROM t WHERE x = ?", "SELECT \"a\"\"?\" FROM t WHERE x = $1", 1},
      {"SELECT ? -- what?\n, ?", "SELECT $1 -- what?\n, $2", 2},
      {"SELECT /* a ? /* nested ? */ still ? */ ?", "SELECT /* a ? /* nested ? */ still ? */ $1", 1},
      {"SELECT $q$ ? $q$, ?", "SELECT $q$ ? $q$, $1", 1},
      {"SELECT $$?$$ || ?", "SELECT $$?$$ || $1", 1},
      // a backslash is plain text in a standard string: the quote after it closes the string
      {"SELECT 'a\\', ?", "SELECT 'a\\', $1", 1},
      // the server's own ? operators are written doubled
      {"SELECT data ?? 'key' FROM t WHERE id = ?", "SELECT data ? 'key' FROM t WHERE id = $1", 1},
      {"SELECT a ??| ?", "SELECT a ?| $1", 1},
      // names and text of any script; a dollar inside a name is no quote
      {"SELECT ? AS \"Größe\", 'مريض ?', a$b FROM t WHERE c = ?",
       "SELECT $1 AS \"Größe\", 'مريض ?', a$b FROM t WHERE c = $2", 2},
      // an unterminated string is the server's to refuse, and hides nothing after it
      {"SELECT 'open ?", "SELECT 'open ?", 0},
  };
  for (const auto& c : cases) {
    NumberedSql n = numbered_parameters(c.sqlite);
    EXPECT_EQ(n.sql, c.server) << c.sqlite;
    EXPECT_EQ(n.count, c.count) << c.sqlite;
  }
}
