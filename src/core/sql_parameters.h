#pragma once
#include <string>
#include <string_view>

namespace kelvane {

// A statement written with SQLite's parameters (`?`, `?N`) in the form a PostgreSQL server
// prepares (`$N`), and how many parameters it takes.
struct NumberedSql {
  std::string sql;
  int count = 0;
};

// Renumbers once, when a statement is prepared, by SQLite's own rule: `?N` is parameter N and a
// bare `?` is one more than the largest number before it. A `?` inside a string literal
// ('...', E'...', $tag$...$tag$), a quoted identifier ("...") or a comment (--, nested /* */)
// is text and stays. `??` stands for one `?` as the server reads it (its operators that start
// with `?`), a form no working SQLite statement has.
NumberedSql numbered_parameters(std::string_view sql);

}  // namespace kelvane
