#pragma once
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/data_paths.h"
#include "core/database.h"
#include "core/key_file_secret_store.h"
#include "core/postgres_connection.h"

namespace kelvane::test {

// A fresh data folder under the system's temporary folder, removed at the end of the test.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Whether this run's domain tests keep their data on the run's PostgreSQL server
// (KELVANE_TEST_ENGINE=postgres) rather than in an SQLite file.
bool on_server_run();

// A centre of its own on the run's server for one test: a fresh, empty schema, dropped with
// everything in it at the end. Its address names the schema first in the search path, so the
// database the program sees holds nothing but this test's centre.
class ServerCentre {
 public:
  ServerCentre();
  ~ServerCentre();
  ServerCentre(const ServerCentre&) = delete;
  ServerCentre& operator=(const ServerCentre&) = delete;
  const PostgresAddress& address() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Everything a domain test needs: a data folder, a fixed clock, a key file of its own and an
// open database: on the real file, or on a centre of its own on the run's server when the run
// says so (on_server_run).
struct TestEnv {
  TempDir dir;
  FixedClock clock{"2026-03-14T10:00:00"};
  DataPaths paths;
  KeyFileSecretStore secrets;
  std::unique_ptr<ServerCentre> server;  // before `db`: it outlives the database's connection
  std::unique_ptr<Database> db;

  TestEnv();
  // Closes and opens the database again (a second start of the program).
  void reopen();
  // A second, read-only connection to the same data, as a worker thread has.
  std::unique_ptr<Database> reader();
};

// The name an audit row or an invoice's `created_by` records for a desk whose user is
// `desk_user`: on the server the signed-in role, whatever the desk's setting says.
std::string recorded_user(Database& db, const std::string& desk_user);

// Skips a test that only means something on the desk's SQLite file when the run is on the
// server, saying why.
#define SKIP_ON_SERVER(why)                                                       \
  do {                                                                            \
    if (::kelvane::test::on_server_run()) GTEST_SKIP() << "SQLite only: " << why; \
  } while (0)

// A trigger named `name` that makes every statement of `event` ("INSERT ON audit", "UPDATE OF
// payment_method ON payments") fail with `message`, in the engine's own terms: a failing write
// at any chosen step of an action.
void refuse_writes(Database& db, const std::string& name, const std::string& event, const std::string& message);
// `group_concat(expr, separator)` in the engine's terms, for a test's picture of the data.
std::string joined(const Database& db, const std::string& expr, const std::string& separator = "','");

// Lists the files of a folder by name, sorted.
std::vector<std::string> file_names(const std::filesystem::path& dir);
// The title of the kelvane::Error that `f` throws; "no failure" when it throws none.
std::string error_title(const std::function<void()>& f);

std::filesystem::path source_dir();  // the source tree, for assets and fixtures
std::string read_file(const std::filesystem::path& p);
void write_file(const std::filesystem::path& p, const std::string& bytes);

}  // namespace kelvane::test
