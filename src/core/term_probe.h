#pragma once
#include <cstdint>
#include <string>

namespace kelvane {
class Database;

// True when the LIKE `pattern` matches at most `limit` rows in each of the three tables the
// invoice and report searches look in (patients, invoice numbers, item descriptions). A rare
// term is best found table by table; a common one by walking the newest rows, which fill a page
// at once.
bool term_matches_few(Database& db, const std::string& pattern, std::int64_t limit);

}  // namespace kelvane
