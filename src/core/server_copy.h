#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace kelvane {

class PostgresConnection;

// Copying a centre's data between a desk's SQLite file and the centre server, both ways. Every
// copy is checked when it is done: the rows of each table are counted on both sides, and each
// money column is summed on both sides, every amount taken to the millionth as settled() takes
// it and the millionths added exactly (no floating sum, whose noise grows with the rows). A copy
// whose check differs is undone, naming the table.

// What one table holds, as the check compares it: its rows and, per money column, the sum of
// its amounts in millionths, as decimal text.
struct TableTotals {
  std::string table;
  std::int64_t rows = 0;
  std::vector<std::pair<std::string, std::string>> money;  // column, sum in millionths
  bool operator==(const TableTotals&) const = default;
};

// How far a copy has got: the table being copied, and the rows copied of all tables so far.
struct CopyStep {
  std::string table;
  std::int64_t rows_done = 0;
  std::int64_t rows_total = 0;
};
using CopyProgress = std::function<void(const CopyStep&)>;

// The tables of a centre's data, in an order in which every row's references come before it.
const std::vector<std::string>& centre_tables();

// Moves a desk's data into an empty server database: refuses, before writing anything, a
// database (its current schema) that holds any table, naming what it holds (a centre of another
// schema version by that version); then creates the server's schema and copies every table with
// its ids, sets each id sequence past the largest id the desk ever gave, and checks. All of it
// is one transaction: a failure leaves the database as empty as it was. `sqlite_file` must be a
// database of this program at this program's schema version; it is only read, at one moment.
// Returns what the check found, table by table.
std::vector<TableTotals> move_to_server(const std::filesystem::path& sqlite_file, PostgresConnection& server,
                                        const CopyProgress& progress = {});

// Creates the server's schema in an empty database, refused as move_to_server refuses.
void set_up_server(PostgresConnection& server);

// The server's data at one moment (a read-only snapshot) written into `dest_file`, which must
// not exist: a desk's database with the desk's schema and schema version, its id counters where
// the server's sequences stand, so that a desk can open it as its own. Checked as a move is; on
// any failure no file is left.
std::vector<TableTotals> snapshot_to_sqlite(PostgresConnection& server, const std::filesystem::path& dest_file,
                                            const CopyProgress& progress = {});

// Replaces the centre's data on the server with the file's, in one transaction under the
// centre's write lock (no desk writes meanwhile): on any failure, the check's included, the
// server keeps what it had. The server must hold this program's schema at this version.
std::vector<TableTotals> restore_into_server(const std::filesystem::path& sqlite_file, PostgresConnection& server,
                                             const CopyProgress& progress = {});

// What the check compares, read from each side on its own: a desk's file and the server.
std::vector<TableTotals> file_totals(const std::filesystem::path& sqlite_file);
std::vector<TableTotals> server_totals(PostgresConnection& server);
// "" when both sides hold the same; otherwise the first table that differs and how.
std::string first_difference(const std::vector<TableTotals>& file, const std::vector<TableTotals>& server);

}  // namespace kelvane
