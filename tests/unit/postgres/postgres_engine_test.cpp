#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "core/error.h"
#include "core/formats.h"
#include "core/postgres_engine.h"
#include "core/postgres_schema.h"
#include "support/test_env.h"

using namespace kelvane;

namespace {

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// A centre of its own on the run's server, and a desk's data folder beside it.
class ServerDatabase : public testing::Test {
 protected:
  void SetUp() override {
    if (env("KELVANE_TEST_PG_CONNINFO").empty()) {
      if (!env("KELVANE_SERVICES_RUN").empty()) FAIL() << "the test services started no PostgreSQL";
      GTEST_SKIP() << "no test PostgreSQL server: run through ./dev test";
    }
    centre = std::make_unique<test::ServerCentre>();
    admin = std::make_unique<PostgresConnection>(centre->address());
  }
  std::unique_ptr<Database> open() {
    return std::make_unique<Database>(centre->address(), dir.path() / "radiology.db", clock, secrets,
                                      dir.path() / "backups");
  }
  std::int64_t tables() {
    return admin->one("SELECT COUNT(*) FROM information_schema.tables WHERE table_schema = current_schema()")
        ->integer(0);
  }
  std::string refusal() {
    try {
      open();
    } catch (const Error& e) {
      return e.title() + ": " + e.what();
    }
    return "no refusal";
  }

  test::TempDir dir;
  FixedClock clock{"2026-03-14T10:00:00"};
  KeyFileSecretStore secrets{dir.path() / "settings.key"};
  std::unique_ptr<test::ServerCentre> centre;
  std::unique_ptr<PostgresConnection> admin;
};

}  // namespace

TEST_F(ServerDatabase, AnEmptyDatabaseGetsTheCentresTablesAndIsOpenedAgainAsItIs) {
  {
    auto db = open();
    EXPECT_TRUE(db->on_server());
    EXPECT_EQ(db->schema_version(), POSTGRES_SCHEMA_VERSION);
    EXPECT_EQ(db->setting("currency"), "Rs.");
    EXPECT_EQ(db->one("SELECT COUNT(*) FROM services")->integer(0), 10);
    EXPECT_EQ(db->path(), dir.path() / "radiology.db");
    EXPECT_FALSE(std::filesystem::exists(db->path()));
    db->set_setting("currency", "PKR");
  }
  auto again = open();
  EXPECT_EQ(again->setting("currency"), "PKR");
  EXPECT_EQ(again->one("SELECT COUNT(*) FROM services")->integer(0), 10);
  EXPECT_EQ(admin->one("SELECT COUNT(*) FROM kelvane_schema")->integer(0), 1);
}

TEST_F(ServerDatabase, ADatabaseOfAnotherProgramOrANewerVersionIsRefusedBeforeAnythingIsWritten) {
  admin->exec_script("CREATE TABLE customers (id integer)");
  EXPECT_EQ(refusal(),
            "Centre Server: The database kelvane_test on the server holds tables of another program (customers). "
            "Nothing was changed in it. Choose an empty database for the centre.");
  EXPECT_EQ(tables(), 1);

  admin->exec_script(
      "DROP TABLE customers; CREATE TABLE kelvane_schema (version integer, program text, applied_at text); "
      "INSERT INTO kelvane_schema VALUES (1, 'Ledgerly', '2026-01-01T00:00:00')");
  EXPECT_EQ(refusal(),
            "Centre Server: The database kelvane_test on the server was prepared by another program. Nothing was "
            "changed in it. Choose an empty database for the centre.");

  admin->exec_script("UPDATE kelvane_schema SET program = 'Kelvane', version = 99");
  EXPECT_EQ(refusal(),
            "Centre Server: The database kelvane_test on the server was prepared by a newer version of Kelvane "
            "(version 99; this program knows up to 1). Nothing was changed in it. Install the newer version on "
            "this desk.");
  EXPECT_EQ(tables(), 1);
  EXPECT_EQ(admin->one("SELECT COUNT(*) FROM kelvane_schema")->integer(0), 1);
}

TEST_F(ServerDatabase, AnInsertSaysItsNewIdThroughReturningInTheTextBothEnginesTake) {
  auto db = open();
  auto first = db->execute("INSERT INTO expenses (expense_date, description, amount) VALUES (?, ?, ?) RETURNING id",
                           {"2026-03-14", "Paper", 120.5});
  auto second = db->execute("INSERT INTO expenses (expense_date, description, amount) VALUES (?, ?, ?) RETURNING id",
                            {"2026-03-14", "Toner", 80});
  EXPECT_EQ(first.changes, 1);
  EXPECT_EQ(second.last_id, first.last_id + 1);
  EXPECT_EQ(db->one("SELECT description FROM expenses WHERE id = ?", {second.last_id})->text(0), "Toner");
  // Without RETURNING the server names no row.
  EXPECT_EQ(db->execute("UPDATE expenses SET amount = amount + 1").changes, 2);
}

TEST_F(ServerDatabase, TheBudgetIsATimeAndAnInterruptCancelsFromAnotherThread) {
  EXPECT_EQ(budget_milliseconds(QUICK_SEARCH_STEPS), 80);
  EXPECT_EQ(budget_milliseconds(1), 1);
  auto db = open();
  EXPECT_FALSE(db->q_within(QUICK_SEARCH_STEPS, "SELECT pg_sleep(2)"));
  EXPECT_EQ(db->q_within(QUICK_SEARCH_STEPS, "SELECT 7 AS n")->at(0).integer(0), 7);
  {
    // A budgeted statement inside a save gives up without ending the save.
    Transaction tx(*db);
    db->execute("INSERT INTO expenses (expense_date, description, amount) VALUES ('2026-03-14', 'Ink', 5)");
    EXPECT_FALSE(db->q_within(QUICK_SEARCH_STEPS, "SELECT pg_sleep(2)"));
    tx.commit();
  }
  EXPECT_EQ(db->one("SELECT COUNT(*) FROM expenses")->integer(0), 1);

  auto reader =
      std::make_unique<Database>(centre->address(), dir.path() / "radiology.db", clock, secrets, Database::ReadOnly{});
  EXPECT_ANY_THROW(reader->execute("DELETE FROM expenses"));  // a worker's connection only reads
  auto started = std::chrono::steady_clock::now();
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    reader->interrupt();
  });
  EXPECT_EQ(test::error_title([&] { reader->q("SELECT pg_sleep(10)"); }), "Database Error");
  stopper.join();
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  // Until cleared, every statement stops; then the connection reads again.
  EXPECT_EQ(test::error_title([&] { reader->q("SELECT 1"); }), "Database Error");
  reader->clear_interrupt();
  EXPECT_EQ(reader->one("SELECT 1 AS n")->integer(0), 1);
}

TEST_F(ServerDatabase, TheServersClockStampsWritesUnlessTheProgramsClockStandsStill) {
  SystemClock system;
  Database db(centre->address(), dir.path() / "radiology.db", system, secrets, dir.path() / "backups");
  const std::string server = admin->one("SELECT to_char(localtimestamp(0), 'YYYY-MM-DD\"T\"HH24:MI:SS')")->text(0);
  const auto moment = parse_moment(db.now_text()), expected = parse_moment(server);
  ASSERT_TRUE(moment && expected);
  EXPECT_LE(std::chrono::abs(*moment - *expected), std::chrono::seconds(5));
  auto fixed = open();
  EXPECT_EQ(fixed->now_text(), "2026-03-14T10:00:00");
}

// The server ends the desk's session in the middle of a save (a restart, an administrator, a
// dropped network): nothing of the save is kept, the desk is told so, and its next action
// connects again.
TEST_F(ServerDatabase, AConnectionLostInTheMiddleOfASaveKeepsNothingAndTheNextActionConnectsAgain) {
  auto db = open();
  const std::int64_t pid = db->one("SELECT pg_backend_pid()")->integer(0);
  std::string message;
  try {
    Transaction tx(*db);
    db->execute("INSERT INTO expenses (expense_date, description, amount) VALUES ('2026-03-14', 'Paper', 10)");
    admin->one("SELECT pg_terminate_backend(?)", {pid});
    db->execute("INSERT INTO expenses (expense_date, description, amount) VALUES ('2026-03-14', 'Toner', 20)");
    tx.commit();
  } catch (const DatabaseError& e) {
    message = e.what();
  }
  EXPECT_EQ(message,
            "The connection to the centre server was lost, so nothing of this change was saved. Try again once the "
            "server can be reached.");
  EXPECT_FALSE(db->in_transaction());
  EXPECT_EQ(admin->one("SELECT COUNT(*) FROM expenses")->integer(0), 0);

  // The next statement is on a new connection; a save works again.
  EXPECT_NE(db->one("SELECT pg_backend_pid()")->integer(0), pid);
  {
    Transaction tx(*db);
    db->execute("INSERT INTO expenses (expense_date, description, amount) VALUES ('2026-03-14', 'Paper', 10)");
    tx.commit();
  }
  EXPECT_EQ(admin->one("SELECT COUNT(*) FROM expenses")->integer(0), 1);
}
