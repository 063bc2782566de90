/*
 * Runs a centre's SQLite file through the move to PostgreSQL, the snapshot back and the restore,
 * and checks rows, totals and refusals at both ends. A test builds a desk with TestEnv and
 * fill_centre, hands its file path to the function under test, then queries the server over the
 * fixture's connection. That connection is the shared state: its search_path points at the schema
 * copy_check, so unqualified table names and current_schema() resolve there. The schema has to be
 * dropped and created again before a move that should succeed, because a schema with tables in it
 * is refused.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/own_schema.h"
#include "core/postgres_connection.h"
#include "core/schema.h"
#include "core/server_copy.h"
#include "support/database_file.h"
#include "support/fixtures.h"
#include "support/ledger_fixtures.h"
#include "support/test_env.h"

using namespace kelvane;
using namespace kelvane::test;
namespace fs = std::filesystem;

namespace {

// An unset variable reads as an empty string, so callers treat unset and set-to-nothing alike.
// Building a std::string from the null that getenv returns would be undefined behaviour.
std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// A small centre with something in every table: names in Urdu and Arabic, texts holding the
// characters the copy's text format escapes, amounts typed with decimals.
void fill_centre(Database& db, const std::string& tag = "") {
  auto ayesha = make_patient(db, "عائشہ خان" + tag, "03001234567", "ayesha@example.org");
  auto omar = make_patient(db, "عمر الفاروق\tback\\slash\nnew line\r" + tag);
  auto first = make_invoice(db, {.patient_id = ayesha,
                                 .paid = 300.6,
                                 .items = {{"X-Ray Chest PA View", 1500.8}, {"الموجات فوق الصوتية", 2200.15}}});
  auto second = make_invoice(db, {.patient_id = omar, .date = "2026-03-15", .discount = 0.1, .paid = 0});
  // 0.30000000000000004 is the double next to 0.3, what 0.1 + 0.2 gives. A copy that rounds to 15
  // or 16 digits would turn it into 0.3, and rows_of would show the difference.
  add_payment(db, first, "2026-03-14", 0.30000000000000004, "Card", "ref\\1");
  add_payment(db, second, "2026-03-15", 123456789012.34, "Bank Transfer");
  add_adjustment(db, second, "2026-03-16", 99.99);
  add_adjustment(db, second, "2026-03-17", -0.01);
  add_expense_row(db, "2026-03-14", 1500.8, "Cash", "Utilities", "بجلی کا بل");
  add_expense_row(db, "2026-03-15", 0.07, "Card", "", "Tea");
  auto item = db.execute(
                    "INSERT INTO inventory_items (sku, name, category, unit, quantity, reorder_level, cost_price, "
                    "supplier, active, created_at) VALUES (?, ?, 'Film', 'Box', 12.5, 3, 850.25, NULL, 1, ?)",
                    {"F-1" + tag, "Film 14x17" + tag, "2026-03-01T08:00:00"})
                  .last_id;
  db.execute(
      "INSERT INTO stock_movements (item_id, movement_date, movement_type, quantity, unit_cost, reference, notes, "
      "created_at) VALUES (?, '2026-03-02', 'IN', 0.1, 850.25, 'PO-7', NULL, '2026-03-02T08:00:00')",
      {item});
  db.execute("UPDATE reports SET status = 'Delivered', pdf_path = ?, delivered_to = ? WHERE id = 1",
             {"reports/MR-000001_X-Ray.pdf", "Self"});
  // The value ends in a space before the tag, so the tag " 2" gives two spaces in a row. The
  // restore test expects exactly that text.
  db.set_setting("center_name", "مرکز " + tag);
  db.audit("INVOICE_CREATED", "تفصیل\nline two" + tag);
  // An id the desk gave and took back: the server must not give it again.
  auto gone = make_patient(db, "Removed" + tag);
  // The row goes but its id stays counted in sqlite_sequence. If the patients here got ids 1, 2
  // and 3, the highest id left is 2 while the counter still says 3.
  db.execute("DELETE FROM patients WHERE id = ?", {gone});
}

// Every row of every table of a desk's file, in id order, with the id counters.
std::vector<std::string> rows_of(const fs::path& file) {
  // The key file goes to a scratch folder and the database is opened read-only, so listing the
  // rows adds nothing beside the file being compared.
  TempDir scratch;
  std::vector<std::string> out;
  SystemClock clock;
  KeyFileSecretStore secrets(scratch.path() / "key");
  Database db(file, clock, secrets, Database::ReadOnly{});
  for (const auto& table : centre_tables()) {
    for (const auto& r : db.q("SELECT * FROM " + table + " ORDER BY 1")) {
      std::string line = table;
      for (size_t c = 0; c < r.size(); ++c) {
        // The storage type is written before the value, so an integer 1 and a real 1 give
        // different lines and a column that changes type on the way is caught. The last branch
        // expects text: std::get throws on anything else.
        const Value& v = r[c];
        line += " | " + r.names()[c] + "=";
        if (std::holds_alternative<std::monostate>(v))
          line += "NULL";
        else if (auto n = std::get_if<std::int64_t>(&v))
          line += "int " + std::to_string(*n);
        else if (auto d = std::get_if<double>(&v)) {
          char buf[40];
          // 17 significant digits tell any two different doubles apart. The longest result, such
          // as "real -1.2345678901234567e-308", is 29 characters, so 40 bytes hold it.
          std::snprintf(buf, sizeof buf, "real %.17g", *d);
          line += buf;
        } else
          line += "text " + std::get<std::string>(v);
      }
      out.push_back(line);
    }
  }
  for (const auto& r : db.q("SELECT name, seq FROM sqlite_sequence ORDER BY name"))
    out.push_back("sequence " + r.text(0) + " " + std::to_string(r.integer(1)));
  out.push_back("version " + std::to_string(db.schema_version()));
  return out;
}

// Sorted by name, so that lists taken before and after a call can be compared directly. The cast
// turns PostgreSQL's name type into text.
std::vector<std::string> server_tables(PostgresConnection& db) {
  std::vector<std::string> names;
  for (const auto& r : db.q("SELECT tablename::text FROM pg_tables WHERE schemaname = current_schema() ORDER BY 1"))
    names.push_back(r.text(0));
  return names;
}

// A schema of its own in the run's server database, empty at the start of each test.
class ServerCopy : public testing::Test {
 protected:
  void SetUp() override {
    if (env("KELVANE_TEST_PG_CONNINFO").empty()) {
      // In a run that was meant to start the services, a missing server is a failure; elsewhere
      // the tests are skipped. Both leave SetUp before the connection is made.
      if (!env("KELVANE_SERVICES_RUN").empty()) FAIL() << "the test services started no PostgreSQL";
      GTEST_SKIP() << "no test PostgreSQL server: run through ./dev test";
    }
    server = std::make_unique<PostgresConnection>(
        PostgresAddress{env("KELVANE_TEST_PG_CONNINFO"), env("KELVANE_TEST_PG_PASSWORD"), env("KELVANE_TEST_PG_CA")});
    // IF EXISTS covers both a first run and a schema left by a run that was cut short. The
    // search_path belongs to this session only, so another connection would not see copy_check by
    // default.
    server->exec_script(
        "DROP SCHEMA IF EXISTS copy_check CASCADE; CREATE SCHEMA copy_check; SET search_path = copy_check, public");
  }
  void TearDown() override {
    // TearDown also runs after a skip or failure in SetUp, when there is no connection yet.
    if (server) server->exec_script("DROP SCHEMA IF EXISTS copy_check CASCADE");
  }
  std::unique_ptr<PostgresConnection> server;
};

}  // namespace

TEST_F(ServerCopy, MovesACentreAndItsSnapshotComesBackRowForRow) {
  TestEnv desk;
  fill_centre(*desk.db);
  // The report's PDF and the logo in the data folder go with the data; a file outside it, which
  // a stored path may name, does not.
  const std::string pdf = std::string("%PDF-1.4\n\0\x01\xff\\x\t\n", 16) + "عائشہ";
  // The length 16 given for pdf counts past the zero byte. Without it the string would end after
  // the 9 bytes of the first line, and the test would not show that binary content survives.
  write_file(desk.paths.reports_dir / "MR-000001_X-Ray.pdf", pdf);
  write_file(desk.paths.root / "center_logo.png", "\x89PNG logo");
  desk.db->set_setting("center_logo", (desk.paths.root / "center_logo.png").string());
  TempDir elsewhere;
  write_file(elsewhere.path() / "outside.pdf", "not the desk's");
  desk.db->execute("UPDATE reports SET pdf_path = ? WHERE id = 2", {(elsewhere.path() / "outside.pdf").string()});
  const fs::path file = desk.paths.db_path;
  // Whole bytes are compared, not rows, so any write to the file during the move shows.
  const auto before = read_file(file);

  std::vector<CopyStep> steps;
  auto moved = move_to_server(file, *server, [&](const CopyStep& s) { steps.push_back(s); });
  EXPECT_EQ(read_file(file), before) << "the desk's file was changed";
  ASSERT_FALSE(steps.empty());
  EXPECT_EQ(steps.back().rows_done, steps.back().rows_total);
  // The files are counted last, after the centre's tables. The entry is taken off below because
  // server_totals and the snapshot's totals are expected without it.
  ASSERT_EQ(moved.back().table, "stored_files");
  // The logo and the first report's PDF; outside.pdf would make it 3.
  EXPECT_EQ(moved.back().rows, 2);
  moved.pop_back();
  EXPECT_EQ(moved, server_totals(*server));
  auto files = server->q("SELECT name, size, sha256, content FROM stored_files ORDER BY name");
  ASSERT_EQ(files.size(), 2u);
  // The setting holds a full path, yet the stored name is relative to the data folder.
  EXPECT_EQ(files[0].text("name"), "center_logo.png");
  EXPECT_EQ(files[0].text("content"), "\x89PNG logo");
  EXPECT_EQ(files[1].text("name"), "reports/MR-000001_X-Ray.pdf");
  EXPECT_EQ(files[1].text("content"), pdf);
  EXPECT_EQ(files[1].integer("size"), static_cast<std::int64_t>(pdf.size()));
  EXPECT_EQ(files[1].text("sha256").size(), 64u);

  // The amount as typed, not its binary neighbour.
  EXPECT_EQ(server->one("SELECT amount::text FROM expenses ORDER BY id LIMIT 1")->text(0), "1500.8");

  TempDir out;
  fs::path copy = out.path() / "snapshot.db";
  auto snapshot = snapshot_to_sqlite(*server, copy);
  EXPECT_EQ(snapshot, moved);
  auto want = rows_of(file);
  auto got = rows_of(copy);
  // Searching both ways names the single row that is missing or extra. The comparison of the whole
  // lists afterwards can then only add a difference in order or in repeated rows.
  for (const auto& line : want)
    EXPECT_TRUE(std::find(got.begin(), got.end(), line) != got.end()) << "missing from the snapshot: " << line;
  for (const auto& line : got)
    EXPECT_TRUE(std::find(want.begin(), want.end(), line) != want.end()) << "not in the desk's file: " << line;
  EXPECT_EQ(got, want) << "in another order";
  std::string why;
  EXPECT_TRUE(is_own_database_file(copy, &why)) << why;

  // The server gives the next ids past every id the desk gave, a removed one's included.
  auto next_patient = server
                          ->one(
                              "INSERT INTO patients (mr_no, name, created_at) VALUES ('MR-X', 'New', "
                              "'2026-03-18T09:00:00') RETURNING id")
                          ->integer(0);
  // The insert above runs after the snapshot, so the new patient is not among the rows compared.
  // With a counter of 3 in the file the server must give 4, even if patient 3 was deleted.
  EXPECT_EQ(next_patient, number_in_file(file, "SELECT seq FROM sqlite_sequence WHERE name = 'patients'") + 1);
}

TEST_F(ServerCopy, RefusesADatabaseThatIsNotEmptyBeforeWritingAnything) {
  TestEnv desk;
  fill_centre(*desk.db);
  struct Case {
    const char* name;
    const char* setup;
    const char* message;
  };
  // The last two cases each change one thing, the version or the program name, so each message can
  // only come from its own check.
  const std::vector<Case> cases = {
      {"a table of its own", "CREATE TABLE ledger (id int)",
       "The server database is not empty: it holds 1 table (ledger). Only an empty database can take a centre. "
       "Nothing was written to it."},
      {"another version",
       "CREATE TABLE kelvane_schema (version int, program text, applied_at text); "
       "INSERT INTO kelvane_schema VALUES (7, 'Kelvane', '2030-01-01T00:00:00')",
       "The server database holds a centre of schema version 7; this program works with version 1. Nothing was "
       "written to it."},
      {"another program",
       "CREATE TABLE kelvane_schema (version int, program text, applied_at text); "
       "INSERT INTO kelvane_schema VALUES (1, 'Ledgerly', '2030-01-01T00:00:00')",
       "The server database holds the tables of another program (Ledgerly). Nothing was written to it."},
  };
  for (const auto& c : cases) {
    server->exec_script(
        "DROP SCHEMA copy_check CASCADE; CREATE SCHEMA copy_check; SET search_path = copy_check, public");
    server->exec_script(c.setup);
    // Listed after the case's setup, so the later comparison allows the case's own tables and
    // nothing more.
    auto tables = server_tables(*server);
    try {
      move_to_server(desk.paths.db_path, *server);
      ADD_FAILURE() << c.name << ": moved";
    } catch (const Error& e) {
      EXPECT_EQ(std::string(e.what()), c.message) << c.name;
    }
    EXPECT_EQ(server_tables(*server), tables) << c.name;
    EXPECT_THROW(set_up_server(*server), Error) << c.name;
  }
  // A centre already moved is not moved over.
  server->exec_script("DROP SCHEMA copy_check CASCADE; CREATE SCHEMA copy_check; SET search_path = copy_check, public");
  move_to_server(desk.paths.db_path, *server);
  try {
    move_to_server(desk.paths.db_path, *server);
    ADD_FAILURE() << "moved twice";
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.what()), "The server database already holds a centre's data. Nothing was written to it.");
  }
}

TEST_F(ServerCopy, AFailureHalfWayLeavesTheServerEmpty) {
  TestEnv desk;
  fill_centre(*desk.db);
  // A payment of an invoice the file does not hold: the server's reference check refuses it
  // after the earlier tables went in.
  desk.db->exec_script("PRAGMA foreign_keys = OFF");
  add_payment(*desk.db, 424242, "2026-03-14", 10);
  try {
    move_to_server(desk.paths.db_path, *server);
    ADD_FAILURE() << "moved";
  } catch (const Error& e) {
    EXPECT_NE(std::string(e.what()).find("The table payments could not be copied to the server"), std::string::npos)
        << e.what();
  }
  // The tables must be gone too, not just their rows: creating them has to be undone together with
  // the copy.
  EXPECT_TRUE(server_tables(*server).empty());
}

TEST_F(ServerCopy, TheCheckNamesATableThatDiffers) {
  TestEnv desk;
  fill_centre(*desk.db);
  move_to_server(desk.paths.db_path, *server);
  EXPECT_EQ(first_difference(file_totals(desk.paths.db_path), server_totals(*server)), "");
  // A change of one millionth in one payment keeps the row count the same, so only the comparison
  // of sums can find it.
  server->execute("UPDATE payments SET amount = amount + 0.000001 WHERE id = 1");
  // The first 38 characters end just after "add up ", which leaves the sums themselves out of the
  // check.
  EXPECT_EQ(first_difference(file_totals(desk.paths.db_path), server_totals(*server)).substr(0, 38),
            "the amounts of payments.amount add up ");
  server->execute("DELETE FROM audit WHERE id = 1");
  // The changed payment is still there, so this also expects the missing audit row to be reported
  // ahead of it.
  EXPECT_EQ(first_difference(file_totals(desk.paths.db_path), server_totals(*server)),
            "the table audit has 1 row in the file and 0 on the server.");
}

TEST_F(ServerCopy, RestoreReplacesTheCentreOrLeavesItAsItWas) {
  TestEnv first, second;
  fill_centre(*first.db, " 1");
  fill_centre(*second.db, " 2");
  // One more invoice than the first centre has, so the restore has to change row counts as well as
  // texts.
  make_invoice(*second.db, {.paid = 50.5});
  move_to_server(first.paths.db_path, *server);

  auto restored = restore_into_server(second.paths.db_path, *server);
  EXPECT_EQ(restored, file_totals(second.paths.db_path));
  EXPECT_EQ(first_difference(file_totals(second.paths.db_path), server_totals(*server)), "");
  EXPECT_EQ(server->one("SELECT value FROM settings WHERE key = 'center_name'")->text(0), "مرکز  2");

  // A file the server cannot take: the restore fails whole.
  first.db->exec_script("PRAGMA foreign_keys = OFF");
  add_payment(*first.db, 424242, "2026-03-14", 10);
  EXPECT_EQ(error_title([&] { restore_into_server(first.paths.db_path, *server); }), "Centre Server");
  // The server must still hold the second centre, so clearing the old rows has to be undone along
  // with the failed copy.
  EXPECT_EQ(first_difference(file_totals(second.paths.db_path), server_totals(*server)), "");

  // A server without the centre's schema is not restored into.
  server->exec_script("DROP SCHEMA copy_check CASCADE; CREATE SCHEMA copy_check; SET search_path = copy_check, public");
  EXPECT_EQ(error_title([&] { restore_into_server(second.paths.db_path, *server); }), "Centre Server");
  // The refusal must not create the missing tables on its way.
  EXPECT_TRUE(server_tables(*server).empty());
}
