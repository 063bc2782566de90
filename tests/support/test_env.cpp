/*
 * Gives a test its own temporary folder, data paths and database, with the engine chosen from
 * environment variables when the database is opened. Building a TestEnv makes the folder, derives
 * the paths from it and calls reopen(), which opens either the file in that folder or a fresh
 * schema on the run's server. The schema is made once per TestEnv and kept across reopens, so
 * earlier data is still there after a second start. The free functions read and write files, plant
 * triggers that make a write fail, and turn a thrown Error into its title.
 */
#include "support/test_env.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

#include <gtest/gtest.h>

#include "core/error.h"

namespace kelvane::test {

namespace fs = std::filesystem;

TempDir::TempDir() {
  std::random_device rd;
  for (int i = 0; i < 100; ++i) {
    fs::path p = fs::temp_directory_path() / ("kelvane-test-" + std::to_string(rd()));
    // create_directory returns false when the name is already taken, and the loop then draws
    // another number. Other failures throw at once instead of using up the tries.
    if (fs::create_directory(p)) {
      path_ = p;
      return;
    }
  }
  throw std::runtime_error("cannot make a temporary folder");
}

TempDir::~TempDir() {
  std::error_code ec;
  // A test may have taken rights off the folder, and remove_all has to list and change it. The
  // error_code forms keep the destructor from throwing.
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(path_, ec);
}

namespace {

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// A run on the server without one is no run: under the test services it fails, elsewhere every
// test is skipped, saying why.
class ServerRunCheck : public testing::Environment {
  void SetUp() override {
    // The conninfo variable must be set even when a socket address is given, since only it is
    // checked here.
    if (!on_server_run() || !env("KELVANE_TEST_PG_CONNINFO").empty()) return;
    if (!env("KELVANE_SERVICES_RUN").empty()) FAIL() << "the test services started no PostgreSQL";
    GTEST_SKIP() << "no test PostgreSQL server: run through ./dev test";
  }
};
// GoogleTest owns and deletes the environment. The pointer exists so that the registration runs
// during static initialisation, before the tests start.
[[maybe_unused]] testing::Environment* const server_run_check = testing::AddGlobalTestEnvironment(new ServerRunCheck);

// The run's server, by its socket where there is one (no TLS handshake per test).
PostgresAddress run_server() {
  std::string socket = env("KELVANE_TEST_PG_SOCKET_CONNINFO");
#ifndef _WIN32
  if (!socket.empty()) return {socket, env("KELVANE_TEST_PG_PASSWORD"), ""};
#endif
  return {env("KELVANE_TEST_PG_CONNINFO"), env("KELVANE_TEST_PG_PASSWORD"), env("KELVANE_TEST_PG_CA")};
}

}  // namespace

bool on_server_run() { return env("KELVANE_TEST_ENGINE") == "postgres"; }

std::string recorded_user(Database& db, const std::string& desk_user) {
  return db.on_server() ? db.one("SELECT session_user")->text(0) : desk_user;
}

struct ServerCentre::State {
  PostgresAddress address;
  std::string schema;
#ifdef KELVANE_WITH_SERVER
  std::unique_ptr<PostgresConnection> admin;
#endif
};

ServerCentre::ServerCentre() : state_(std::make_unique<State>()) {
#ifdef KELVANE_WITH_SERVER
  PostgresAddress base = run_server();
  state_->admin = std::make_unique<PostgresConnection>(base);
  std::random_device rd;
  // The name needs no quoting in SQL, and two 32-bit draws make it at most 7 + 10 + 1 + 10 = 28
  // characters, within PostgreSQL's 63-byte limit.
  state_->schema = "centre_" + std::to_string(rd()) + "_" + std::to_string(rd());
  state_->admin->exec_script("CREATE SCHEMA " + state_->schema);
  // pg_trgm lives in public, as a centre's database has it.
  state_->address = base;
  // The leading space separates this from the settings before it, so the base must be in
  // keyword=value form, not a URI. Unqualified CREATE statements then land in the test's schema,
  // the first in the path.
  state_->address.conninfo += " options='-c search_path=" + state_->schema + ",public'";
#else
  throw std::runtime_error("this build has no PostgreSQL client");
#endif
}

ServerCentre::~ServerCentre() {
#ifdef KELVANE_WITH_SERVER
  try {
    // Without CASCADE, PostgreSQL refuses to drop a schema that still holds tables.
    state_->admin->exec_script("DROP SCHEMA " + state_->schema + " CASCADE");
  } catch (...) {
    // a schema left behind goes with the run's server
  }
#endif
}

const PostgresAddress& ServerCentre::address() const { return state_->address; }

// Members are initialised in the order the struct declares them, so `dir` exists before `paths`
// and `secrets` use it.
TestEnv::TestEnv()
    : paths(DataPaths::under(dir.path() / "Corvana", source_dir())), secrets(dir.path() / "keys" / "settings.key") {
  paths.documents_dir = dir.path() / "Documents";
  paths.prepare_dirs();
  reopen();
}

void TestEnv::reopen() {
  // The old connection closes before the new one opens. A Database reference taken before this
  // call dangles afterwards, so fetch *db again.
  db.reset();
  if (on_server_run()) {
    if (!server) server = std::make_unique<ServerCentre>();
    db = std::make_unique<Database>(server->address(), paths.db_path, clock, secrets, paths.backups_dir);
  } else {
    db = std::make_unique<Database>(paths.db_path, clock, secrets, paths.backups_dir);
  }
}

std::unique_ptr<Database> TestEnv::reader() {
  if (server) return std::make_unique<Database>(server->address(), paths.db_path, clock, secrets, Database::ReadOnly{});
  return std::make_unique<Database>(paths.db_path, clock, secrets, Database::ReadOnly{});
}

void refuse_writes(Database& db, const std::string& name, const std::string& event, const std::string& message) {
  // Names and messages come from the tests' own text.
  if (db.on_server()) {
    // PostgreSQL triggers call a function, so one is created first under the same name. `message`
    // goes into a quoted literal that RAISE reads as a format, so it must hold no single quote or
    // percent sign.
    db.exec_script("CREATE FUNCTION " + name + "() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN RAISE EXCEPTION '" +
                   message + "'; END $$; CREATE TRIGGER " + name + " BEFORE " + event +
                   " FOR EACH ROW EXECUTE FUNCTION " + name + "()");
  } else {
    db.exec_script("CREATE TRIGGER " + name + " BEFORE " + event + " BEGIN SELECT RAISE(ABORT, '" + message +
                   "'); END");
  }
}

std::string joined(const Database& db, const std::string& expr, const std::string& separator) {
  return db.group_concat(expr, separator);
}

fs::path source_dir() {
  const char* s = std::getenv("KELVANE_SOURCE_DIR");
  return s && *s ? fs::path(s) : fs::current_path();
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + p.string());
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void write_file(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << bytes;
  if (!out) throw std::runtime_error("cannot write " + p.string());
}

std::vector<std::string> file_names(const fs::path& dir) {
  std::vector<std::string> names;
  // The iteration order is unspecified, hence the sort below. Subfolders are listed too.
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Exceptions of other types pass through to the caller instead of being reported as "no failure".
std::string error_title(const std::function<void()>& f) {
  try {
    f();
  } catch (const Error& e) {
    return e.title();
  }
  return "no failure";
}

}  // namespace kelvane::test
