// A desk's file moved to a centre server, the server's snapshot written back into a fresh file,
// and that file restored into the server, timed: bench_server_move FILE CONNINFO. FILE is opened once with the program
// first (an earlier version's file is brought up to date, timed apart); CONNINFO names a server database (the password
// from PGPASSWORD or ~/.pgpass) in which the bench works in a schema of its own, removed at the end.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "core/clock.h"
#include "core/database.h"
#include "core/key_file_secret_store.h"
#include "core/postgres_connection.h"
#include "core/server_copy.h"

using namespace kelvane;
namespace fs = std::filesystem;

namespace {

double seconds_since(std::chrono::steady_clock::time_point began) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s FILE CONNINFO\n", argv[0]);
    return 2;
  }
  const fs::path file = argv[1];
  const fs::path snapshot = file.string() + ".snapshot.db";
  try {
    auto began = std::chrono::steady_clock::now();
    {
      SystemClock clock;
      KeyFileSecretStore secrets(file.parent_path() / (file.filename().string() + ".key"));
      Database desk(file, clock, secrets, file.parent_path());
    }
    std::printf("opened with the program (brought up to date): %.1f s\n", seconds_since(began));

    PostgresConnection server(PostgresAddress{argv[2], "", ""});
    server.exec_script(
        "DROP SCHEMA IF EXISTS bench_move CASCADE; CREATE SCHEMA bench_move; SET search_path = bench_move, public");
    began = std::chrono::steady_clock::now();
    std::string table;
    auto moved = move_to_server(file, server, [&](const CopyStep& s) {
      if (s.table != table) {
        std::printf("  %7.1f s  %s\n", seconds_since(began), s.table.c_str());
        std::fflush(stdout);
        table = s.table;
      }
    });
    double move = seconds_since(began);
    std::int64_t rows = 0;
    for (const auto& t : moved) {
      std::printf("  %-20s %10lld rows\n", t.table.c_str(), static_cast<long long>(t.rows));
      rows += t.rows;
    }
    std::printf("move to the server, checked: %.1f s, %lld rows, %.0f rows/s\n", move, static_cast<long long>(rows),
                rows / move);

    fs::remove(snapshot);
    began = std::chrono::steady_clock::now();
    snapshot_to_sqlite(server, snapshot);
    double back = seconds_since(began);
    std::printf("snapshot into a fresh file, checked: %.1f s, %.0f rows/s, %.0f MB\n", back, rows / back,
                static_cast<double>(fs::file_size(snapshot)) / 1e6);
    began = std::chrono::steady_clock::now();
    restore_into_server(snapshot, server);
    double restore = seconds_since(began);
    std::printf("restore of that file into the server, checked: %.1f s, %.0f rows/s\n", restore, rows / restore);
    server.exec_script("DROP SCHEMA bench_move CASCADE");
    for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(snapshot.string() + suffix);
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "failed: %s\n", e.what());
    return 1;
  }
}
