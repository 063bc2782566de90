#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/money.h"
#include "core/postgres_connection.h"

using namespace kelvane;

namespace {

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// The run's server (scripts/services/postgres.sh). Under `./dev test` it is always there: a
// missing one fails the run rather than skipping the engine.
bool have_server() { return !env("KELVANE_TEST_PG_CONNINFO").empty(); }
#define REQUIRE_SERVER()                                                                             \
  do {                                                                                               \
    if (!have_server()) {                                                                            \
      if (!env("KELVANE_SERVICES_RUN").empty()) FAIL() << "the test services started no PostgreSQL"; \
      GTEST_SKIP() << "no test PostgreSQL server: run through ./dev test";                           \
    }                                                                                                \
  } while (0)

PostgresAddress over_tls() {
  return {env("KELVANE_TEST_PG_CONNINFO"), env("KELVANE_TEST_PG_PASSWORD"), env("KELVANE_TEST_PG_CA")};
}
PostgresAddress over_socket() { return {env("KELVANE_TEST_PG_SOCKET_CONNINFO"), env("KELVANE_TEST_PG_PASSWORD"), ""}; }

// The message of the failure `f` throws, "no failure" when it throws none.
template <class E = Error>
std::string failure(const std::function<void()>& f) {
  try {
    f();
  } catch (const E& e) {
    return e.what();
  }
  return "no failure";
}

}  // namespace

TEST(PostgresConnection, ConnectsOverTls) {
  REQUIRE_SERVER();
  PostgresConnection tls(over_tls());
  EXPECT_GE(tls.server_version(), 150000);
  EXPECT_LT(tls.server_version(), 160000);
  auto row = tls.one("SELECT ssl, version FROM pg_stat_ssl WHERE pid = pg_backend_pid()");
  ASSERT_TRUE(row);
  EXPECT_EQ(row->integer("ssl"), 1);
  EXPECT_EQ(row->text("version").rfind("TLSv1.", 0), 0u) << row->text("version");

  // With an authority named, the certificate is checked however the string says otherwise.
  PostgresAddress weakened = over_tls();
  weakened.conninfo += " sslmode=disable";
  PostgresConnection checked(weakened);
  EXPECT_EQ(checked.one("SELECT ssl FROM pg_stat_ssl WHERE pid = pg_backend_pid()")->integer(0), 1);
}

TEST(PostgresConnection, ConnectsOverTheSocket) {
  REQUIRE_SERVER();
#ifdef _WIN32
  GTEST_SKIP() << "the run's server socket is a Unix one on the machine running the tests";
#endif
  PostgresConnection socket(over_socket());
  EXPECT_EQ(socket.one("SELECT current_user AS u")->text("u"), "kelvane_test");
}

TEST(PostgresConnection, RefusedConnectionsSayWhyWithoutThePassword) {
  REQUIRE_SERVER();
  const std::string password = env("KELVANE_TEST_PG_PASSWORD");
  const std::string wrong = "not-" + password;
  struct Case {
    const char* what;
    PostgresAddress address;
    const char* says;
  };
  PostgresAddress wrong_password = over_tls();
  wrong_password.password = wrong;
  PostgresAddress other_ca = over_tls();
  other_ca.ca_file = env("KELVANE_TEST_PG_OTHER_CA");
  // The certificate names localhost and 127.0.0.1; reached at that address under another name,
  // the server is refused (verify-full, not only verify-ca).
  PostgresAddress other_name = over_tls();
  other_name.conninfo += " host=kelvane-other-name.invalid hostaddr=127.0.0.1";
  PostgresAddress missing_ca = over_tls();
  missing_ca.ca_file = "/nonexistent/ca.crt";
  const std::vector<Case> cases{
      {"wrong password", wrong_password, "password authentication failed for user \"kelvane_test\""},
      {"certificate of another authority", other_ca, "certificate verify failed"},
      {"certificate of another name", other_name, "does not match host name"},
      {"no such authority file", missing_ca, "/nonexistent/ca.crt"},
  };
  for (const auto& c : cases) {
    std::string message = failure<PostgresError>([&] { PostgresConnection connection(c.address); });
    EXPECT_NE(message.find("Cannot connect to the centre server: "), std::string::npos) << c.what << ": " << message;
    EXPECT_NE(message.find(c.says), std::string::npos) << c.what << ": " << message;
    EXPECT_EQ(message.find(password), std::string::npos) << c.what << ": " << message;
  }
}

TEST(PostgresConnection, APasswordInTheConnectionStringIsRefusedUnsaid) {
  const std::vector<std::string> strings{
      "host=localhost dbname=centre user=desk password=Secret-42", "postgresql://desk:Secret-42@localhost/centre",
      "postgresql://desk@localhost/centre?password=Secret-42",
      "host=localhost password Secret-42",  // unreadable, and holding it
  };
  for (const auto& s : strings) {
    std::string message = failure([&] { PostgresConnection connection({s, "", ""}); });
    EXPECT_NE(message.find("connection settings"), std::string::npos) << s << ": " << message;
    EXPECT_EQ(message.find("Secret-42"), std::string::npos) << s << ": " << message;
  }
}

TEST(PostgresConnection, ValuesMakeTheRoundTrip) {
  REQUIRE_SERVER();
  PostgresConnection db(over_tls());
  db.exec_script(
      "CREATE TEMP TABLE trip (id bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY, name text, count bigint, "
      "amount double precision, exact numeric, note text)");
  const std::string name = "O'Brien \"?\" — مريض 患者 😀";
  const std::int64_t big = (std::int64_t{1} << 53) + 1;  // not a double
  auto id = db.one("INSERT INTO trip (name, count, amount, exact, note) VALUES (?, ?, ?, ?, ?) RETURNING id",
                   {name, big, 1500.8, 1500.8, nullptr});
  // The double goes as its shortest text: a numeric column keeps 1500.8, not 1500.7999999999999.
  EXPECT_EQ(db.one("SELECT CAST(exact AS text) FROM trip")->text(0), "1500.8");
  ASSERT_TRUE(id);
  EXPECT_EQ(db.execute("INSERT INTO trip (name, count, amount, exact) VALUES (?, ?, ?, ?)", {"p", -7, 300.6, 300.6}),
            1);

  auto row = db.one("SELECT name, count, amount, exact, note, true AS yes FROM trip WHERE id = ?", {id->integer(0)});
  ASSERT_TRUE(row);
  EXPECT_EQ(row->text("name"), name);
  EXPECT_EQ(std::get<std::int64_t>(row->operator[]("count")), big);
  EXPECT_EQ(std::get<double>(row->operator[]("amount")), 1500.8);
  EXPECT_TRUE(row->is_null("note"));
  EXPECT_EQ(row->integer("yes"), 1);

  // Money: a double precision column gives what the desk's own file gives, binary noise and
  // all, and the money rules settle it; a numeric column is exact. A 4-byte real is neither.
  auto money = db.one(
      "SELECT max(amount) - min(amount) AS dp, max(exact) - min(exact) AS num, "
      "CAST(max(amount) AS real) - CAST(min(amount) AS real) AS four FROM trip");
  ASSERT_TRUE(money);
  EXPECT_EQ(money->real("dp"), 1500.8 - 300.6);
  EXPECT_EQ(money->real("num"), 1200.2);
  EXPECT_EQ(settled(money->real("dp")), settled(money->real("num")));
  EXPECT_NE(settled(money->real("four")), settled(1200.2));

  // A parameter takes the type its place asks for: a function's narrower integer, a column's
  // numeric; with no such place it is text. The same statement takes values of any kind.
  EXPECT_EQ(db.one("SELECT substr(?, 1, ?) AS s", {"2026-03-14", 7})->text(0), "2026-03");
  EXPECT_EQ(db.one("SELECT count(*) FROM trip WHERE exact > ?", {1500})->integer(0), 1);
  EXPECT_EQ(db.one("SELECT count(*) FROM trip WHERE exact > ?", {300.6})->integer(0), 1);
  EXPECT_EQ(db.one("SELECT count(*) FROM trip WHERE exact > ?", {"300.5"})->integer(0), 2);
  EXPECT_EQ(db.one("SELECT ? AS v", {5})->text(0), "5");
  EXPECT_TRUE(db.one("SELECT ? AS v", {nullptr})->is_null(0));
  // A question mark in the text is no parameter; bytes come back as bytes.
  auto text = db.one("SELECT '?' AS q, ?2 AS b, ?1 AS a, '\\x00ff41'::bytea AS bytes", {"first", "second"});
  EXPECT_EQ(text->text("q"), "?");
  EXPECT_EQ(text->text("a"), "first");
  EXPECT_EQ(text->text("b"), "second");
  EXPECT_EQ(text->text("bytes"), std::string("\0\xff"
                                             "A",
                                             3));

  EXPECT_EQ(failure([&] { db.q("SELECT ? + ?", {1}); }), "SQL expects 2 parameters, got 1");
  EXPECT_EQ(failure([&] { db.execute("UPDATE trip SET note = ?", {std::string("a\0b", 3)}); }),
            "Parameter 1 holds a NUL byte, which the server's text cannot");
  EXPECT_EQ(db.one("SELECT count(*) FROM trip WHERE note IS NOT NULL")->integer(0), 0);
}

TEST(PostgresConnection, RefusedStatementsCarryTheServersWords) {
  REQUIRE_SERVER();
  PostgresConnection db(over_tls());
  db.exec_script("CREATE TEMP TABLE codes (code text PRIMARY KEY)");
  db.execute("INSERT INTO codes VALUES (?)", {"MRI"});
  const std::string insert = "INSERT INTO codes VALUES (?)";
  try {
    db.execute(insert, {"MRI"});
    FAIL() << "no error";
  } catch (const PostgresError& e) {
    EXPECT_TRUE(e.is_constraint());
    EXPECT_EQ(e.sqlstate(), "23505");
    EXPECT_EQ(e.context(), insert);
    EXPECT_NE(std::string(e.what()).find("duplicate key value violates unique constraint \"codes_pkey\""),
              std::string::npos)
        << e.what();
  }
  EXPECT_EQ(failure<PostgresError>([&] { db.q("SELECT nothing FROM no_such_table"); }),
            "relation \"no_such_table\" does not exist");
  // The connection goes on after either.
  EXPECT_EQ(db.one("SELECT count(*) FROM codes")->integer(0), 1);
}

TEST(PostgresConnection, AFailedTransactionLeavesNothing) {
  REQUIRE_SERVER();
  PostgresConnection db(over_tls());
  PostgresConnection other(over_tls());
  db.exec_script(
      "DROP TABLE IF EXISTS tx_payments; CREATE TABLE tx_payments (id int PRIMARY KEY, amount double precision)");
  auto count = [&] { return other.one("SELECT count(*) FROM tx_payments")->integer(0); };

  {  // a refused statement, then the transaction is abandoned
    PostgresTransaction t(db);
    db.execute("INSERT INTO tx_payments VALUES (?, ?)", {1, 1500.8});
    EXPECT_THROW(db.execute("INSERT INTO tx_payments VALUES (?, ?)", {1, 300.6}), PostgresError);
  }
  EXPECT_FALSE(db.in_transaction());
  EXPECT_EQ(count(), 0);

  {  // a refused statement that the caller caught, then commit(): refused too
    PostgresTransaction t(db);
    db.execute("INSERT INTO tx_payments VALUES (?, ?)", {1, 1500.8});
    try {
      db.execute("INSERT INTO tx_payments VALUES (?, ?)", {1, 300.6});
    } catch (const PostgresError&) {
    }
    EXPECT_THROW(t.commit(), PostgresError);
  }
  EXPECT_FALSE(db.in_transaction());
  EXPECT_EQ(count(), 0);

  {
    PostgresTransaction t(db);
    db.execute("INSERT INTO tx_payments VALUES (?, ?)", {1, 1500.8});
    db.execute("INSERT INTO tx_payments VALUES (?, ?)", {2, 300.6});
    // Until the commit the other desk sees nothing, and cannot take the write lock.
    EXPECT_EQ(count(), 0);
    EXPECT_EQ(other.one("SELECT pg_try_advisory_xact_lock(?)", {CENTRE_WRITE_LOCK})->integer(0), 0);
    t.commit();
  }
  EXPECT_EQ(count(), 2);
  // The lock goes with the commit. The run's other test programs write on the same server database,
  // so one of them may hold it for a moment.
  bool free = false;
  for (int tries = 0; tries < 200 && !free; ++tries) {
    free = other.one("SELECT pg_try_advisory_xact_lock(?)", {CENTRE_WRITE_LOCK})->integer(0) == 1;
    if (!free) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(free);
  db.exec_script("DROP TABLE tx_payments");
}

TEST(PostgresConnection, ASnapshotSeesOneMoment) {
  REQUIRE_SERVER();
  PostgresConnection reader(over_tls());
  PostgresConnection writer(over_tls());
  writer.exec_script("DROP TABLE IF EXISTS snap; CREATE TABLE snap (id int); INSERT INTO snap VALUES (1)");
  {
    PostgresTransaction snapshot(reader, PostgresTransaction::Kind::snapshot);
    EXPECT_EQ(reader.one("SELECT count(*) FROM snap")->integer(0), 1);
    writer.execute("INSERT INTO snap VALUES (?)", {2});
    EXPECT_EQ(reader.one("SELECT count(*) FROM snap")->integer(0), 1);
    EXPECT_THROW(reader.execute("INSERT INTO snap VALUES (?)", {3}), PostgresError);  // read only
  }
  EXPECT_EQ(reader.one("SELECT count(*) FROM snap")->integer(0), 2);
  writer.exec_script("DROP TABLE snap");
}

TEST(PostgresConnection, ABudgetedQueryGivesUpAndTheConnectionGoesOn) {
  REQUIRE_SERVER();
  PostgresConnection db(over_tls());
  EXPECT_FALSE(db.q_within(50, "SELECT pg_sleep(?)", {5.0}));
  auto quick = db.q_within(5000, "SELECT ? AS n", {3});
  ASSERT_TRUE(quick);
  EXPECT_EQ(quick->front().integer(0), 3);
  EXPECT_EQ(db.one("SHOW statement_timeout")->text(0), "0");

  // Inside a write transaction, giving up leaves the transaction as it was, and it commits.
  db.exec_script("DROP TABLE IF EXISTS budget; CREATE TABLE budget (id int)");
  {
    PostgresTransaction t(db);
    db.execute("INSERT INTO budget VALUES (?)", {1});
    EXPECT_FALSE(db.q_within(50, "SELECT pg_sleep(?)", {5.0}));
    EXPECT_TRUE(db.q_within(5000, "SELECT count(*) FROM budget"));
    db.execute("INSERT INTO budget VALUES (?)", {2});
    t.commit();
  }
  EXPECT_EQ(db.one("SELECT count(*) FROM budget")->integer(0), 2);
  EXPECT_EQ(db.one("SHOW statement_timeout")->text(0), "0");
  db.exec_script("DROP TABLE budget");
}

TEST(PostgresConnection, ALostConnectionSaysSo) {
  REQUIRE_SERVER();
  PostgresConnection db(over_tls());
  PostgresConnection other(over_tls());
  auto pid = db.one("SELECT pg_backend_pid()")->integer(0);
  db.q("SELECT ? AS n", {1});  // prepared before the loss
  other.q("SELECT pg_terminate_backend(CAST(? AS integer))", {pid});
  std::string message = failure<PostgresError>([&] { db.q("SELECT ? AS n", {1}); });
  EXPECT_EQ(message.rfind("The connection to the centre server was lost", 0), 0u) << message;
  EXPECT_EQ(message.find(env("KELVANE_TEST_PG_PASSWORD")), std::string::npos);
}
