#pragma once
#include <filesystem>
#include <string>

namespace kelvane {

class Database;

// Whether an SQLite file holds this program's database and nothing else: only the tables,
// columns, indexes, search tables (with the shadow tables SQLite makes for them) and triggers
// that the program's own schema step creates, or that an earlier version of the program
// created and the migrations still bring up to date. Anything else (a view, a trigger or a
// table of its own, a column with another type or default, a generated column) could act on
// the data once it is live, so a file that holds it is not ours.
//
// The reference is built by running the schema step on an empty in-memory database, so a table
// or index added to the schema is allowed here at once. Names the program no longer creates
// but that files of earlier versions still carry go into RETIRED_OBJECTS in own_schema.cpp.
//
// `db` is only read. On refusal `why` says what was found.
bool holds_only_own_schema(Database& db, std::string* why = nullptr);

// Whether `file` is an undamaged SQLite file that holds only this program's database (above).
// The file is opened read-only, and nothing stored in it runs while it is looked at.
bool is_own_database_file(const std::filesystem::path& file, std::string* why = nullptr);

}  // namespace kelvane
