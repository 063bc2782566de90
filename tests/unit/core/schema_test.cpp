/*
 * Checks what opening a Database does to its file: a new one gets its tables, settings and
 * starting rows, an older one is migrated, and one already up to date is left alone. Tests of the
 * current form go through TestEnv and its reopen; tests of older files write them with the sqlite3
 * library itself and then open them as a Database. Many tests open the same file twice, since each
 * step of an opening must be harmless when repeated. The portal credentials that the migration
 * fills in are checked for form and uniqueness as well.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <regex>
#include <set>

#include "core/files.h"
#include "core/portal_credentials.h"
#include "core/schema.h"
#include "support/fixtures.h"
#include "support/os_files.h"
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
  SKIP_ON_SERVER("the file's catalogue; the server's tables are checked in unit_postgres");
  TestEnv env;
  auto& db = *env.db;
  // SQLite's own tables and those the search index keeps under its name are left out. The 14 are
  // the 13 tables that dump lists further down and reports_out_of_order.
  EXPECT_EQ(db.one("SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' "
                   "AND name NOT LIKE 'search_index%'")
                ->integer(0),
            14);
  // This index makes a portal access ID belong to one invoice only.
  EXPECT_TRUE(db.one("SELECT 1 FROM sqlite_master WHERE type = 'index' AND name = 'idx_invoice_portal_access'"));
  EXPECT_EQ(test::count(db, "settings"), 27);
  EXPECT_EQ(test::count(db, "financial_accounts"), 6);
  EXPECT_EQ(test::count(db, "services"), 10);
  EXPECT_EQ(db.setting("backup_dir"), env.paths.backups_dir.string());
  EXPECT_EQ(db.setting("smtp_port"), "465");
  // SQLite leaves foreign keys off for a new connection unless told otherwise, so the opening has
  // to switch them on; without that, ON DELETE CASCADE does nothing.
  EXPECT_EQ(db.one("PRAGMA foreign_keys")->integer(0), 1);
  // Readers on connections of their own then neither wait for the desk's writes nor hold them up.
  EXPECT_EQ(db.one("PRAGMA journal_mode")->text(0), "wal");
  // The order counts. ALTER TABLE ADD COLUMN can only append, so columns that came later must
  // stand last in a new file too, or new and migrated files would differ by position.
  std::vector<std::string> invoice_cols = {
      "id",           "invoice_no",   "patient_id",       "invoice_date", "subtotal",   "discount",
      "total",        "paid",         "payment_method",   "notes",        "created_by", "created_at",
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
  // The paid amount is stored with a payment row of its own. The opening migration must see that
  // row and not import the amount a second time, hence one payment after the reopening.
  test::make_invoice(*env.db, {.paid = 1000});
  env.reopen();
  // The reference is taken after reopen, so that it names the Database that is open now.
  auto& db = *env.db;
  EXPECT_EQ(test::count(db, "settings"), 27);
  EXPECT_EQ(test::count(db, "financial_accounts"), 6);
  EXPECT_EQ(test::count(db, "services"), 10);
  EXPECT_EQ(test::count(db, "payments"), 1);
  // A stored value wins over the default of the same key; only missing keys are added.
  EXPECT_EQ(db.setting("center_name"), "City Imaging");
  EXPECT_EQ(db.one("SELECT opening_balance FROM financial_accounts WHERE name = 'Cash'")->real(0), 5000);
}

TEST(Schema, BackupFolderOfAnotherSystemFallsBackToTheDefault) {
  struct Case {
    std::string stored;
    bool kept;
  };
  // A folder in the other system's form cannot be used here, and the relative "backups" would
  // depend on where the program was started. Only a full path of this system is kept.
  const Case cases[] = {
      {test::folder_of_the_other_system(), false},
      {"backups", false},
      {test::folder_of_this_system(), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    TestEnv env;
    env.db->set_setting("backup_dir", c.stored);
    env.reopen();
    auto& db = *env.db;
    EXPECT_EQ(db.setting("backup_dir"), c.kept ? c.stored : env.paths.backups_dir.string());
    // The second argument goes into the statement as it stands, so a WHERE clause can follow the
    // table name.
    EXPECT_EQ(test::count(db, "audit WHERE action = 'BACKUP_FOLDER_RESET'"), c.kept ? 0 : 1);
    // The first reopening stored the default folder, so the second finds a valid one and writes no
    // further audit row.
    env.reopen();
    EXPECT_EQ(test::count(*env.db, "audit WHERE action = 'BACKUP_FOLDER_RESET'"), c.kept ? 0 : 1);
  }
}

TEST(Schema, InactiveCatalogueGetsNoSampleTests) {
  TestEnv env;
  // The samples depend on whether the table has rows at all, not on active ones; otherwise a
  // centre that switched off its tests would get the samples back.
  env.db->execute("UPDATE services SET active = 0");
  env.reopen();
  EXPECT_EQ(test::count(*env.db, "services"), 10);
}

// The reports whose item or invoice is older than a report's before them: kept by the triggers
// at each kind of write, and found again by the pass an earlier version's file gets at its opening.
TEST(Schema, ReportsOutOfOrderAreKeptAndFoundAgain) {
  SKIP_ON_SERVER("the table belongs to the file's search index");
  TestEnv env;
  auto& db = *env.db;
  // Gives the report ids in rising order, each followed by a blank, such as "4 5 ". The database
  // is a parameter because the helper is used on both sides of a reopening.
  auto out_of_order = [](Database& d) {
    std::string ids;
    for (const auto& r : d.q("SELECT report_id FROM reports_out_of_order ORDER BY report_id"))
      ids += std::to_string(r.integer(0)) + " ";
    return ids;
  };
  // Reads env.db at each call instead of the reference db, so that it also works after
  // env.reopen().
  auto report_of = [&](std::int64_t item) {
    return env.db
        ->execute(
            "INSERT INTO reports (invoice_item_id, status, updated_at, created_at) VALUES (?, 'Test Pending', '', '')",
            {item})
        .last_id;
  };
  // The new item always gets the highest item id, even when its invoice is an old one; this is how
  // an item newer than its neighbours can belong to an older invoice.
  auto item_of = [&](std::int64_t invoice) {
    return env.db
        ->execute(
            "INSERT INTO invoice_items (invoice_id, description, qty, rate, amount) VALUES (?, 'CD Charges', 1, 1, 1)",
            {invoice})
        .last_id;
  };
  // Items and reports are numbered separately from here on: this invoice takes items 1 and 2, the
  // unreported one item 3 and the next one item 4.
  auto first = test::make_invoice(db, {.items = {{"MRI Brain", 1}, {"Film Charges", 1}}});  // reports 1, 2
  auto unreported = test::make_invoice(db, {.with_reports = false});
  test::make_invoice(db, {});                                    // report 3
  const std::int64_t older_invoice = report_of(item_of(first));  // 4: an item added to an older invoice
  const std::int64_t older_item =                                // 5: a report for an older item
      report_of(db.one("SELECT id FROM invoice_items WHERE invoice_id = ?", {unreported})->integer(0));
  test::make_invoice(db, {});  // report 6
  // Report 4 has item 5 but invoice 1, which is older than the invoice of report 3. Report 5 has
  // item 3, older than item 5 of report 4. Report 6 has the newest item and invoice and is not
  // listed.
  EXPECT_EQ(out_of_order(db), std::to_string(older_invoice) + " " + std::to_string(older_item) + " ");
  // Guards the numbering the comments above count on: an extra report from make_invoice would
  // shift it.
  EXPECT_EQ(older_item, 5);
  // Found again as the triggers keep it, with no trigger of the earlier version's file.
  const std::string kept = out_of_order(db);
  // Setting user_version to 0 makes the file look older than SCHEMA_VERSION, so the next opening
  // runs the migration. With the table dropped, its rows can only come from that pass.
  db.exec_script("DROP TABLE reports_out_of_order; PRAGMA user_version = 0;");
  env.reopen();
  EXPECT_EQ(out_of_order(*env.db), kept);
  // A report put below the newest, one whose item changes invoice, and one taken away.
  auto& d = *env.db;
  auto newest = test::make_invoice(d, {.with_reports = false});
  // Sets the report id by hand, which allows a report below an existing one; ids given by
  // AUTOINCREMENT would only rise.
  const auto put = [&](std::int64_t id, std::int64_t item) {
    d.execute("INSERT INTO reports (id, invoice_item_id, status, updated_at, created_at) VALUES (?, ?, 'x', '', '')",
              {id, item});
  };
  put(1000, d.one("SELECT id FROM invoice_items WHERE invoice_id = ?", {newest})->integer(0));
  // Report 500 is written after report 1000 but stands before it, and it is 500 that ends up in
  // the list.
  put(500, item_of(newest));
  put(2000, item_of(first));
  // Report 2000 belonged to the oldest invoice and would be listed; deleting it must take its row
  // away too, so it is absent below.
  d.execute("DELETE FROM reports WHERE id = 2000");
  // Moves item 1 from the first invoice to the second, so report 1 now has a newer invoice than
  // report 2 and enters the list through the update alone.
  d.execute("UPDATE invoice_items SET invoice_id = ? WHERE id = 1", {unreported});
  // With kept as "4 5 " the whole list reads "1 4 5 500 ".
  EXPECT_EQ(out_of_order(d), "1 " + kept + "500 ");
}

// A database as the earliest version wrote it: no later columns, no accounting tables.
TEST(Schema, OlderDatabaseIsMigrated) {
  test::TempDir dir;
  auto db_path = dir.path() / "radiology.db";
  {
    // The file is written with sqlite3 directly because a Database would bring it up to date on
    // opening.
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(utf8_path(db_path).c_str(), &raw), SQLITE_OK);
    // The three invoices cover the cases of the payment import: paid in full without a method, not
    // paid at all, and paid in part by card. None has a moment of creation or portal credentials,
    // as those columns do not exist yet.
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
    // Closed before the Database opens the same file, so that no second connection is left on it
    // during the migration.
    sqlite3_close(raw);
  }
  // The clock stands in 2026 while the rows are from 2020, so a moment filled in from the clock
  // instead of from the row would show.
  FixedClock clock("2026-03-14T10:00:00");
  KeyFileSecretStore secrets(dir.path() / "settings.key");
  Database db(db_path, clock, secrets, dir.path() / "backups");

  EXPECT_EQ(columns(db, "patients").back(), "email");
  auto inv_cols = columns(db, "invoices");
  // The five later columns are appended in the same order a new file has them, so both kinds of
  // file read alike by position.
  EXPECT_EQ(std::vector<std::string>(inv_cols.end() - 5, inv_cols.end()),
            (std::vector<std::string>{"created_at", "is_duplicate", "duplicate_of", "portal_access_id", "portal_pin"}));
  auto rep_cols = columns(db, "reports");
  EXPECT_EQ(std::vector<std::string>(rep_cols.end() - 3, rep_cols.end()),
            (std::vector<std::string>{"created_at", "is_duplicate", "duplicate_of"}));

  // An invoice without a moment gets its own date at midnight; a report gets its last update, the
  // only time it has.
  EXPECT_EQ(db.one("SELECT created_at FROM invoices WHERE id = 1")->text(0), "2020-01-01T00:00:00");
  EXPECT_EQ(db.one("SELECT created_at FROM reports WHERE id = 1")->text(0), "2020-01-03T12:00:00");
  std::set<std::string> ids;
  // regex_match must match the whole text, so a longer ID or PIN fails as well.
  std::regex id_form("KV-[A-Z0-9]{8}"), pin_form("[0-9]{6}");
  for (const auto& r : db.q("SELECT portal_access_id, portal_pin FROM invoices")) {
    EXPECT_TRUE(std::regex_match(r.text(0), id_form)) << r.text(0);
    EXPECT_TRUE(std::regex_match(r.text(1), pin_form)) << r.text(1);
    ids.insert(r.text(0));
  }
  // One ID for each of the three invoices, with none given twice.
  EXPECT_EQ(ids.size(), 3u);

  // Opening migration: paid invoices get one payment row, unpaid ones none; no method means Cash.
  auto pays = db.q(
      "SELECT invoice_id, payment_date, amount, payment_method, reference, notes, created_at "
      "FROM payments ORDER BY invoice_id");
  // ASSERT and not EXPECT, because the lines below index both rows. Invoice 2 with nothing paid
  // has none.
  ASSERT_EQ(pays.size(), 2u);
  EXPECT_EQ(pays[0].integer(0), 1);
  EXPECT_EQ(pays[0].text(3), "Cash");
  EXPECT_EQ(pays[0].text(4), "Opening migration");
  EXPECT_EQ(pays[0].text(5), "Imported from invoice");
  EXPECT_EQ(pays[0].text(6), "2020-01-01T00:00:00");
  EXPECT_EQ(pays[1].integer(0), 3);
  // The payment carries the 400 that was paid, not the invoice's total of 900.
  EXPECT_EQ(pays[1].real(2), 400);
  EXPECT_EQ(pays[1].text(3), "Card");

  EXPECT_EQ(db.setting("center_name"), "Old Centre");
  // The one stored setting counts among the 27, so the opening added the other 26.
  EXPECT_EQ(test::count(db, "settings"), 27);
  EXPECT_EQ(test::count(db, "services"), 1);  // a catalogue with rows gets no samples
}

TEST(PortalCredentials, FormAndUniqueness) {
  TestEnv env;
  std::regex id_form("KV-[A-Z0-9]{8}"), pin_form("[0-9]{6}");
  std::set<std::string> seen;
  // Nothing is saved between the draws, so the database cannot keep them apart. The form allows 36
  // to the power of 8, about 2.8 trillion IDs, which makes a repeat among 200 random ones
  // practically impossible.
  for (int i = 0; i < 200; ++i) {
    auto c = new_portal_credentials(*env.db);
    EXPECT_TRUE(std::regex_match(c.access_id, id_form));
    EXPECT_TRUE(std::regex_match(c.pin, pin_form));
    // Only the IDs have to be unique. Among a million possible PINs, 200 random draws would repeat
    // one in about 2 percent of runs, so collecting them here would make the test fail now and
    // then.
    seen.insert(c.access_id);
  }
  EXPECT_EQ(seen.size(), 200u);
}

namespace {

// The earlier version's file: every table and column, the portal index, none of the other indexes.
const char* EARLIER_SCHEMA = R"SQL(
CREATE TABLE settings (key TEXT PRIMARY KEY, value TEXT NOT NULL);
CREATE TABLE patients (id INTEGER PRIMARY KEY AUTOINCREMENT, mr_no TEXT UNIQUE, name TEXT NOT NULL, age TEXT,
  gender TEXT, phone TEXT, address TEXT, referring_doctor TEXT, created_at TEXT NOT NULL, email TEXT);
CREATE TABLE services (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT UNIQUE NOT NULL, category TEXT NOT NULL,
  rate REAL NOT NULL DEFAULT 0, active INTEGER NOT NULL DEFAULT 1);
CREATE TABLE invoices (id INTEGER PRIMARY KEY AUTOINCREMENT, invoice_no TEXT UNIQUE NOT NULL,
  patient_id INTEGER NOT NULL REFERENCES patients(id), invoice_date TEXT NOT NULL, subtotal REAL NOT NULL,
  discount REAL NOT NULL DEFAULT 0, total REAL NOT NULL, paid REAL NOT NULL DEFAULT 0, payment_method TEXT,
  notes TEXT, created_by TEXT, created_at TEXT, is_duplicate INTEGER NOT NULL DEFAULT 0, duplicate_of INTEGER,
  portal_access_id TEXT, portal_pin TEXT);
CREATE UNIQUE INDEX idx_invoice_portal_access ON invoices(portal_access_id) WHERE portal_access_id IS NOT NULL;
CREATE TABLE invoice_items (id INTEGER PRIMARY KEY AUTOINCREMENT, invoice_id INTEGER NOT NULL REFERENCES
  invoices(id) ON DELETE CASCADE, service_id INTEGER, description TEXT NOT NULL, qty INTEGER NOT NULL DEFAULT 1,
  rate REAL NOT NULL, amount REAL NOT NULL);
CREATE TABLE reports (id INTEGER PRIMARY KEY AUTOINCREMENT, invoice_item_id INTEGER UNIQUE NOT NULL REFERENCES
  invoice_items(id) ON DELETE CASCADE, status TEXT NOT NULL DEFAULT 'Test Pending', pdf_path TEXT,
  delivered_to TEXT, delivery_method TEXT, delivered_at TEXT, updated_at TEXT NOT NULL, created_at TEXT,
  is_duplicate INTEGER NOT NULL DEFAULT 0, duplicate_of INTEGER);
CREATE TABLE expenses (id INTEGER PRIMARY KEY AUTOINCREMENT, expense_date TEXT NOT NULL, category TEXT,
  description TEXT NOT NULL, amount REAL NOT NULL, payment_method TEXT);
CREATE TABLE audit (id INTEGER PRIMARY KEY AUTOINCREMENT, event_time TEXT NOT NULL, user_name TEXT,
  action TEXT NOT NULL, details TEXT);
CREATE TABLE payments (id INTEGER PRIMARY KEY AUTOINCREMENT, invoice_id INTEGER NOT NULL REFERENCES invoices(id)
  ON DELETE CASCADE, payment_date TEXT NOT NULL, amount REAL NOT NULL, payment_method TEXT NOT NULL,
  reference TEXT, notes TEXT, created_at TEXT NOT NULL);
CREATE TABLE financial_accounts (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT UNIQUE NOT NULL,
  opening_balance REAL NOT NULL DEFAULT 0, active INTEGER NOT NULL DEFAULT 1);
CREATE TABLE inventory_items (id INTEGER PRIMARY KEY AUTOINCREMENT, sku TEXT UNIQUE, name TEXT UNIQUE NOT NULL,
  category TEXT, unit TEXT NOT NULL DEFAULT 'Unit', quantity REAL NOT NULL DEFAULT 0,
  reorder_level REAL NOT NULL DEFAULT 0, cost_price REAL NOT NULL DEFAULT 0, supplier TEXT,
  active INTEGER NOT NULL DEFAULT 1, created_at TEXT NOT NULL);
CREATE TABLE stock_movements (id INTEGER PRIMARY KEY AUTOINCREMENT, item_id INTEGER NOT NULL REFERENCES
  inventory_items(id), movement_date TEXT NOT NULL, movement_type TEXT NOT NULL, quantity REAL NOT NULL,
  unit_cost REAL NOT NULL DEFAULT 0, reference TEXT, notes TEXT, created_at TEXT NOT NULL);
CREATE TABLE invoice_adjustments (id INTEGER PRIMARY KEY AUTOINCREMENT, invoice_id INTEGER NOT NULL REFERENCES
  invoices(id) ON DELETE CASCADE, adjustment_date TEXT NOT NULL, adjustment_type TEXT NOT NULL,
  amount REAL NOT NULL, reason TEXT, created_at TEXT NOT NULL);
INSERT INTO patients VALUES (1, 'MR-000001', 'Old Patient', '50', 'Male', '0300', '', '', '2021-01-01T08:00:00', '');
)SQL";

// Every row of the business tables, for comparing two states of a file.
std::string dump(Database& db) {
  // Sorting by the first column, the key of settings and the id elsewhere, makes two dumps
  // comparable as text. NULL and empty text both read as "", so a change from one to the other
  // does not show.
  std::string out;
  for (const char* t : {"settings", "patients", "services", "invoices", "invoice_items", "reports", "expenses", "audit",
                        "payments", "financial_accounts", "inventory_items", "stock_movements", "invoice_adjustments"})
    for (const auto& r : db.q(std::string("SELECT * FROM ") + t + " ORDER BY 1")) {
      // One row becomes one line, the table's name first, for example "settings|center_name|Old
      // Centre".
      out += t;
      for (size_t c = 0; c < r.size(); ++c) out += "|" + r.text(c);
      out += "\n";
    }
  return out;
}

}  // namespace

// Small files of the earlier version, each with what one migration step must do to it.
TEST(Schema, EarlierVersionFilesMigrateAsBefore) {
  // The query must give a single row; its first column, read as text, is compared. Larger results
  // are therefore folded into one string with group_concat.
  struct Check {
    const char* query;
    const char* expected;
  };
  // The rows are added on top of EARLIER_SCHEMA, which already holds patient 1, so every invoice
  // can refer to that patient.
  struct Fixture {
    const char* name;
    const char* rows;
    // In the first fixture invoice 4 already has its payment and keeps it alone, while 1 and 3
    // gain one each. In the second, an empty ID or PIN counts as missing just like NULL, and a
    // complete pair stays untouched. In the third, Cash keeps its balance and the five other
    // default accounts follow the two stored ones.
    std::vector<Check> checks;
  } fixtures[] = {
      {"paid amounts become payments once",
       "INSERT INTO invoices (id, invoice_no, patient_id, invoice_date, subtotal, total, paid, payment_method, "
       "created_at, portal_access_id, portal_pin) VALUES "
       "(1, 'INV-1', 1, '2021-01-01', 900, 900, 900, NULL, NULL, 'KV-AAAAAAA1', '000001'),"
       "(2, 'INV-2', 1, '2021-01-02', 900, 900, 0, 'Card', '2021-01-02T09:00:00', 'KV-AAAAAAA2', '000002'),"
       "(3, 'INV-3', 1, '2021-01-03', 900, 900, 400, 'Card', '2021-01-03T09:30:00', 'KV-AAAAAAA3', '000003'),"
       "(4, 'INV-4', 1, '2021-01-04', 900, 900, 300, 'Cash', '2021-01-04T10:00:00', 'KV-AAAAAAA4', '000004');"
       "INSERT INTO payments VALUES (1, 4, '2021-01-04', 300, 'Cash', 'INV-4', 'Initial payment', "
       "'2021-01-04T10:00:00');",
       {{"SELECT group_concat(invoice_id || ' ' || payment_date || ' ' || amount || ' ' || payment_method || ' ' || "
         "reference || ' ' || notes || ' ' || created_at, '; ') FROM (SELECT * FROM payments ORDER BY id)",
         "4 2021-01-04 300.0 Cash INV-4 Initial payment 2021-01-04T10:00:00; "
         "1 2021-01-01 900.0 Cash Opening migration Imported from invoice 2021-01-01T00:00:00; "
         "3 2021-01-03 400.0 Card Opening migration Imported from invoice 2021-01-03T09:30:00"}}},
      {"missing credentials and moments are filled in",
       "INSERT INTO invoices (id, invoice_no, patient_id, invoice_date, subtotal, total, created_at, "
       "portal_access_id, portal_pin) VALUES "
       "(1, 'INV-1', 1, '2021-02-01', 1, 1, NULL, NULL, NULL),"
       "(2, 'INV-2', 1, '2021-02-02', 1, 1, '2021-02-02T11:00:00', '', '123456'),"
       "(3, 'INV-3', 1, '2021-02-03', 1, 1, '2021-02-03T12:00:00', 'KV-KEEPME01', '');"
       "INSERT INTO invoices (id, invoice_no, patient_id, invoice_date, subtotal, total, created_at, "
       "portal_access_id, portal_pin) VALUES (4, 'INV-4', 1, '2021-02-04', 1, 1, '2021-02-04T13:00:00', "
       "'KV-KEEPME02', '654321');"
       "INSERT INTO invoice_items VALUES (1, 1, NULL, 'X', 1, 1, 1), (2, 1, NULL, 'Y', 1, 1, 1);"
       "INSERT INTO reports (id, invoice_item_id, status, updated_at, created_at) VALUES "
       "(1, 1, 'Printed', '2021-02-05T08:00:00', NULL), (2, 2, 'Printed', '2021-02-06T08:00:00', "
       "'2021-02-01T08:00:00');",
       {{"SELECT group_concat(created_at, ' ') FROM (SELECT created_at FROM invoices ORDER BY id)",
         "2021-02-01T00:00:00 2021-02-02T11:00:00 2021-02-03T12:00:00 2021-02-04T13:00:00"},
        {"SELECT COUNT(*) FROM invoices WHERE portal_access_id GLOB 'KV-[A-Z0-9][A-Z0-9][A-Z0-9][A-Z0-9][A-Z0-9]"
         "[A-Z0-9][A-Z0-9][A-Z0-9]' AND portal_pin GLOB '[0-9][0-9][0-9][0-9][0-9][0-9]' AND id IN (1, 2, 3)",
         "3"},
        {"SELECT COUNT(DISTINCT portal_access_id) FROM invoices", "4"},
        {"SELECT portal_access_id || ' ' || portal_pin FROM invoices WHERE id = 4", "KV-KEEPME02 654321"},
        {"SELECT group_concat(created_at, ' ') FROM (SELECT created_at FROM reports ORDER BY id)",
         "2021-02-05T08:00:00 2021-02-01T08:00:00"}}},
      {"stored settings, accounts and tests are kept",
       "INSERT INTO settings VALUES ('center_name', 'Old Centre'), ('smtp_port', '587');"
       "INSERT INTO financial_accounts VALUES (1, 'Cash', 500, 1), (2, 'HBL Current', 0, 0);"
       "INSERT INTO services VALUES (1, 'Old X-Ray', 'X-Ray', 900, 0);",
       {{"SELECT COUNT(*) || ' ' || (SELECT value FROM settings WHERE key = 'center_name') || ' ' || "
         "(SELECT value FROM settings WHERE key = 'smtp_port') FROM settings",
         "27 Old Centre 587"},
        {"SELECT group_concat(name || '=' || opening_balance || '/' || active, ', ') FROM "
         "(SELECT * FROM financial_accounts ORDER BY id)",
         "Cash=500.0/1, HBL Current=0.0/0, Card=0.0/1, Bank Transfer=0.0/1, Easypaisa=0.0/1, JazzCash=0.0/1, "
         "Credit=0.0/1"},
        {"SELECT COUNT(*) FROM services", "1"}}},
  };
  // Each fixture gets a folder and a file of its own, so one migration cannot hide what another
  // did.
  for (const auto& f : fixtures) {
    test::TempDir dir;
    auto db_path = dir.path() / "radiology.db";
    {
      sqlite3* raw = nullptr;
      ASSERT_EQ(sqlite3_open(utf8_path(db_path).c_str(), &raw), SQLITE_OK);
      // The schema has to come first, as the fixture's rows need its tables. ASSERT stops at a
      // mistake in the fixture, which would otherwise look like a failed migration.
      ASSERT_EQ(sqlite3_exec(raw, EARLIER_SCHEMA, nullptr, nullptr, nullptr), SQLITE_OK) << f.name;
      ASSERT_EQ(sqlite3_exec(raw, f.rows, nullptr, nullptr, nullptr), SQLITE_OK) << f.name;
      sqlite3_close(raw);
    }
    FixedClock clock("2026-03-14T10:00:00");
    KeyFileSecretStore secrets(dir.path() / "settings.key");
    std::string first;
    {
      Database db(db_path, clock, secrets, dir.path() / "backups");
      for (const auto& c : f.checks) EXPECT_EQ(db.one(c.query)->text(0), c.expected) << f.name << ": " << c.query;
      // The version is written by the migration itself; without it the next opening would take the
      // file for an old one again.
      EXPECT_EQ(db.one("PRAGMA user_version")->integer(0), SCHEMA_VERSION) << f.name;
      // Taken while the first Database is open; the end of the block then closes it, so that the
      // second one is a true later start.
      first = dump(db);
    }
    // A later start finds nothing left to do.
    Database again(db_path, clock, secrets, dir.path() / "backups");
    // The dump includes payments, audit and settings, so an import, an entry or a default added
    // twice would make the texts differ.
    EXPECT_EQ(dump(again), first) << f.name;
  }
}

// The first opening of an earlier-version file says what it prepares, on one rising bar; a later
// opening has nothing to say.
TEST(Schema, FirstOpeningReportsItsStages) {
  test::TempDir dir;
  auto db_path = dir.path() / "radiology.db";
  {
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(utf8_path(db_path).c_str(), &raw), SQLITE_OK);
    // No rows are added beyond the schema's single patient, so the stages are reported even for a
    // nearly empty file.
    ASSERT_EQ(sqlite3_exec(raw, EARLIER_SCHEMA, nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(raw);
  }
  FixedClock clock("2026-03-14T10:00:00");
  KeyFileSecretStore secrets(dir.path() / "settings.key");
  // Keeps each report in the order heard, the stage with its fraction, as both the order and the
  // values are checked.
  std::vector<std::pair<std::string, double>> heard;
  auto listen = [&](const std::string& stage, double f) { heard.emplace_back(stage, f); };
  { Database db(db_path, clock, secrets, dir.path() / "backups", listen); }
  // Must be an ASSERT: front and back on an empty vector are undefined.
  ASSERT_FALSE(heard.empty());
  EXPECT_EQ(heard.front().first, "Building the indexes");
  EXPECT_EQ(heard.back().first, "Preparing the search index");
  // Compared across the borders between stages too, so a stage that started again from 0 would
  // fail. Equal values are allowed, since a new stage may begin where the last one ended.
  for (size_t k = 1; k < heard.size(); ++k) EXPECT_GE(heard[k].second, heard[k - 1].second) << heard[k].first;
  EXPECT_LE(heard.back().second, 1.0);
  // Emptied between the openings, so that whatever is heard next comes from the second one alone.
  heard.clear();
  { Database db(db_path, clock, secrets, dir.path() / "backups", listen); }
  // An up-to-date file must not call the listener even once, or a progress display would appear at
  // every start.
  EXPECT_TRUE(heard.empty());
}
