// The built program's centre-server actions, against the run's PostgreSQL server: a desk's data
// folder moved into an empty database, and an empty database given the centre's tables.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/desk_connection.h"
#include "core/key_file_secret_store.h"
#include "core/postgres_connection.h"
#include "core/server_copy.h"
#include "platform/file_lock.h"
#include "support/fixtures.h"
#include "support/ledger_fixtures.h"
#include "support/test_env.h"

namespace fs = std::filesystem;
using namespace kelvane;
using kelvane::test::TempDir;

namespace {

// An unset variable and an empty one look the same to the callers, which only ask `empty()`.
std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

struct Outcome {
  int status = -1;
  std::string out, err;
};

// Runs the program with its data folder inside `home` and the server's password where libpq
// looks for it.
Outcome run(const std::vector<std::string>& args, const fs::path& home) {
  // The connection string carries no password, so the child can only get it from `PGPASSWORD`. The
  // list replaces the test's environment; a variable the program needs must be added here.
  std::vector<std::string> env_s = {"HOME=" + home.string(), "LOCALAPPDATA=" + (home / "appdata").string(),
                                    "XDG_CONFIG_HOME=" + (home / "config").string(), "PATH=/usr/bin:/bin",
                                    "PGPASSWORD=" + env("KELVANE_TEST_PG_PASSWORD")};
  std::vector<char*> envp;
  for (auto& e : env_s) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_s = {env("KELVANE_BIN")};
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);
  // The captured output lives outside `home` and is removed on return, after both files were read
  // into `o`.
  TempDir io;
  fs::path out = io.path() / "out", err = io.path() / "err";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = -1;
  Outcome o;
  EXPECT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()), 0);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  waitpid(pid, &status, 0);
  // A crash shows as 128 plus the signal, so a segmentation fault (11) gives 139 and is not taken
  // for the program's own failure status 1.
  o.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  o.out = kelvane::test::read_file(out);
  o.err = kelvane::test::read_file(err);
  return o;
}

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Each test works in the schema `cli_check` of a shared server. The fixture's own connection
// prepares and inspects it, while the program under test reaches the same schema through
// `conninfo()`.
class ServerOptions : public testing::Test {
 protected:
  void SetUp() override {
    // Without a server the test is skipped, but when the services were meant to run their absence
    // is a failure; otherwise a broken service start would pass as a row of skips.
    if (env("KELVANE_TEST_PG_CONNINFO").empty()) {
      if (!env("KELVANE_SERVICES_RUN").empty()) FAIL() << "the test services started no PostgreSQL";
      GTEST_SKIP() << "no test PostgreSQL server: run through ./dev test";
    }
    server = std::make_unique<PostgresConnection>(
        PostgresAddress{env("KELVANE_TEST_PG_CONNINFO"), env("KELVANE_TEST_PG_PASSWORD"), env("KELVANE_TEST_PG_CA")});
    empty_schema();
  }
  void TearDown() override {
    // GoogleTest calls `TearDown` after a skip or a failure in `SetUp` too, and then `server` is
    // still null.
    if (server) server->exec_script("DROP SCHEMA IF EXISTS cli_check CASCADE");
  }
  // Dropping first clears what an interrupted run left behind. The search path holds for this
  // connection, so the unqualified table names in the tests' queries find the program's tables in
  // `cli_check`.
  void empty_schema() {
    server->exec_script(
        "DROP SCHEMA IF EXISTS cli_check CASCADE; CREATE SCHEMA cli_check; SET search_path = cli_check, public");
  }
  // The program's connection string: the run's server, the test's own schema, no password.
  std::string conninfo() const {
    // libpq hands `options` to the server at connection start, which puts the child's unqualified
    // tables in `cli_check` as well. The quotes keep the value, which holds a space, in one piece.
    return env("KELVANE_TEST_PG_CONNINFO") + " options='-c search_path=cli_check,public'";
  }
  std::unique_ptr<PostgresConnection> server;
};

}  // namespace

TEST_F(ServerOptions, MovesTheDesksDataOnceAndSaysWhatItMoved) {
  TempDir home;
  // This path must agree with the `LOCALAPPDATA` that `run` sets, or the program would find no
  // desk data to move.
  const fs::path db_path = home.path() / "appdata" / "Corvana" / "radiology.db";
  {
    DataPaths paths = DataPaths::under(db_path.parent_path(), home.path());
    paths.prepare_dirs();
    FixedClock clock("2026-03-14T10:00:00");
    KeyFileSecretStore secrets(home.path() / "key");
    // The database lives only in this block: it is closed before the file's bytes are read and
    // before the program opens it.
    Database db(db_path, clock, secrets, paths.backups_dir);
    // Three invoices here are the 3 in the table that the program prints below.
    for (int i = 0; i < 3; ++i) test::make_invoice(db, {.paid = 300.6, .items = {{"X-Ray Chest PA View", 1500.8}}});
    test::add_expense_row(db, "2026-03-14", 99.95);
  }
  // The bytes are kept to show that a move only reads the desk's file.
  const std::string before = test::read_file(db_path);

  Outcome o = run({"--move-to-server", conninfo()}, home.path());
  EXPECT_EQ(o.status, 0) << o.err;
  // Progress goes to standard error and the result to standard output, so each is looked for in
  // its own stream.
  EXPECT_TRUE(has(o.err, "Moving to the centre server: 100%")) << o.err;
  EXPECT_TRUE(has(o.out, "  invoices                        3\n")) << o.out;
  EXPECT_TRUE(has(o.out, "This desk works on the centre server from its next start")) << o.out;
  {
    DataPaths paths = DataPaths::under(db_path.parent_path(), home.path());
    KeyFileSecretStore secrets(home.path() / "key");
    auto saved = load_desk_connection(paths, secrets);
    ASSERT_TRUE(saved);
    // The password came from the environment and not from the connection string, so the saved
    // connection must hold none.
    EXPECT_EQ(saved->password, "");
  }
  EXPECT_EQ(test::read_file(db_path), before) << "the desk's file was changed";
  // Both sides are totalled independently of what the program printed; an empty string means that
  // no total differs.
  EXPECT_EQ(first_difference(file_totals(db_path), server_totals(*server)), "");

  // A second move would put the desk's data over the centre's.
  o = run({"--move-to-server", conninfo()}, home.path());
  EXPECT_EQ(o.status, 1);
  EXPECT_TRUE(has(o.err, "The server database already holds a centre's data. Nothing was written to it.")) << o.err;
  // After the move the schema is a centre's, so a set-up must be turned away as well as a second
  // move.
  o = run({"--server-setup", conninfo()}, home.path());
  EXPECT_EQ(o.status, 1);
  EXPECT_TRUE(has(o.err, "already holds a centre's data")) << o.err;
}

TEST_F(ServerOptions, SetsUpAnEmptyDatabaseOnly) {
  TempDir home;
  // `--server-ca` is accepted here because it comes with `--server-setup`; the output must then
  // name that certificate file.
  Outcome o = run({"--server-setup", conninfo(), "--server-ca", env("KELVANE_TEST_PG_CA")}, home.path());
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(server->one("SELECT version FROM kelvane_schema")->integer(0), 1);
  EXPECT_TRUE(has(o.out, "server certificate checked against " + env("KELVANE_TEST_PG_CA"))) << o.out;
  // Seeded as the program's opening seeds: the first to open the centre may be a Reception person.
  EXPECT_EQ(server->one("SELECT count(*) FROM settings WHERE key = 'center_logo'")->integer(0), 1);
  EXPECT_GT(server->one("SELECT count(*) FROM financial_accounts")->integer(0), 0);

  // The centre just set up is dropped, so the one unrelated table made next is the sole reason for
  // the refusal.
  empty_schema();
  server->exec_script("CREATE TABLE cli_check.ledger (id int)");
  o = run({"--server-setup", conninfo()}, home.path());
  EXPECT_EQ(o.status, 1);
  // The whole message is compared: one table gives "1 table (ledger)", with the singular and the
  // name.
  EXPECT_EQ(o.err,
            "The centre server's set-up failed: The server database is not empty: it holds 1 table (ledger). Only an "
            "empty database can take a centre. Nothing was written to it.\n");

  // A desk without data has nothing to move; a password in the settings is refused unread.
  o = run({"--move-to-server", conninfo()}, home.path());
  // The schema still holds `ledger`, yet the message is about the desk: a missing desk database is
  // reported ahead of a server that is not empty.
  EXPECT_EQ(o.status, 1);
  EXPECT_TRUE(has(o.err, "There is no database of this desk to move")) << o.err;
  o = run({"--server-setup", "host=127.0.0.1 dbname=x password=hunter22"}, home.path());
  EXPECT_EQ(o.status, 1);
  EXPECT_TRUE(has(o.err, "hold a password")) << o.err;
  // The refusal may say that there is a password but must not repeat it, as standard error often
  // ends up in logs.
  EXPECT_FALSE(has(o.err, "hunter22")) << o.err;
}

TEST_F(ServerOptions, BringsAnEarlierVersionsFileUpToDateFirstAndWaitsForNoWindow) {
  TempDir home;
  const fs::path root = home.path() / "appdata" / "Corvana";
  // The file is written through SQLite directly, because opening it with the program's `Database`
  // would bring it up to date and leave nothing to test.
  fs::create_directories(root);
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((root / "radiology.db").c_str(), &db), SQLITE_OK);
  // The older schema comes from a fixture script, and the rows follow it in the same call. The
  // patient goes in before the invoice that refers to it as patient 1.
  std::string sql =
      test::read_file(test::source_dir() / "tests" / "fixtures" / "earlier_schema.sql") +
      "INSERT INTO settings VALUES ('center_name', 'Old Centre');"
      "INSERT INTO patients (mr_no, name, created_at) VALUES ('MR-1', 'Old Patient', '2016-01-02T09:00:00');"
      "INSERT INTO invoices (invoice_no, patient_id, invoice_date, subtotal, total, paid, created_at) "
      "VALUES ('INV-1', 1, '2016-01-02', 1500.8, 1500.8, 300.6, '2016-01-02T09:00:00');";
  ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
  // The connection is closed so that the program meets a file no one else has open.
  sqlite3_close(db);

  {
    // The window open on the folder: the desk's data could change while it moves.
    auto window = platform::FileLock::try_lock(root / ".window.lock", platform::FileLock::Mode::exclusive);
    // If the lock were not held, the refusal below would prove nothing, so the test stops here.
    // The lock ends with the block, which lets the next run through.
    ASSERT_TRUE(window);
    Outcome o = run({"--move-to-server", conninfo()}, home.path());
    EXPECT_EQ(o.status, 1);
    EXPECT_TRUE(has(o.err, "Close it first: the desk's data must not change while it moves.")) << o.err;
    // An empty result shows that the refusal came before any table was made on the server.
    EXPECT_TRUE(server->q("SELECT 1 FROM pg_tables WHERE schemaname = 'cli_check'").empty());
  }

  Outcome o = run({"--move-to-server", conninfo()}, home.path());
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_TRUE(has(o.err, "Bringing this desk's database up to this version of the program first")) << o.err;
  // The old file's single patient arrives under the same name, so the rows survived both the
  // upgrade and the move.
  EXPECT_EQ(server->one("SELECT name FROM patients")->text(0), "Old Patient");
  // The opening's migration made the invoice's paid amount a payment row, which moved with it.
  EXPECT_EQ(server->one("SELECT amount::text FROM payments")->text(0), "300.6");
}
