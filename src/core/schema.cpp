#include "core/schema.h"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/database.h"
#include "core/money.h"
#include "core/portal_credentials.h"

namespace kelvane {

// Seeding inserts only keys that are absent, so changing a default here reaches new files and
// leaves stored values alone.
const SettingDefault SETTING_DEFAULTS[27] = {
    {"center_name", "My Radiology Center"},
    {"center_phone", ""},
    {"center_address", ""},
    {"currency", "Rs."},
    {"user_name", "Administrator"},
    {"center_logo", ""},
    {"portal_public_url", ""},
    {"portal_api_url", ""},
    {"portal_api_key", ""},
    {"smtp_host", ""},
    {"smtp_port", "465"},
    {"smtp_user", ""},
    {"smtp_password", ""},
    {"smtp_sender", ""},
    {"whatsapp_webhook_url", ""},
    {"whatsapp_api_token", ""},
    {"sms_webhook_url", ""},
    {"sms_api_token", ""},
    {"auto_invoice_send", "0"},
    {"auto_report_send", "0"},
    {"auto_portal_publish", "0"},
    {"backup_dir", nullptr},  // the default backup folder, known only at run time
    {"auto_backup_enabled", "1"},
    {"auto_backup_1500_date", ""},
    {"auto_backup_2300_date", ""},
    {"google_backup_enabled", "0"},
    {"google_backup_dir", ""},
};

// Accounts are matched by name when seeded. Renaming one here adds a new account at the next
// opening and leaves the old row in place. "Cash" is also the method migrate_opening_payments
// falls back on.
const char* const PAYMENT_ACCOUNTS[6] = {"Cash", "Card", "Bank Transfer", "Easypaisa", "JazzCash", "Credit"};

namespace {

// The first tables, as the earliest databases had them. Later columns are appended by
// add_missing_columns so that old and new files end up with the same column order.
const char* CORE_TABLES = R"SQL(
CREATE TABLE IF NOT EXISTS settings (
  key TEXT PRIMARY KEY,
  value TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS patients (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  mr_no TEXT UNIQUE,
  name TEXT NOT NULL,
  age TEXT,
  gender TEXT,
  phone TEXT,
  address TEXT,
  referring_doctor TEXT,
  created_at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS services (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  name TEXT UNIQUE NOT NULL,
  category TEXT NOT NULL,
  rate REAL NOT NULL DEFAULT 0,
  active INTEGER NOT NULL DEFAULT 1
);
CREATE TABLE IF NOT EXISTS invoices (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  invoice_no TEXT UNIQUE NOT NULL,
  patient_id INTEGER NOT NULL REFERENCES patients(id),
  invoice_date TEXT NOT NULL,
  subtotal REAL NOT NULL,
  discount REAL NOT NULL DEFAULT 0,
  total REAL NOT NULL,
  paid REAL NOT NULL DEFAULT 0,
  payment_method TEXT,
  notes TEXT,
  created_by TEXT
);
CREATE TABLE IF NOT EXISTS invoice_items (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  invoice_id INTEGER NOT NULL REFERENCES invoices(id) ON DELETE CASCADE,
  service_id INTEGER,
  description TEXT NOT NULL,
  qty INTEGER NOT NULL DEFAULT 1,
  rate REAL NOT NULL,
  amount REAL NOT NULL
);
CREATE TABLE IF NOT EXISTS reports (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  invoice_item_id INTEGER UNIQUE NOT NULL REFERENCES invoice_items(id) ON DELETE CASCADE,
  status TEXT NOT NULL DEFAULT 'Test Pending',
  pdf_path TEXT,
  delivered_to TEXT,
  delivery_method TEXT,
  delivered_at TEXT,
  updated_at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS expenses (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  expense_date TEXT NOT NULL,
  category TEXT,
  description TEXT NOT NULL,
  amount REAL NOT NULL,
  payment_method TEXT
);
CREATE TABLE IF NOT EXISTS audit (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  event_time TEXT NOT NULL,
  user_name TEXT,
  action TEXT NOT NULL,
  details TEXT
);
)SQL";

// IF NOT EXISTS lets both create_schema and install_accounting_schema run this on any file. It
// also means that editing a table here changes nothing in files that already have it.
const char* ACCOUNTING_TABLES = R"SQL(
CREATE TABLE IF NOT EXISTS payments (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  invoice_id INTEGER NOT NULL REFERENCES invoices(id) ON DELETE CASCADE,
  payment_date TEXT NOT NULL,
  amount REAL NOT NULL,
  payment_method TEXT NOT NULL,
  reference TEXT,
  notes TEXT,
  created_at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS financial_accounts (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  name TEXT UNIQUE NOT NULL,
  opening_balance REAL NOT NULL DEFAULT 0,
  active INTEGER NOT NULL DEFAULT 1
);
CREATE TABLE IF NOT EXISTS inventory_items (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  sku TEXT UNIQUE,
  name TEXT UNIQUE NOT NULL,
  category TEXT,
  unit TEXT NOT NULL DEFAULT 'Unit',
  quantity REAL NOT NULL DEFAULT 0,
  reorder_level REAL NOT NULL DEFAULT 0,
  cost_price REAL NOT NULL DEFAULT 0,
  supplier TEXT,
  active INTEGER NOT NULL DEFAULT 1,
  created_at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS stock_movements (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  item_id INTEGER NOT NULL REFERENCES inventory_items(id),
  movement_date TEXT NOT NULL,
  movement_type TEXT NOT NULL,
  quantity REAL NOT NULL,
  unit_cost REAL NOT NULL DEFAULT 0,
  reference TEXT,
  notes TEXT,
  created_at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS invoice_adjustments (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  invoice_id INTEGER NOT NULL REFERENCES invoices(id) ON DELETE CASCADE,
  adjustment_date TEXT NOT NULL,
  adjustment_type TEXT NOT NULL,
  amount REAL NOT NULL,
  reason TEXT,
  created_at TEXT NOT NULL
);
)SQL";

// Indexes that keep the lists, period figures and per-invoice sums fast on years of data.
// They carry no meaning of their own; an older file simply gets them at its next opening.
// (patient_id, total, paid): a page of patients sums what each invoice owes without reading the
// invoices themselves, which for the first patients of a decade lie on thousands of pages.
const char* PERFORMANCE_INDEXES = R"SQL(
CREATE INDEX IF NOT EXISTS idx_invoices_patient ON invoices(patient_id);
CREATE INDEX IF NOT EXISTS idx_invoices_date ON invoices(invoice_date);
CREATE INDEX IF NOT EXISTS idx_invoices_patient_total ON invoices(patient_id, total);
CREATE INDEX IF NOT EXISTS idx_invoice_items_invoice ON invoice_items(invoice_id);
CREATE INDEX IF NOT EXISTS idx_payments_invoice ON payments(invoice_id);
CREATE INDEX IF NOT EXISTS idx_payments_method_date ON payments(payment_method, payment_date, amount);
CREATE INDEX IF NOT EXISTS idx_payments_date ON payments(payment_date);
CREATE INDEX IF NOT EXISTS idx_adjustments_invoice ON invoice_adjustments(invoice_id);
CREATE INDEX IF NOT EXISTS idx_adjustments_date ON invoice_adjustments(adjustment_date);
CREATE INDEX IF NOT EXISTS idx_expenses_date ON expenses(expense_date);
CREATE INDEX IF NOT EXISTS idx_expenses_method_date ON expenses(payment_method, expense_date, amount);
CREATE INDEX IF NOT EXISTS idx_stock_movements_item ON stock_movements(item_id);
CREATE INDEX IF NOT EXISTS idx_audit_action ON audit(action, event_time);
CREATE INDEX IF NOT EXISTS idx_patients_created ON patients(created_at);
CREATE INDEX IF NOT EXISTS idx_reports_status ON reports(status);
CREATE INDEX IF NOT EXISTS idx_patients_name ON patients(name);
CREATE INDEX IF NOT EXISTS idx_invoices_date_total ON invoices(invoice_date, total);
CREATE INDEX IF NOT EXISTS idx_invoice_items_description ON invoice_items(description, qty, amount);
CREATE INDEX IF NOT EXISTS idx_invoices_patient_balance ON invoices(patient_id, total, paid);
)SQL";

// The three parts are pasted into an ALTER TABLE statement. SQLite refuses to add a NOT NULL
// column without a non-null default, which is why the is_duplicate entries carry DEFAULT 0.
struct ColumnAdd {
  const char* table;
  const char* column;
  const char* decl;
};

// In this order; each is added only when the table has no column of that name.
const ColumnAdd COLUMN_ADDS[] = {
    {"invoices", "created_at", "TEXT"},
    {"invoices", "is_duplicate", "INTEGER NOT NULL DEFAULT 0"},
    {"invoices", "duplicate_of", "INTEGER"},
    {"reports", "created_at", "TEXT"},
    {"reports", "is_duplicate", "INTEGER NOT NULL DEFAULT 0"},
    {"reports", "duplicate_of", "INTEGER"},
    {"patients", "email", "TEXT"},
    {"invoices", "portal_access_id", "TEXT"},
    {"invoices", "portal_pin", "TEXT"},
};

// Reads one row per column from SQLite and compares names exactly, including case. A table that
// does not exist yields no rows and so counts as lacking the column, and the ALTER TABLE that
// follows would fail. The tables must therefore be created first.
bool has_column(Database& db, const std::string& table, const std::string& column) {
  // Table names come from the fixed list above, never from input.
  for (const auto& row : db.q("PRAGMA table_info(" + table + ")"))
    if (row.text("name") == column) return true;
  return false;
}

// A brand-new file also passes through here and gains all nine columns, because CORE_TABLES leaves
// them out. On a file that has them, this only reads the column lists.
void add_missing_columns(Database& db) {
  for (const auto& c : COLUMN_ADDS) {
    if (!has_column(db, c.table, c.column))
      db.exec_script(std::string("ALTER TABLE ") + c.table + " ADD COLUMN " + c.column + " " + c.decl);
  }
}

// An invoice lacking either half gets a whole new pair: one with an access ID but an empty PIN has
// its ID replaced too.
void backfill_credentials(Database& db) {
  auto rows = db.q(
      "SELECT id FROM invoices WHERE portal_access_id IS NULL OR portal_access_id = '' "
      "OR portal_pin IS NULL OR portal_pin = '' ORDER BY id");
  for (const auto& row : rows) {
    // Each pair is stored before the next is drawn, so the uniqueness check for the next one
    // already sees it.
    auto cred = new_portal_credentials(db);
    db.execute("UPDATE invoices SET portal_access_id = ?, portal_pin = ? WHERE id = ?",
               {cred.access_id, cred.pin, row.integer(0)});
  }
}

// The invoices that still owe, for the receivables. The planner takes a partial index only for a
// query whose condition reads as the index's, so both come from the one rule of what is owed.
std::string open_invoices_index() {
  return "CREATE INDEX IF NOT EXISTS idx_invoices_open ON invoices(invoice_date, total, paid, patient_id) WHERE " +
         owed_sql("total - paid") + ";\n";
}

void create_indexes(Database& db, const OpenProgress& progress) {
  // One statement at a time, so that a first opening can say how far it has got.
  std::string script = PERFORMANCE_INDEXES + open_invoices_index();
  std::vector<std::string> statements;
  for (size_t start = 0, end; (end = script.find(';', start)) != std::string::npos; start = end + 1) {
    std::string one = script.substr(start, end - start);
    if (one.find_first_not_of(" \n") != std::string::npos) statements.push_back(one);
  }
  // Only an index the file lacks takes time (one added by a later version, on a prepared file):
  // the window says so then, and a later opening has nothing to say.
  const std::string IF_NOT_EXISTS = "IF NOT EXISTS ";
  bool any_missing = false;
  for (const auto& statement : statements) {
    size_t at = statement.find(IF_NOT_EXISTS) + IF_NOT_EXISTS.size();
    std::string name = statement.substr(at, statement.find(' ', at) - at);
    if (!db.one("SELECT 1 FROM sqlite_master WHERE type = 'index' AND name = ?", {name})) any_missing = true;
  }
  for (size_t k = 0; k < statements.size(); ++k) {
    if (progress && any_missing)
      progress("Building the indexes", static_cast<double>(k) / static_cast<double>(statements.size()));
    db.exec_script(statements[k]);
  }
}

// Gives each invoice with a paid amount but no payments a single payment for that whole amount.
// NOT EXISTS makes a second run harmless, and an invoice with even one payment is left alone,
// whatever its paid column says. It reads invoices.created_at, so that column must exist; when it
// is null, an invoice dated 2023-04-05 gets 2023-04-05T00:00:00.
void migrate_opening_payments(Database& db) {
  db.execute(
      "INSERT INTO payments (invoice_id, payment_date, amount, payment_method, reference, notes, created_at) "
      "SELECT i.id, i.invoice_date, i.paid, COALESCE(i.payment_method, 'Cash'), 'Opening migration', "
      "'Imported from invoice', COALESCE(i.created_at, i.invoice_date || 'T00:00:00') "
      "FROM invoices i WHERE i.paid > 0 AND NOT EXISTS (SELECT 1 FROM payments p WHERE p.invoice_id = i.id) "
      "ORDER BY i.id");
}

// The substring index of the searched texts: one row per text, its rowid the owner's id times 4
// plus the kind of text. Triggers keep it in step with every write, inside the writer's own
// transaction.
const char* SEARCH_INDEX_SCHEMA = R"SQL(
CREATE VIRTUAL TABLE search_index USING fts5(body, tokenize = 'trigram', detail = 'none');
CREATE TRIGGER search_index_invoice_added AFTER INSERT ON invoices BEGIN
  INSERT INTO search_index (rowid, body) VALUES (new.id * 4 + 0, new.invoice_no);
END;
CREATE TRIGGER search_index_invoice_changed AFTER UPDATE OF invoice_no ON invoices BEGIN
  DELETE FROM search_index WHERE rowid = old.id * 4 + 0;
  INSERT INTO search_index (rowid, body) VALUES (new.id * 4 + 0, new.invoice_no);
END;
CREATE TRIGGER search_index_invoice_removed AFTER DELETE ON invoices BEGIN
  DELETE FROM search_index WHERE rowid = old.id * 4 + 0;
END;
CREATE TRIGGER search_index_patient_added AFTER INSERT ON patients BEGIN
  INSERT INTO search_index (rowid, body) VALUES (new.id * 4 + 1, new.mr_no), (new.id * 4 + 2, new.name);
END;
CREATE TRIGGER search_index_patient_changed AFTER UPDATE OF mr_no, name ON patients BEGIN
  DELETE FROM search_index WHERE rowid IN (old.id * 4 + 1, old.id * 4 + 2);
  INSERT INTO search_index (rowid, body) VALUES (new.id * 4 + 1, new.mr_no), (new.id * 4 + 2, new.name);
END;
CREATE TRIGGER search_index_patient_removed AFTER DELETE ON patients BEGIN
  DELETE FROM search_index WHERE rowid IN (old.id * 4 + 1, old.id * 4 + 2);
END;
CREATE TRIGGER search_index_item_added AFTER INSERT ON invoice_items BEGIN
  INSERT INTO search_index (rowid, body) VALUES (new.id * 4 + 3, new.description);
END;
CREATE TRIGGER search_index_item_changed AFTER UPDATE OF description ON invoice_items BEGIN
  DELETE FROM search_index WHERE rowid = old.id * 4 + 3;
  INSERT INTO search_index (rowid, body) VALUES (new.id * 4 + 3, new.description);
END;
CREATE TRIGGER search_index_item_removed AFTER DELETE ON invoice_items BEGIN
  DELETE FROM search_index WHERE rowid = old.id * 4 + 3;
END;
)SQL";

// The ranges exclude their lower end and include their upper one, so consecutive slices meet
// without a gap or a repeated row.
struct SearchSource {
  const char* table;
  const char* rows;  // the texts of the ids in (?1, ?2]
};
// The rowid arithmetic must match the triggers and SearchTextKind, or later updates would delete
// the wrong entries. Patient 7 has rowids 29 (MR number) and 30 (name); going back, 30 / 4 gives
// id 7 and 30 & 3 gives kind 2.
const SearchSource SEARCH_SOURCES[] = {
    {"invoices", "SELECT id * 4 + 0, invoice_no FROM invoices WHERE id > ?1 AND id <= ?2"},
    {"patients",
     "SELECT id * 4 + 1, mr_no FROM patients WHERE id > ?1 AND id <= ?2 "
     "UNION ALL SELECT id * 4 + 2, name FROM patients WHERE id > ?1 AND id <= ?2"},
    {"invoice_items", "SELECT id * 4 + 3, description FROM invoice_items WHERE id > ?1 AND id <= ?2"},
};

// Drops whatever is left of an earlier index and builds it again from the tables, in slices so
// that the progress window moves.
void build_search_index(Database& db, const OpenProgress& progress) {
  // These triggers belong to the invoice, patient and item tables, so dropping the index table
  // would not remove them. One left behind would make its CREATE TRIGGER below fail, as that has
  // no IF NOT EXISTS.
  for (const char* name : SEARCH_INDEX_TRIGGERS) db.exec_script(std::string("DROP TRIGGER IF EXISTS ") + name);
  db.exec_script(std::string("DROP TABLE IF EXISTS ") + SEARCH_INDEX_TABLE);
  db.exec_script(SEARCH_INDEX_SCHEMA);
  std::vector<std::int64_t> tops;
  double total = 0;
  for (const auto& s : SEARCH_SOURCES) {
    // The highest id is used rather than a row count, because the slices run over ids and deleted
    // rows leave gaps. An empty table gives 0 and gets no slices.
    tops.push_back(db.one(std::string("SELECT COALESCE(MAX(id), 0) FROM ") + s.table)->integer(0));
    total += static_cast<double>(tops.back());
  }
  constexpr std::int64_t SLICE = 100'000;
  double done = 0;
  for (size_t k = 0; k < tops.size(); ++k) {
    std::string insert = std::string("INSERT INTO search_index (rowid, body) ") + SEARCH_SOURCES[k].rows;
    // A top id of 250,000 gives the slices (0, 100000], (100000, 200000] and (200000, 250000]. The
    // last adds only 50,000 to done, so progress stays in proportion to the ids covered.
    for (std::int64_t from = 0; from < tops[k]; from += SLICE) {
      if (progress) progress("Preparing the search index", total > 0 ? done / total : 0);
      db.execute(insert, {from, std::min(from + SLICE, tops[k])});
      done += static_cast<double>(std::min(SLICE, tops[k] - from));
    }
  }
}

// The reports out of order: a report is in order when its item and its item's invoice are each
// at least as new as those of every report before it, so that the reports in order follow their
// items and invoices. A report list's search finds the oldest item and invoice of a range of
// reports from its first report in order and those of this table in the range. Kept by the
// triggers at every write, on the safe side: a report listed here that is in order costs a
// search a little; one in order missing here would lose a match. Measured against every item
// (not only those with reports) at an insertion, and marked on any change of the ids.
const char* REPORT_ORDER_SCHEMA = R"SQL(
CREATE TABLE reports_out_of_order (report_id INTEGER PRIMARY KEY);
CREATE TRIGGER reports_out_of_order_added AFTER INSERT ON reports
WHEN EXISTS (SELECT 1 FROM reports WHERE id > new.id)
  OR new.invoice_item_id < (SELECT COALESCE(MAX(id), 0) FROM invoice_items)
  OR COALESCE((SELECT invoice_id FROM invoice_items WHERE id = new.invoice_item_id), -1) <
     (SELECT COALESCE(MAX(invoice_id), 0) FROM invoice_items)
BEGIN
  INSERT OR IGNORE INTO reports_out_of_order (report_id) VALUES (new.id);
END;
CREATE TRIGGER reports_out_of_order_changed AFTER UPDATE OF id, invoice_item_id ON reports BEGIN
  INSERT OR IGNORE INTO reports_out_of_order (report_id) VALUES (new.id);
END;
CREATE TRIGGER reports_out_of_order_item_changed AFTER UPDATE OF id, invoice_id ON invoice_items BEGIN
  INSERT OR IGNORE INTO reports_out_of_order (report_id)
  SELECT id FROM reports WHERE invoice_item_id IN (old.id, new.id);
END;
CREATE TRIGGER reports_out_of_order_removed AFTER DELETE ON reports BEGIN
  DELETE FROM reports_out_of_order WHERE report_id = old.id;
END;
)SQL";

const char* const REPORT_ORDER_TRIGGERS[] = {"reports_out_of_order_added", "reports_out_of_order_changed",
                                             "reports_out_of_order_item_changed", "reports_out_of_order_removed"};

bool has_report_order(Database& db) {
  std::string names = std::string("'") + REPORTS_OUT_OF_ORDER_TABLE + "'";
  for (const char* name : REPORT_ORDER_TRIGGERS) names += std::string(", '") + name + "'";
  return db.one("SELECT COUNT(*) FROM sqlite_master WHERE name IN (" + names + ")")->integer(0) ==
         1 + static_cast<std::int64_t>(std::size(REPORT_ORDER_TRIGGERS));
}

// Lists the reports out of order afresh from the tables: one pass in report order.
void build_report_order(Database& db) {
  for (const char* name : REPORT_ORDER_TRIGGERS) db.exec_script(std::string("DROP TRIGGER IF EXISTS ") + name);
  db.exec_script(std::string("DROP TABLE IF EXISTS ") + REPORTS_OUT_OF_ORDER_TABLE);
  db.exec_script(REPORT_ORDER_SCHEMA);
  db.execute(
      "INSERT INTO reports_out_of_order (report_id) SELECT id FROM (SELECT r.id, r.invoice_item_id AS item, "
      "ii.invoice_id AS invoice, MAX(r.invoice_item_id) OVER earlier AS items_before, MAX(ii.invoice_id) OVER earlier "
      "AS invoices_before FROM reports r LEFT JOIN invoice_items ii ON ii.id = r.invoice_item_id "
      "WINDOW earlier AS (ORDER BY r.id ROWS BETWEEN UNBOUNDED PRECEDING AND 1 PRECEDING)) "
      "WHERE invoice IS NULL OR item < items_before OR invoice < invoices_before");
}

// Looks for the table and its nine triggers, ten names in all; one missing trigger is enough to
// make create_schema rebuild the index, since writes may have gone past it. Only names are
// compared, so an edited trigger body reaches existing files only when SCHEMA_VERSION is raised.
bool has_search_index(Database& db) {
  std::string names = std::string("'") + SEARCH_INDEX_TABLE + "'";
  for (const char* name : SEARCH_INDEX_TRIGGERS) names += std::string(", '") + name + "'";
  return db.one("SELECT COUNT(*) FROM sqlite_master WHERE name IN (" + names + ")")->integer(0) ==
         1 + static_cast<std::int64_t>(std::size(SEARCH_INDEX_TRIGGERS));
}

void seed_settings(Database& db, const std::filesystem::path& default_backup_dir) {
  for (const auto& s : SETTING_DEFAULTS) {
    std::string value = s.value ? s.value : default_backup_dir.string();
    db.execute("INSERT INTO settings (key, value) VALUES (?, ?) ON CONFLICT DO NOTHING", {s.key, value});
  }
  // A file brought over from another system keeps that system's backup folder, such as
  // "C:\Users\...\backups". Here that is no absolute path: taken as it stands, each backup would
  // land in a folder of that name under whatever directory the program was started from.
  std::string dir = db.setting("backup_dir");
  if (!dir.empty() && !std::filesystem::path(dir).is_absolute()) {
    db.set_setting("backup_dir", default_backup_dir.string());
    db.audit("BACKUP_FOLDER_RESET", "The backup folder " + dir + " is not a folder on this computer; backups go to " +
                                        default_backup_dir.string() + ".");
  }
}

struct SampleTest {
  const char* name;
  const char* category;
  double rate;
};

const SampleTest SAMPLE_TESTS[] = {
    {"X-Ray Chest PA View", "X-Ray", 1500},   {"Ultrasound Abdomen", "Ultrasound", 3500},
    {"CT Scan Brain Plain", "CT Scan", 8000}, {"CT Scan Brain with Contrast", "CT Scan", 11000},
    {"MRI Brain Plain", "MRI", 15000},        {"MRI Brain with Contrast", "MRI", 20000},
    {"Mammography", "Mammography", 5000},     {"Contrast Charges", "Additional", 2500},
    {"Film Charges", "Additional", 500},      {"CD Charges", "Additional", 300},
};

void seed_sample_tests(Database& db) {
  // Any row counts, active or not. Deleting some samples is therefore lasting, but emptying the
  // table brings all ten back at the next opening.
  if (db.one("SELECT 1 FROM services LIMIT 1")) return;
  for (const auto& t : SAMPLE_TESTS)
    db.execute("INSERT INTO services (name, category, rate, active) VALUES (?, ?, ?, 1)", {t.name, t.category, t.rate});
}

}  // namespace

// Each name must match a CREATE TRIGGER in SEARCH_INDEX_SCHEMA. A name listed here but not created
// there would keep has_search_index false and cause a full rebuild at every opening.
const char* const SEARCH_INDEX_TRIGGERS[9] = {
    "search_index_invoice_added", "search_index_invoice_changed", "search_index_invoice_removed",
    "search_index_patient_added", "search_index_patient_changed", "search_index_patient_removed",
    "search_index_item_added",    "search_index_item_changed",    "search_index_item_removed",
};
// FTS5 forms these names from the table's own, so renaming the index means changing them too,
// along with the SQL texts that spell the name out.
const char* const SEARCH_INDEX_OWN_TABLES[5] = {"search_index_data", "search_index_idx", "search_index_content",
                                                "search_index_docsize", "search_index_config"};

std::string search_owner_sql(std::string_view rowid) { return "(" + std::string(rowid) + " >> 2)"; }

std::string search_kind_in_sql(std::string_view rowid, std::initializer_list<SearchTextKind> kinds) {
  std::string list;
  for (SearchTextKind kind : kinds) list += (list.empty() ? "" : ", ") + std::to_string(static_cast<int>(kind));
  return "(" + std::string(rowid) + " & 3) IN (" + list + ")";
}

// Collects characters into runs and turns each run into its overlapping trigrams. For "ab%chest",
// the run "ab" is too short to give anything and "chest" gives "che" AND "hes" AND "est", each in
// double quotes.
std::string search_index_query(std::string_view term) {
  // Characters as UTF-8 sequences; a wildcard ends a run.
  std::vector<std::string> run;
  std::string query;
  auto flush = [&] {
    // Each trigram is a separate quoted token because an index with detail = 'none' cannot answer
    // phrases of several tokens. Writing the test as k + 3 <= size avoids an unsigned underflow on
    // runs shorter than three.
    for (size_t k = 0; k + 3 <= run.size(); ++k) {
      std::string token = run[k] + run[k + 1] + run[k + 2];
      std::string quoted = "\"";
      // A double quote inside an FTS5 string is written twice, so the trigram a"b becomes "a""b".
      for (char c : token) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
      query += (query.empty() ? "" : " AND ") + quoted + "\"";
    }
    run.clear();
  };
  for (size_t i = 0; i < term.size();) {
    unsigned char c = static_cast<unsigned char>(term[i]);
    // The lead byte gives the length: 0xC3 >> 5 is 6, so two bytes; 0xE2 >> 4 is 14, so three;
    // 0xF0 >> 3 is 30, so four. A stray continuation byte counts as one character, which keeps the
    // loop moving.
    size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
    len = std::min(len, term.size() - i);
    if (c == '%' || c == '_')
      flush();
    else
      run.emplace_back(term.substr(i, len));
    i += len;
  }
  // The last run has no wildcard after it to end it.
  flush();
  return query;
}

std::string search_index_query(const Database& db, std::string_view term) {
  return db.on_server() ? std::string() : search_index_query(term);
}

bool search_index_prefers_collecting(Database& db, const std::string& query) {
  // Counts are capped: each costs at most a few thousand steps of the index.
  auto hits = [&](const char* range, const Params& bounds, std::int64_t cap) {
    Params params{query};
    params.insert(params.end(), bounds.begin(), bounds.end());
    params.emplace_back(cap);
    return db
        .one(std::string("SELECT COUNT(*) FROM (SELECT rowid FROM search_index WHERE search_index MATCH ?") + range +
                 " LIMIT ?)",
             params)
        ->integer(0);
  };
  // A walk tests the newest invoices until it has a page: with fewer than a page's worth of
  // hits among the newest texts it would test ten times as many invoices as those texts stand
  // for (a test named on one invoice in a hundred: 0.1 s), where gathering them costs 50-70 ms.
  constexpr std::int64_t RARE = 5000, NEWEST_TEXTS = 80000, NEWEST_ENOUGH = 150, ENOUGH = 50;
  if (hits("", {}, RARE) < RARE) return true;
  std::int64_t top = search_rowid(db.one("SELECT MAX(COALESCE((SELECT MAX(id) FROM invoice_items), 0), "
                                         "COALESCE((SELECT MAX(id) FROM invoices), 0))")
                                      ->integer(0),
                                  SEARCH_TEST);
  if (hits(" AND rowid > ?", {top - NEWEST_TEXTS}, NEWEST_ENOUGH) >= NEWEST_ENOUGH) return false;
  // Patient texts: their rowids lie below this bound, among the oldest invoices' and items'.
  std::int64_t patients = search_rowid(db.one("SELECT COALESCE(MAX(id), 0) FROM patients")->integer(0), SEARCH_TEST);
  return db.one(
               "SELECT COUNT(*) FROM (SELECT rowid FROM search_index WHERE search_index MATCH ? AND rowid <= ? "
               "LIMIT 5000) WHERE " +
                   search_kind_in_sql("rowid", {SEARCH_MR_NO, SEARCH_PATIENT_NAME}),
               {query, patients})
             ->integer(0) < ENOUGH;
}

std::int64_t search_index_newest_invoice(Database& db, const std::string& query, std::int64_t below,
                                         std::int64_t hits) {
  Params params{query};
  std::string sql = "SELECT " + search_owner_sql("rowid") + " FROM search_index WHERE search_index MATCH ?";
  if (below > 0) {
    sql += " AND rowid < ?";
    params.emplace_back(search_rowid(below, SEARCH_INVOICE_NO));
  }
  // One step down the newest hits, bounded by the window's hit count: OFFSET is right here.
  sql += " AND " + search_kind_in_sql("rowid", {SEARCH_INVOICE_NO}) + " ORDER BY rowid DESC LIMIT 1 OFFSET ?";
  params.emplace_back(hits - 1);
  auto row = db.one(sql, params);
  return row ? std::max<std::int64_t>(1, row->integer(0)) : 0;
}

std::string search_hits_from_cte(Database& db, const std::string& query, std::int64_t from, Params& params,
                                 std::int64_t to) {
  const std::int64_t low = search_rowid(from, SEARCH_INVOICE_NO);
  const std::int64_t patients =
      search_rowid(db.one("SELECT COALESCE(MAX(id), 0) FROM patients")->integer(0), SEARCH_TEST);
  // One bound per part and side: the index takes only one of two on the same side. Below the
  // window only the patients' texts: those of the older invoices and items (a year's number in
  // every invoice of that year) would each be tested for nothing.
  params.emplace_back(query);
  params.emplace_back(low);
  if (to > 0) params.emplace_back(search_rowid(to, SEARCH_TEST));
  params.emplace_back(query);
  params.emplace_back(std::min(low - 1, patients));
  return std::string(
             "WITH search_hit(k) AS MATERIALIZED (SELECT rowid FROM search_index WHERE search_index MATCH ? "
             "AND rowid >= ?") +
         (to > 0 ? " AND rowid <= ?" : "") +
         " UNION ALL SELECT rowid FROM search_index WHERE search_index MATCH ? AND rowid <= ? AND " +
         search_kind_in_sql("rowid", {SEARCH_MR_NO, SEARCH_PATIENT_NAME}) + ") ";
}

bool item_description_may_be_like(Database& db, const std::string& pattern) {
  // One step of the description index per distinct text; the last row, past the greatest text,
  // holds NULL when every text was read.
  auto row = db.one(
      "WITH RECURSIVE d(x, n) AS (SELECT MIN(description), 1 FROM invoice_items "
      "UNION ALL SELECT (SELECT MIN(description) FROM invoice_items WHERE description > d.x), n + 1 FROM d "
      "WHERE d.x IS NOT NULL AND n < 500) "
      "SELECT COALESCE(MAX(x LIKE ?), 0), COUNT(*) > COUNT(x) FROM d",
      {pattern});
  return row->integer(0) != 0 || row->integer(1) == 0;
}

Rows complete_below_window(Rows rows, std::int64_t window, std::int64_t limit,
                           const std::function<Rows(std::int64_t, std::int64_t)>& below) {
  if (window > 1 && static_cast<std::int64_t>(rows.size()) < limit) {
    Rows more = below(window, limit - static_cast<std::int64_t>(rows.size()));
    for (auto& r : more) rows.push_back(std::move(r));
  }
  return rows;
}

bool server_search_is_rare(Database& db, std::string_view term, std::int64_t bound) {
  // The trigram indexes answer only for a run of three characters; a shorter term would make
  // each count read its whole table.
  if (search_index_query(term).empty()) return false;
  const std::string pattern = "%" + std::string(term) + "%";
  // The planner's guess from its statistics costs a fraction of a millisecond and is close for
  // test names and patients' names: one well above the bound is common without counting. A
  // guess too low costs only the count.
  const std::string texts = "SELECT 1 FROM invoice_items WHERE " + db.like("description") +
                            " UNION ALL SELECT 1 FROM invoices WHERE " + db.like("invoice_no") +
                            " UNION ALL SELECT 1 FROM patients WHERE " + db.like("name") + " OR " + db.like("mr_no");
  const Rows plan = db.on_server() ? db.q("EXPLAIN " + texts, {pattern, pattern, pattern, pattern}) : Rows{};
  if (!plan.empty()) {
    const std::string top = plan.front().text(0);
    if (auto at = top.find(" rows="); at != std::string::npos && std::atoll(top.c_str() + at + 6) > 4 * bound)
      return false;
  }
  // Each count stops at the bound: a rare term's few texts come from the index at once, a
  // common one's first `bound` ones soon.
  auto rows =
      db.q_within(QUICK_SEARCH_STEPS / 4,
                  "SELECT (SELECT COUNT(*) FROM (SELECT 1 FROM invoice_items WHERE " + db.like("description") +
                      " LIMIT ?) AS a) + (SELECT COUNT(*) FROM (SELECT 1 FROM invoices WHERE " + db.like("invoice_no") +
                      " LIMIT ?) AS b) + (SELECT COUNT(*) FROM (SELECT 1 FROM patients WHERE " + db.like("name") +
                      " OR " + db.like("mr_no") + " LIMIT ?) AS c)",
                  {pattern, bound, pattern, bound, pattern, pattern, bound});
  return rows && !rows->empty() && rows->front().integer(0) < bound;
}

Rows run_list_search(Database& db, const std::string& term, const std::string& index_query, SearchWay way,
                     const Database::SearchPlan& plan) {
  if (term.empty() || way != SearchWay::automatic) {
    auto [sql, params] = plan(term.empty() || way == SearchWay::walk);
    return db.q(sql, params);
  }
  // A rare term goes straight to its matches; a common one is worth walking for a while.
  bool rare = db.on_server() ? server_search_is_rare(db, term)
                             : !index_query.empty() && search_index_prefers_collecting(db, index_query);
  return db.search(true, rare ? 0 : QUICK_SEARCH_STEPS, plan);
}

namespace {

void seed_accounts(Database& db) {
  for (const char* name : PAYMENT_ACCOUNTS)
    db.execute("INSERT INTO financial_accounts (name, opening_balance, active) VALUES (?, 0, 1) ON CONFLICT DO NOTHING",
               {name});
}

}  // namespace

void seed_defaults(Database& db, const std::filesystem::path& default_backup_dir) {
  seed_accounts(db);
  seed_settings(db, default_backup_dir);
  seed_sample_tests(db);
}

void create_schema(Database& db, const std::filesystem::path& default_backup_dir, const OpenProgress& progress) {
  Transaction tx(db);
  // The back-fills and the payment migration read whole tables. A file that records having had
  // them has nothing left for them to find: every write of this program keeps what they ensure.
  const bool prepared = db.schema_version() >= SCHEMA_VERSION;
  // One bar for the whole preparation: each step moves it across its share, by how long it takes
  // on a large file.
  auto share = [&progress](double from, double to) -> OpenProgress {
    if (!progress) return {};
    return [&progress, from, to](const std::string& stage, double f) { progress(stage, from + (to - from) * f); };
  };
  db.exec_script(CORE_TABLES);
  add_missing_columns(db);
  db.exec_script(
      "CREATE UNIQUE INDEX IF NOT EXISTS idx_invoice_portal_access ON invoices(portal_access_id) "
      "WHERE portal_access_id IS NOT NULL");
  db.exec_script(ACCOUNTING_TABLES);
  // The indexes come before anything that reads the tables: the payment migration looks up
  // each invoice's payments, which without them would read the whole payments table per invoice.
  create_indexes(db, share(0, 0.4));
  if (!prepared) {
    if (progress) progress("Filling in what older files lack", 0.4);
    backfill_credentials(db);
    db.execute("UPDATE invoices SET created_at = invoice_date || 'T00:00:00' WHERE created_at IS NULL");
    db.execute("UPDATE reports SET created_at = updated_at WHERE created_at IS NULL");
  }
  seed_accounts(db);
  if (!prepared) {
    if (progress) progress("Moving paid amounts into payments", 0.45);
    migrate_opening_payments(db);
  }
  if (!prepared || !has_search_index(db)) build_search_index(db, share(0.5, 1));
  if (!prepared || !has_report_order(db)) {
    if (progress) progress("Preparing the search index", 1);
    build_report_order(db);
  }
  seed_settings(db, default_backup_dir);
  seed_sample_tests(db);
  if (!prepared) db.set_schema_version(SCHEMA_VERSION);
  tx.commit();
}

}  // namespace kelvane
