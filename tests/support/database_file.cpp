/*
 * Looks up one value over a connection of its own, opened and closed within each call.
 */
#include "support/database_file.h"

#include <sqlite3.h>

#include "core/files.h"

namespace kelvane::test {

std::optional<std::string> value_in_file(const std::filesystem::path& file, const std::string& sql) {
  sqlite3* db = nullptr;
  std::optional<std::string> value;
  if (sqlite3_open_v2(utf8_path(file).c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* st = nullptr;
    // The type is checked before the text is taken, because a NULL column gives a null pointer.
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW &&
        sqlite3_column_type(st, 0) != SQLITE_NULL)
      value = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    // Finalizing must come first, as sqlite3_close refuses while a statement is open.
    sqlite3_finalize(st);
  }
  sqlite3_close(db);
  return value;
}

std::int64_t number_in_file(const std::filesystem::path& file, const std::string& sql) {
  auto value = value_in_file(file, sql);
  // A stored -1 looks the same as no value.
  return value ? std::stoll(*value) : -1;
}

}  // namespace kelvane::test
