/*
 * Checks that search_index holds the same texts as the invoice, patient and item tables, both
 * after writes and after a file is reopened. out_of_step returns the differences as text, so a
 * failing check prints the rows that disagree. Searches here use SearchWay::collect, since the
 * plain walk would find the right rows even with a stale index. The last test needs no database
 * and checks how a term becomes an index query.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "billing/invoice_edit.h"
#include "billing/invoice_list.h"
#include "billing/invoices.h"
#include "billing_scene.h"
#include "core/schema.h"
#include "support/test_env.h"

using namespace kelvane;
using namespace kelvane::test;

namespace {

// The texts the index should hold, as the tables hold them now.
const char* INDEXED_TEXTS =
    "SELECT id * 4 + 0, invoice_no FROM invoices UNION ALL SELECT id * 4 + 1, mr_no FROM patients "
    "UNION ALL SELECT id * 4 + 2, name FROM patients UNION ALL SELECT id * 4 + 3, description FROM invoice_items";

// Rows one side has that the other lacks; empty when the index is in step.
std::string out_of_step(Database& db) {
  // Each rowid packs the source row's id and the kind of text as id * 4 + kind, so the three
  // tables cannot collide: id 3 gives 12 for an invoice number, 13 and 14 for a patient's number
  // and name, and 15 for an item.
  std::string s;
  // SQLite groups compound selects from left to right. The second use of INDEXED_TEXTS therefore
  // sits in its own subquery; otherwise EXCEPT would take only its first select and the rest would
  // be added back. A text that changed without its index row shows up as both missing and extra.
  for (const auto& r : db.q(std::string("SELECT 'missing', * FROM (") + INDEXED_TEXTS +
                            " EXCEPT SELECT rowid, body FROM search_index) UNION ALL SELECT 'extra', * FROM "
                            "(SELECT rowid, body FROM search_index EXCEPT SELECT * FROM (" +
                            INDEXED_TEXTS + "))"))
    s += r.text(0) + " " + r.text(1) + " " + r.text(2) + "; ";
  return s;
}

std::int64_t patient(Database& db, const char* name) { return make_patient(db, name); }

}  // namespace

TEST(SearchIndex, StaysInStepWithEveryWrite) {
  SKIP_ON_SERVER("the file's FTS5 search table; the server's trigram indexes need no upkeep");
  TestEnv env;
  auto& db = *env.db;
  auto ayesha = patient(db, "Ayesha Khan");
  auto created = billing::create_invoice(db, ayesha, tests_of(db, {"MRI Brain Plain", "CD Charges"}), 0, 500, "Cash");
  EXPECT_EQ(out_of_step(db), "") << "create";

  // One save covers a changed, a removed and an added line. The searches after it check that the
  // new text is found and the replaced one is not.
  billing::InvoiceEdit edit{ayesha, 0.0, "Cash", "", billing::load_edit_lines(db, created.id)};
  edit.lines[0].description = "MRI Knee Joint";
  edit.lines.pop_back();
  edit.lines.push_back({std::nullopt, std::nullopt, "Film Charges", 1, 500, false});
  billing::save_invoice_edit(db, created.id, edit);
  EXPECT_EQ(out_of_step(db), "") << "edit";
  EXPECT_EQ(billing::list_invoices(db, "knee", "", 0, -1, SearchWay::collect).size(), 1u);
  EXPECT_EQ(billing::list_invoices(db, "brain plain", "", 0, -1, SearchWay::collect).size(), 0u);

  auto copy = billing::duplicate_invoice(db, created.id);
  EXPECT_EQ(out_of_step(db), "") << "duplicate";
  // One patient row feeds two index rows, name and number, so both are changed at once. The search
  // then expects two invoices, as the original and its duplicate share the patient.
  db.execute("UPDATE patients SET name = 'Ayesha Malik', mr_no = 'MR-900001' WHERE id = ?", {ayesha});
  EXPECT_EQ(out_of_step(db), "") << "patient renamed";
  EXPECT_EQ(billing::list_invoices(db, "malik", "", 0, -1, SearchWay::collect).size(), 2u);

  billing::delete_invoice(db, copy.id);
  EXPECT_EQ(out_of_step(db), "") << "delete";
  EXPECT_EQ(billing::list_invoices(db, copy.invoice_no, "", 0, -1, SearchWay::collect).size(), 0u);
  // A write that fails takes its index rows back with it.
  EXPECT_ANY_THROW(
      db.execute("INSERT INTO invoices (invoice_no, patient_id, invoice_date, subtotal, total) "
                 "VALUES (?, 999, '2026-03-14', 1, 1)",
                 {"INV-NOBODY"}));
  EXPECT_EQ(out_of_step(db), "") << "refused insert";
}

TEST(SearchIndex, ARestoredOrDamagedFileIsIndexedAtItsOpening) {
  SKIP_ON_SERVER("the file's FTS5 search table; the server's trigram indexes need no upkeep");
  TestEnv env;
  auto& db = *env.db;
  auto id = patient(db, "Bilal Ahmed");
  make_invoice(db, {.patient_id = id, .items = {{"Ultrasound KUB", 3000}}});
  // As a file the earlier version wrote: no index, no record of the preparation.
  db.exec_script("DROP TABLE search_index; PRAGMA user_version = 0;");
  env.reopen();
  // Goes through env.db from here on, since db was bound before the reopening.
  EXPECT_EQ(out_of_step(*env.db), "");
  EXPECT_EQ(env.db->one("PRAGMA user_version")->integer(0), SCHEMA_VERSION);
  // A file that records its preparation but has lost a trigger is indexed again.
  env.db->exec_script("DROP TRIGGER search_index_item_added;");
  // With its trigger gone, this insert leaves the index one text short. Restoring the trigger
  // alone would not bring "Lost" in, so the check after reopening shows that existing rows are
  // indexed again.
  env.db->execute("INSERT INTO invoice_items (invoice_id, description, qty, rate, amount) VALUES (1, 'Lost', 1, 1, 1)");
  env.reopen();
  EXPECT_EQ(out_of_step(*env.db), "");
  EXPECT_EQ(billing::list_invoices(*env.db, "kub", "", 0, -1, SearchWay::collect).size(), 1u);
}

// Compares the declared names with sqlite_master in both directions, so an entry missing from
// either side fails. The tables FTS5 creates for itself share the prefix and must be listed too.
TEST(SearchIndex, TheListOfItsSchemaEntriesIsComplete) {
  SKIP_ON_SERVER("the file's FTS5 search table; the server's trigram indexes need no upkeep");
  TestEnv env;
  std::vector<std::string> expected{SEARCH_INDEX_TABLE};
  for (const char* n : SEARCH_INDEX_TRIGGERS) expected.push_back(n);
  for (const char* n : SEARCH_INDEX_OWN_TABLES) expected.push_back(n);
  std::sort(expected.begin(), expected.end());
  std::vector<std::string> found;
  for (const auto& r : env.db->q("SELECT name FROM sqlite_master WHERE name LIKE 'search_index%' ORDER BY name"))
    found.push_back(r.text(0));
  EXPECT_EQ(found, expected);
}

// Wildcards split a term into runs, and each run of three or more characters gives its overlapping
// trigrams, joined by AND. Shorter runs drop out, so "a%bc_de" leaves an empty query. The query
// can be wider than the term: "bcd abc" holds both trigrams of "abcd" but not the term itself.
// Characters are counted, not bytes, and a quote is doubled inside the quoted string.
TEST(SearchIndex, QueryOfATerm) {
  struct Case {
    const char* term;
    const char* query;
  } cases[] = {
      {"ab", ""},
      {"a%bc_de", ""},
      {"abc", "\"abc\""},
      {"abcd", "\"abc\" AND \"bcd\""},
      {"ab%cde", "\"cde\""},
      {"\xC3\xBC\xC3\xBCx", "\"\xC3\xBC\xC3\xBCx\""},  // three characters in five bytes
      {"a\"b", "\"a\"\"b\""},
  };
  for (const auto& c : cases) EXPECT_EQ(search_index_query(c.term), c.query) << c.term;
}
