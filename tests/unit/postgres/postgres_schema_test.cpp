#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "core/money.h"
#include "core/postgres_connection.h"
#include "core/postgres_schema.h"
#include "support/test_env.h"

using namespace kelvane;

namespace {

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// The centre's tables in a schema of their own in the run's server database, made afresh.
class PostgresSchema : public testing::Test {
 protected:
  void SetUp() override {
    if (env("KELVANE_TEST_PG_CONNINFO").empty()) {
      if (!env("KELVANE_SERVICES_RUN").empty()) FAIL() << "the test services started no PostgreSQL";
      GTEST_SKIP() << "no test PostgreSQL server: run through ./dev test";
    }
    db = std::make_unique<PostgresConnection>(
        PostgresAddress{env("KELVANE_TEST_PG_CONNINFO"), env("KELVANE_TEST_PG_PASSWORD"), env("KELVANE_TEST_PG_CA")});
    db->exec_script(
        "DROP SCHEMA IF EXISTS centre_check CASCADE; CREATE SCHEMA centre_check; "
        "SET search_path = centre_check, public");
    PostgresTransaction t(*db);
    db->exec_script(postgres_schema());
    t.commit();
  }
  void TearDown() override {
    if (db) db->exec_script("DROP SCHEMA IF EXISTS centre_check CASCADE");
  }
  std::int64_t patient(const std::string& name) {
    return db
        ->one("INSERT INTO patients (mr_no, name, created_at) VALUES (?, ?, ?) RETURNING id",
              {"MR-" + name, name, "2026-03-14T10:00:00"})
        ->integer(0);
  }
  std::unique_ptr<PostgresConnection> db;
};

}  // namespace

TEST_F(PostgresSchema, IsRecordedAndKeepsIdsAndMoney) {
  auto version = db->one("SELECT version, program, applied_at FROM kelvane_schema");
  ASSERT_TRUE(version);
  EXPECT_EQ(version->integer("version"), POSTGRES_SCHEMA_VERSION);
  EXPECT_EQ(version->text("program"), "Kelvane");
  EXPECT_EQ(version->text("applied_at").size(), 19u) << version->text("applied_at");

  // Ids come from the server, and a moved desk's ids are kept as they were.
  auto first = patient("Ali");
  auto second = patient("Sara");
  EXPECT_EQ(second, first + 1);
  db->execute("INSERT INTO patients (id, mr_no, name, created_at) VALUES (?, ?, ?, ?)",
              {900, "MR-9", "Moved", "2025-01-01T09:00:00"});
  EXPECT_EQ(db->one("SELECT name FROM patients WHERE id = ?", {900})->text(0), "Moved");

  // Shared SQL: the same upsert text that the desk's SQLite runs.
  const char* upsert =
      "INSERT INTO settings (key, value) VALUES (?, ?) ON CONFLICT (key) DO UPDATE SET value = excluded.value";
  db->execute(upsert, {"currency", "Rs."});
  db->execute(upsert, {"currency", "PKR"});
  EXPECT_EQ(db->one("SELECT value FROM settings WHERE key = ?", {"currency"})->text(0), "PKR");

  auto invoice = db->one(
                       "INSERT INTO invoices (invoice_no, patient_id, invoice_date, subtotal, total, paid, created_at) "
                       "VALUES (?, ?, ?, ?, ?, ?, ?) RETURNING id",
                       {"INV-1", first, "2026-03-14", 1500.8, 1500.8, 300.6, "2026-03-14T10:00:00"})
                     ->integer(0);
  auto row = db->one("SELECT total, paid, total - paid AS owed FROM invoices WHERE id = ?", {invoice});
  EXPECT_EQ(row->real("total"), 1500.8);
  EXPECT_EQ(row->real("paid"), 300.6);
  EXPECT_EQ(row->real("owed"), 1200.2);  // exact on the server
  EXPECT_EQ(settled(row->real("owed")), settled(1500.8 - 300.6));
  // The receivables' rule of what is owed holds on the server's numbers too.
  db->execute("UPDATE invoices SET paid = total WHERE id = ?", {invoice});
  EXPECT_EQ(db->one(std::string("SELECT count(*) FROM invoices WHERE ") + owed_sql("total - paid"))->integer(0), 0);
}

TEST_F(PostgresSchema, TextSortsByCodePointAndMatchesAsTheDesksLike) {
  for (const char* name : {"b", "B", "a", "\xc3\x89mile", "emile", "Zed"}) patient(name);
  std::vector<std::string> order;
  for (const auto& r : db->q("SELECT name FROM patients ORDER BY name")) order.push_back(r.text(0));
  EXPECT_EQ(order, (std::vector<std::string>{"B", "Zed", "a", "b", "emile", "\xc3\x89mile"}));

  // ASCII letters match either case, other letters only as typed, as SQLite's LIKE has it.
  struct Case {
    const char* pattern;
    int matches;
  };
  const std::vector<Case> cases{
      {"%zed%", 1}, {"%ZED%", 1}, {"%MILE%", 2}, {"%\xc3\xa9mile%", 0}, {"%\xc3\x89mile%", 1}};
  for (const auto& c : cases)
    EXPECT_EQ(db->one("SELECT count(*) FROM patients WHERE name ILIKE ?", {c.pattern})->integer(0), c.matches)
        << c.pattern;
}

TEST_F(PostgresSchema, SearchesCanUseTheTrigramIndexes) {
  auto id = patient("Muhammad Ali");
  db->execute("INSERT INTO invoices (invoice_no, patient_id, invoice_date, subtotal, total) VALUES (?, ?, ?, ?, ?)",
              {"INV-20260314-00001", id, "2026-03-14", 1500, 1500});
  db->exec_script("ANALYZE; SET enable_seqscan = off");
  struct Case {
    const char* query;
    const char* index;
  };
  const std::vector<Case> cases{
      {"SELECT id FROM patients WHERE name ILIKE ?", "search_patients_name"},
      {"SELECT id FROM patients WHERE mr_no ILIKE ?", "search_patients_mr_no"},
      {"SELECT id FROM invoices WHERE invoice_no ILIKE ?", "search_invoices_no"},
      {"SELECT id FROM invoice_items WHERE description ILIKE ?", "search_invoice_items_description"},
  };
  for (const auto& c : cases) {
    std::string plan;
    for (const auto& r : db->q(std::string("EXPLAIN ") + c.query, {"%ali%"})) plan += r.text(0) + "\n";
    EXPECT_NE(plan.find(c.index), std::string::npos) << c.query << "\n" << plan;
  }
  EXPECT_EQ(db->one("SELECT count(*) FROM patients WHERE name ILIKE ?", {"%ALI%"})->integer(0), 1);
  db->exec_script("RESET enable_seqscan");
}

// The statements that both engines take as they stand, run on the desk's real file and on the
// server's tables, read back alike.
TEST_F(PostgresSchema, SharedStatementsGiveTheSameRowsOnBothEngines) {
  test::TestEnv desk;
  struct Case {
    const char* sql;
    Params params;
  };
  const std::vector<Case> cases{
      {"INSERT INTO settings (key, value) VALUES (?, ?) ON CONFLICT (key) DO UPDATE SET value = excluded.value "
       "RETURNING key, value",
       {"shared_check", "first"}},
      {"INSERT INTO settings (key, value) VALUES (?, ?) ON CONFLICT (key) DO UPDATE SET value = excluded.value "
       "RETURNING key, value",
       {"shared_check", "second"}},
      {"INSERT INTO settings (key, value) VALUES (?, ?) ON CONFLICT DO NOTHING RETURNING value", {"shared_check", "x"}},
      {"SELECT value FROM settings WHERE key = ?", {"shared_check"}},
      {"INSERT INTO patients (mr_no, name, created_at) VALUES (?, ?, ?) RETURNING name, mr_no",
       {"MR-77", "Ayesha Khan", "2026-03-14T10:00:00"}},
      {"SELECT name FROM patients WHERE name = ?1 OR mr_no = ?1 ORDER BY id", {"MR-77"}},
      {"SELECT CASE WHEN ? > 1 THEN 'many' ELSE 'one' END AS n", {2}},
      {"SELECT CAST(? AS DOUBLE PRECISION) - CAST(? AS DOUBLE PRECISION) AS owed", {1500.8, 300.6}},
      {"SELECT COUNT(*) AS n, COALESCE(SUM(total), 0) AS s FROM invoices WHERE invoice_date >= ?", {"2026-01-01"}},
      {"SELECT name FROM patients WHERE name LIKE ? ORDER BY name", {"Ayesha%"}},
  };
  auto texts = [](const Rows& rows) {
    std::vector<std::vector<std::string>> out;
    for (const auto& r : rows) {
      out.emplace_back();
      for (size_t i = 0; i < r.size(); ++i) out.back().push_back(r.text(i));
    }
    return out;
  };
  for (const auto& c : cases) {
    auto on_desk = texts(desk.db->q(c.sql, c.params));
    auto on_server = texts(db->q(c.sql, c.params));
    EXPECT_EQ(on_desk, on_server) << c.sql;
  }
}
