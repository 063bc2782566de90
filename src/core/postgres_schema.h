#pragma once
#include <filesystem>
#include <string>

#include "core/database.h"

namespace kelvane {

// The centre's tables on a PostgreSQL server, column for column those of the desk's SQLite file
// (schema.cpp), in the server's own terms:
//   - ids are identity columns (by default, so that a desk's data keeps its ids when it moves to
//     the server; the move then sets each sequence past the largest id);
//   - money is numeric: exact, and what the desk wrote comes back as the same double (a 4-byte
//     `real` would not: 1500.8 - 300.6 gives 1200.2001 there); stock quantities stay double
//     precision, as on the desk;
//   - every text column sorts and compares by code point (COLLATE "C"), as SQLite's BINARY does,
//     whatever the server's own locale;
//   - the searched texts have trigram (pg_trgm) GIN indexes of their own in place of the desk's
//     search table and its triggers: `name ILIKE ?` on a C-collated column folds ASCII letters
//     only, as SQLite's LIKE does, and the index only narrows, so the rows and their order are
//     those of the plain query;
//   - dates and times stay ISO text, as the desk's SQL reads and compares them;
//   - an audit row's `user_name` and an invoice's `created_by` are the signed-in role, set by the
//     server whatever a statement gives; passwords and tokens live in `protected_settings`;
//   - `stored_files` holds the files every desk reads (report PDFs, the logo) by their path in a
//     desk's data folder ("reports/x.pdf", "/" between folders), with their SHA-256 in hex;
//   - `kelvane_schema` records the program and each migration applied, so that a server database
//     of another program or version is recognised before anything is written to it.
// The statements make the tables in an empty database (the first schema of the server) and
// record it; the caller runs them inside one transaction. They create the pg_trgm extension
// when the database lacks it (a trusted one: the database's owner may).
std::string postgres_schema();

// The schema's version as `kelvane_schema` records it, the same number as the desk's file.
inline constexpr int POSTGRES_SCHEMA_VERSION = 1;

// Readies a server database for the program, in one write transaction: an empty one gets the
// tables, one this program prepared gets its migrations; both get the defaults every opening
// seeds. Before anything is written it refuses, with an Error that says why, a database that
// holds tables of another program or that a newer version of this program prepared. The
// database is the connection's own schema (its search path's first), so a test may keep one
// centre per schema.
void prepare_server_schema(Database& db, const std::filesystem::path& default_backup_dir,
                           const OpenProgress& progress = {});

}  // namespace kelvane
