#include <gtest/gtest.h>
#include <sqlite3.h>

#include <regex>
#include <set>

#include "core/portal_credentials.h"
#include "support/fixtures.h"
#include "support/test_env.h"

using namespace kelvane;
using kelvane::test::TestEnv;

namespace {

std::vector<std::string> columns(Database& db, const std::string& table) {
  std::vector<std::string> out;
  for (const auto& r : db.q("PRAGMA table_info(" + table + ")")) out.push_back(r.text("name"));
  return out;
}

}  // namespace

TEST(Schema, FreshDatabaseHasEverything) {
  TestEnv env;
  auto& db = *env.db;
  EXPECT_EQ(db.one("SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%'")->integer(0),
            13);
  EXPECT_TRUE(db.one("SELECT 1 FROM sqlite_master WHERE type = 'index' AND name = 'idx_invoice_portal_access'"));
  EXPECT_EQ(test::count(db, "settings"), 27);
  EXPECT_EQ(test::count(db, "financial_accounts"), 6);
  EXPECT_EQ(test::count(db, "services"), 10);
  EXPECT_EQ(db.setting("backup_dir"), env.paths.backups_dir.string());
  EXPECT_EQ(db.setting("smtp_port"), "465");
  EXPECT_EQ(db.one("PRAGMA foreign_keys")->integer(0), 1);
  std::vector<std::string> invoice_cols = {"id", "invoice_no", "patient_id", "invoice_date", "subtotal", "discount",
                                           "total", "paid", "payment_method", "notes", "created_by", "created_at",
                                           "is_duplicate", "duplicate_of", "portal_access_id", "portal_pin"};
  EXPECT_EQ(columns(db, "invoices"), invoice_cols);
  EXPECT_EQ(columns(db, "patients").back(), "email");
  std::vector<std::string> accounts;
  for (const auto& r : db.q("SELECT name FROM financial_accounts ORDER BY id")) accounts.push_back(r.text(0));
  EXPECT_EQ(accounts, (std::vector<std::string>{"Cash", "Card", "Bank Transfer", "Easypaisa", "JazzCash", "Credit"}));
}

TEST(Schema, SecondOpeningAddsNothingAndKeepsUserValues) {
  TestEnv env;
  env.db->set_setting("center_name", "City Imaging");
  env.db->execute("UPDATE financial_accounts SET opening_balance = 5000 WHERE name = 'Cash'");
  test::make_invoice(*env.db, {.paid = 1000});
  env.reopen();
  auto& db = *env.db;
  EXPECT_EQ(test::count(db, "settings"), 27);
  EXPECT_EQ(test::count(db, "financial_accounts"), 6);
  EXPECT_EQ(test::count(db, "services"), 10);
  EXPECT_EQ(test::count(db, "payments"), 1);
  EXPECT_EQ(db.setting("center_name"), "City Imaging");
  EXPECT_EQ(db.one("SELECT opening_balance FROM financial_accounts WHERE name = 'Cash'")->real(0), 5000);
}

TEST(Schema, InactiveCatalogueGetsNoSampleTests) {
  TestEnv env;
  env.db->execute("UPDATE services SET active = 0");
  env.reopen();
  EXPECT_EQ(test::count(*env.db, "services"), 10);
}

// A database as the earliest version wrote it: no later columns, no accounting tables.
TEST(Schema, OlderDatabaseIsMigrated) {
  test::TempDir dir;
  auto db_path = dir.path() / "radiology.db";
  {
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(db_path.c_str(), &raw), SQLITE_OK);
    const char* legacy = R"SQL(
      CREATE TABLE settings (key TEXT PRIMARY KEY, value TEXT NOT NULL);
      INSERT INTO settings VALUES ('center_name', 'Old Centre');
      CREATE TABLE patients (id INTEGER PRIMARY KEY AUTOINCREMENT, mr_no TEXT UNIQUE, name TEXT NOT NULL, age TEXT,
        gender TEXT, phone TEXT, address TEXT, referring_doctor TEXT, created_at TEXT NOT NULL);
      INSERT INTO patients VALUES (1, 'MR-000001', 'Old Patient', '50', 'Male', '0300', '', '', '2020-01-01T08:00:00');
      CREATE TABLE services (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT UNIQUE NOT NULL, category TEXT NOT NULL,
        rate REAL NOT NULL DEFAULT 0, active INTEGER NOT NULL DEFAULT 1);
      INSERT INTO services VALUES (1, 'Old X-Ray', 'X-Ray', 900, 1);
      CREATE TABLE invoices (id INTEGER PRIMARY KEY AUTOINCREMENT, invoice_no TEXT UNIQUE NOT NULL,
        patient_id INTEGER NOT NULL REFERENCES patients(id), invoice_date TEXT NOT NULL, subtotal REAL NOT NULL,
        discount REAL NOT NULL DEFAULT 0, total REAL NOT NULL, paid REAL NOT NULL DEFAULT 0, payment_method TEXT,
        notes TEXT, created_by TEXT);
      INSERT INTO invoices VALUES (1, 'INV-20200101-00001', 1, '2020-01-01', 900, 0, 900, 900, NULL, '', 'Admin');
      INSERT INTO invoices VALUES (2, 'INV-20200101-00002', 1, '2020-01-01', 900, 0, 900, 0, 'Card', '', 'Admin');
      INSERT INTO invoices VALUES (3, 'INV-20200102-00003', 1, '2020-01-02', 900, 0, 900, 400, 'Card', '', 'Admin');
      CREATE TABLE invoice_items (id INTEGER PRIMARY KEY AUTOINCREMENT, invoice_id INTEGER NOT NULL REFERENCES
        invoices(id) ON DELETE CASCADE, service_id INTEGER, description TEXT NOT NULL, qty INTEGER NOT NULL DEFAULT 1,
        rate REAL NOT NULL, amount REAL NOT NULL);
      INSERT INTO invoice_items VALUES (1, 1, 1, 'Old X-Ray', 1, 900, 900);
      CREATE TABLE reports (id INTEGER PRIMARY KEY AUTOINCREMENT, invoice_item_id INTEGER UNIQUE NOT NULL REFERENCES
        invoice_items(id) ON DELETE CASCADE, status TEXT NOT NULL DEFAULT 'Test Pending', pdf_path TEXT,
        delivered_to TEXT, delivery_method TEXT, delivered_at TEXT, updated_at TEXT NOT NULL);
      INSERT INTO reports VALUES (1, 1, 'Report Ready', NULL, NULL, NULL, NULL, '2020-01-03T12:00:00');
    )SQL";
    ASSERT_EQ(sqlite3_exec(raw, legacy, nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(raw);
  }
  FixedClock clock("2026-03-14T10:00:00");
  KeyFileSecretStore secrets(dir.path() / "settings.key");
  Database db(db_path, clock, secrets, dir.path() / "backups");

  EXPECT_EQ(columns(db, "patients").back(), "email");
  auto inv_cols = columns(db, "invoices");
  EXPECT_EQ(std::vector<std::string>(inv_cols.end() - 5, inv_cols.end()),
            (std::vector<std::string>{"created_at", "is_duplicate", "duplicate_of", "portal_access_id", "portal_pin"}));
  auto rep_cols = columns(db, "reports");
  EXPECT_EQ(std::vector<std::string>(rep_cols.end() - 3, rep_cols.end()),
            (std::vector<std::string>{"created_at", "is_duplicate", "duplicate_of"}));

  EXPECT_EQ(db.one("SELECT created_at FROM invoices WHERE id = 1")->text(0), "2020-01-01T00:00:00");
  EXPECT_EQ(db.one("SELECT created_at FROM reports WHERE id = 1")->text(0), "2020-01-03T12:00:00");
  std::set<std::string> ids;
  std::regex id_form("KV-[A-Z0-9]{8}"), pin_form("[0-9]{6}");
  for (const auto& r : db.q("SELECT portal_access_id, portal_pin FROM invoices")) {
    EXPECT_TRUE(std::regex_match(r.text(0), id_form)) << r.text(0);
    EXPECT_TRUE(std::regex_match(r.text(1), pin_form)) << r.text(1);
    ids.insert(r.text(0));
  }
  EXPECT_EQ(ids.size(), 3u);

  // Opening migration: paid invoices get one payment row, unpaid ones none; no method means Cash.
  auto pays = db.q("SELECT invoice_id, payment_date, amount, payment_method, reference, notes, created_at "
                   "FROM payments ORDER BY invoice_id");
  ASSERT_EQ(pays.size(), 2u);
  EXPECT_EQ(pays[0].integer(0), 1);
  EXPECT_EQ(pays[0].text(3), "Cash");
  EXPECT_EQ(pays[0].text(4), "Opening migration");
  EXPECT_EQ(pays[0].text(5), "Imported from invoice");
  EXPECT_EQ(pays[0].text(6), "2020-01-01T00:00:00");
  EXPECT_EQ(pays[1].integer(0), 3);
  EXPECT_EQ(pays[1].real(2), 400);
  EXPECT_EQ(pays[1].text(3), "Card");

  EXPECT_EQ(db.setting("center_name"), "Old Centre");
  EXPECT_EQ(test::count(db, "settings"), 27);
  EXPECT_EQ(test::count(db, "services"), 1);  // a catalogue with rows gets no samples
}

TEST(PortalCredentials, FormAndUniqueness) {
  TestEnv env;
  std::regex id_form("KV-[A-Z0-9]{8}"), pin_form("[0-9]{6}");
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    auto c = new_portal_credentials(*env.db);
    EXPECT_TRUE(std::regex_match(c.access_id, id_form));
    EXPECT_TRUE(std::regex_match(c.pin, pin_form));
    seen.insert(c.access_id);
  }
  EXPECT_EQ(seen.size(), 200u);
}
