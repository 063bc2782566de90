#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "core/error.h"
#include "core/money.h"
#include "support/fixtures.h"
#include "support/test_env.h"

using namespace kelvane;
using kelvane::test::TestEnv;

TEST(Database, ReadsRowsByNameAndPosition) {
  TestEnv env;
  auto row = env.db->one("SELECT 7 AS n, 'x' AS s, 2.5 AS r, NULL AS z");
  ASSERT_TRUE(row);
  EXPECT_EQ(row->integer("n"), 7);
  EXPECT_EQ(row->text(1), "x");
  EXPECT_EQ(row->real("r"), 2.5);
  EXPECT_TRUE(row->is_null("z"));
  EXPECT_EQ(row->text("z"), "");
  EXPECT_FALSE(env.db->one("SELECT 1 WHERE 1 = 0"));
}

TEST(Database, BoundParametersAreNeverSql) {
  TestEnv env;
  // Pasted into the statement, this text would end the string and drop the table. Bound, it must
  // come back unchanged as a name.
  std::string evil = "x'); DROP TABLE patients; --";
  auto id = test::make_patient(*env.db, evil);
  EXPECT_EQ(env.db->one("SELECT name FROM patients WHERE id = ?", {id})->text(0), evil);
  EXPECT_EQ(test::count(*env.db, "patients"), 1);
}

TEST(Database, ConstraintFailureChangesNothing) {
  TestEnv env;
  // The new database already has a service of this name among its ten, so the insert is refused
  // and the count stays at 10.
  const std::string sql = "INSERT INTO services (name, category, rate) VALUES ('MRI Brain Plain', 'MRI', 1)";
  try {
    env.db->execute(sql);
    FAIL();
  } catch (const DatabaseError& e) {
    EXPECT_TRUE(e.is_constraint());
    EXPECT_EQ(e.context(), sql);
  }
  EXPECT_EQ(test::count(*env.db, "services"), 10);
}

// A refused statement names itself, whichever way it was run; the user's text stays SQLite's.
TEST(Database, FailuresKeepTheStatement) {
  TestEnv env;
  const std::string bad = "SELECT name FROM no_such_table";
  for (auto run : std::vector<std::function<void()>>{[&] { env.db->q(bad); }, [&] { env.db->execute(bad); },
                                                     [&] { env.db->exec_script(bad); }}) {
    try {
      run();
      ADD_FAILURE() << "no error";
    } catch (const DatabaseError& e) {
      EXPECT_EQ(e.context(), bad);
      EXPECT_STREQ(e.what(), test::on_server_run() ? "relation \"no_such_table\" does not exist"
                                                   : "no such table: no_such_table");
    }
  }
}

// The one rule of a case-insensitive match on both engines: ASCII letters match either case,
// every other character only itself, and no character escapes another.
TEST(Database, LikeFoldsOnlyAsciiLettersAndNothingEscapes) {
  TestEnv env;
  for (const char* name : {"Zed Khan", "ÉCOLE", "a\\b", "50% off", "x_y"}) test::make_patient(*env.db, name);
  struct Case {
    const char* pattern;
    const char* found;
  } cases[] = {
      {"%zED k%", "Zed Khan"}, {"%école%", ""},       {"%ÉCOLE%", "ÉCOLE"}, {"%\\b%", "a\\b"}, {"%\\%", "a\\b"},
      {"%0\\%%", ""},          {"%0% o%", "50% off"}, {"x\\_y", ""},        {"x_y", "x_y"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern);
    std::string found;
    for (const auto& r : env.db->q("SELECT name FROM patients WHERE " + env.db->like("name") + " ORDER BY id",
                                   {std::string(c.pattern)}))
      found += (found.empty() ? "" : "|") + r.text(0);
    EXPECT_EQ(found, c.found);
  }
}

TEST(Database, TransactionRollsBackUnlessCommitted) {
  TestEnv env;
  {
    // The transaction ends with the enclosing braces. Without a commit its destructor undoes the
    // insert, so the count is taken after the block, not inside it.
    Transaction tx(*env.db);
    test::make_patient(*env.db);
  }
  EXPECT_EQ(test::count(*env.db, "patients"), 0);
  {
    Transaction tx(*env.db);
    test::make_patient(*env.db);
    tx.commit();
  }
  EXPECT_EQ(test::count(*env.db, "patients"), 1);
}

TEST(Database, DeletingAnInvoiceCascades) {
  TestEnv env;
  auto id = test::make_invoice(*env.db, {.paid = 500, .items = {{"A", 1000}, {"B", 500}}});
  // The adjustment is added by hand so that its table also holds a row the cascade must remove.
  env.db->execute(
      "INSERT INTO invoice_adjustments (invoice_id, adjustment_date, adjustment_type, amount, reason, created_at) "
      "VALUES (?, '2026-03-14', 'BAD_DEBT_WRITE_OFF', 100, 'r', '2026-03-14T10:00:00')",
      {id});
  EXPECT_DOUBLE_EQ(adjustments_sum(*env.db, id), 100);
  env.db->execute("DELETE FROM invoices WHERE id = ?", {id});
  for (const char* t : {"invoice_items", "reports", "payments", "invoice_adjustments"})
    EXPECT_EQ(test::count(*env.db, t), 0) << t;
  // With no rows left the sum is 0; a bare SQL SUM would give NULL.
  EXPECT_DOUBLE_EQ(adjustments_sum(*env.db, id), 0);
}

TEST(Database, AuditCarriesTheCurrentUserAndMoment) {
  TestEnv env;
  env.db->set_setting("user_name", "Sana");
  env.db->audit("PATIENT_CREATED", "MR-000001");
  auto row = env.db->one("SELECT event_time, user_name, action, details FROM audit");
  EXPECT_EQ(row->text(0), "2026-03-14T10:00:00");
  EXPECT_EQ(row->text(1), test::recorded_user(*env.db, "Sana"));
  EXPECT_EQ(row->text(2), "PATIENT_CREATED");
  EXPECT_EQ(row->text(3), "MR-000001");
  EXPECT_THROW(env.db->setting("no_such_key"), Error);
}

TEST(Database, AQueryWithABudgetGivesUpAndLeavesTheConnectionAsItWas) {
  TestEnv env;
  // Counts up to the bound number without reading a table, so the amount of work is set by the
  // parameter alone.
  const char* count_far =
      "WITH RECURSIVE c(k) AS (SELECT 1 UNION ALL SELECT k + 1 FROM c WHERE k < ?) "
      "SELECT COUNT(*) FROM c";
  // An empty result means the query gave up, which differs from a result with no rows.
  EXPECT_FALSE(env.db->q_within(10'000, count_far, {200'000}));
  auto done = env.db->q_within(1'000'000'000, count_far, {200'000});
  ASSERT_TRUE(done);
  EXPECT_EQ((*done)[0].integer(0), 200'000);
  // No budget is left behind: the same statement, and any other, runs to its end afterwards.
  EXPECT_FALSE(env.db->q_within(10'000, count_far, {200'000}));
  EXPECT_EQ(env.db->one(count_far, {200'000})->integer(0), 200'000);
  // An error of the query itself is still an error.
  EXPECT_THROW(env.db->q_within(1'000'000, "SELECT * FROM no_such_table"), DatabaseError);
}

// A reading connection is interrupted from another thread at any moment of a read: also before
// its statement has started, or between two of its statements. Such an interrupt must still stop
// what follows (a window closing would otherwise wait for the whole read), until it is cleared
// for the next read; a budget given meanwhile does not hide it.
TEST(Database, AnInterruptOfAReadingConnectionHoldsUntilCleared) {
  TestEnv env;
  auto reading = env.reader();
  Database& reader = *reading;
  const char* count_far =
      "WITH RECURSIVE c(k) AS (SELECT 1 UNION ALL SELECT k + 1 FROM c WHERE k < ?) "
      "SELECT COUNT(*) FROM c";
  reader.interrupt();  // no statement is running yet
  EXPECT_THROW(reader.one(count_far, {200'000}), DatabaseError);
  EXPECT_THROW(reader.one(count_far, {200'000}), DatabaseError);
  EXPECT_THROW(reader.q_within(1'000'000'000, count_far, {200'000}), DatabaseError);
  reader.clear_interrupt();
  EXPECT_EQ(reader.one(count_far, {200'000})->integer(0), 200'000);
  auto done = reader.q_within(1'000'000'000, count_far, {200'000});
  ASSERT_TRUE(done);
  EXPECT_EQ((*done)[0].integer(0), 200'000);
  // After a budgeted query the watch is back in place.
  reader.interrupt();
  EXPECT_THROW(reader.one(count_far, {200'000}), DatabaseError);
}
