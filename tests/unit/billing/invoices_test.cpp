/*
 * Checks the life of an invoice: saving, numbering, deleting and duplicating it, and the payments
 * and write-offs booked against it. The tests call the billing functions on a temporary database
 * and then read the tables with plain SQL, so the stored rows are compared and not just the
 * returned values. Time comes from a clock the test controls, which settles the dates in the
 * invoice numbers and the 24-hour limit on deleting. The last two tests look across several
 * actions: one lets the clock pass midnight during the work, the other makes one write fail and
 * expects the whole action to be undone.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include "billing/invoices.h"
#include "billing/payments.h"
#include "billing_scene.h"
#include "core/error.h"
#include "support/audit_log.h"
#include "support/test_env.h"

using namespace kelvane;
using namespace kelvane::test;

namespace {

// One row of the table below, filled by position: first what is passed to create_invoice, then
// what must be stored. Fields of the same type sit side by side, so a changed order would compile
// and mix up the amounts.
struct SaveCase {
  // Becomes part of the test's name, so it must be unique and made of letters, digits and
  // underscores, as GoogleTest requires.
  const char* name;
  std::vector<std::string> tests;
  double discount, paid;
  const char* method;
  double subtotal, stored_discount, total, stored_paid;
  int payment_rows;
};

class SaveInvoice : public ::testing::TestWithParam<SaveCase> {};

}  // namespace

// The clock is set before saving because the invoice, payment and report rows are all compared
// with this one moment.
TEST_P(SaveInvoice, StoresTheAmountsAndRowsOfTheSave) {
  const auto& c = GetParam();
  TestEnv env;
  env.clock.set("2025-03-14T09:30:00");
  auto patient = make_patient(*env.db);
  auto saved = billing::create_invoice(*env.db, patient, tests_of(*env.db, c.tests), c.discount, c.paid, c.method);
  auto inv = env.db->one("SELECT * FROM invoices WHERE id = ?", {saved.id});
  EXPECT_EQ(inv->real("subtotal"), c.subtotal);
  EXPECT_EQ(inv->real("discount"), c.stored_discount);
  EXPECT_EQ(inv->real("total"), c.total);
  EXPECT_EQ(inv->real("paid"), c.stored_paid);
  EXPECT_EQ(inv->text("payment_method"), c.method);
  EXPECT_EQ(inv->text("invoice_date"), "2025-03-14");
  EXPECT_EQ(inv->text("created_at"), "2025-03-14T09:30:00");
  EXPECT_EQ(inv->text("created_by"), recorded_user(*env.db, "Administrator"));
  EXPECT_EQ(inv->text("notes"), "");
  EXPECT_EQ(inv->integer("is_duplicate"), 0);
  EXPECT_TRUE(inv->is_null("duplicate_of"));
  EXPECT_EQ(inv->text("portal_access_id"), saved.access_id);
  EXPECT_EQ(inv->text("portal_pin"), saved.pin);
  EXPECT_EQ(saved.pin.size(), 6u);

  auto pays = env.db->q("SELECT amount, payment_method, reference, notes, payment_date FROM payments");
  // A payment row is expected just where some money was kept: a paid amount that was cut to 0 or
  // was negative leaves the table empty. ASSERT stops here on a mismatch, before pays[0] is read.
  ASSERT_EQ(static_cast<int>(pays.size()), c.payment_rows);
  if (c.payment_rows) {
    EXPECT_EQ(pays[0].real("amount"), c.stored_paid);
    EXPECT_EQ(pays[0].text("payment_method"), c.method);
    EXPECT_EQ(pays[0].text("reference"), saved.invoice_no);
    EXPECT_EQ(pays[0].text("notes"), "Initial payment");
    EXPECT_EQ(pays[0].text("payment_date"), "2025-03-14");
  }
  // Each item is followed by its own report row.
  auto rows = env.db->q(
      "SELECT it.description, it.qty, it.rate, it.amount, r.status, r.is_duplicate, r.created_at "
      "FROM invoice_items it JOIN reports r ON r.invoice_item_id = it.id ORDER BY it.id");
  // The join loses an item without a report and repeats one that has two, so an equal count
  // together with the descriptions below ties one report to each item in the order billed.
  ASSERT_EQ(rows.size(), c.tests.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].text("description"), c.tests[i]);
    EXPECT_EQ(rows[i].integer("qty"), 1);
    EXPECT_EQ(rows[i].real("amount"), rows[i].real("rate"));
    EXPECT_EQ(rows[i].text("status"), "Test Pending");
    EXPECT_EQ(rows[i].integer("is_duplicate"), 0);
    EXPECT_EQ(rows[i].text("created_at"), "2025-03-14T09:30:00");
  }
  // Counts the reports on their own, which also catches a row whose item does not exist and which
  // the join above would hide.
  EXPECT_EQ(env.db->q("SELECT id FROM reports ORDER BY invoice_item_id").size(), c.tests.size());
  // Comparing the whole list also proves that the save was logged once.
  EXPECT_EQ(audit_details(*env.db, "INVOICE_CREATED"), std::vector<std::string>{saved.invoice_no});
}

// The amounts follow from clamping. In worked_example 5000 - 500 leaves 4500, so the 5000 handed
// over is stored as 4500. In discount_above_subtotal the discount is kept as entered, 6000, but
// the total stops at 0, which cuts the paid 3000 to 0 as well. Negative discounts and payments
// become 0. Credit with 700 paid still writes a payment row, and a test billed twice gives two
// items of 500 instead of one with a quantity of 2.
INSTANTIATE_TEST_SUITE_P(
    Cases, SaveInvoice,
    ::testing::Values(SaveCase{"worked_example",
                               {"X-Ray Chest PA View", "Ultrasound Abdomen"},
                               500,
                               5000,
                               "Cash",
                               5000,
                               500,
                               4500,
                               4500,
                               1},
                      SaveCase{"discount_above_subtotal",
                               {"X-Ray Chest PA View", "Ultrasound Abdomen"},
                               6000,
                               3000,
                               "Cash",
                               5000,
                               6000,
                               0,
                               0,
                               0},
                      SaveCase{"negative_discount", {"X-Ray Chest PA View"}, -200, 0, "Cash", 1500, 0, 1500, 0, 0},
                      SaveCase{"negative_paid", {"X-Ray Chest PA View"}, 0, -50, "Cash", 1500, 0, 1500, 0, 0},
                      SaveCase{"part_paid_by_credit", {"X-Ray Chest PA View"}, 0, 700, "Credit", 1500, 0, 1500, 700, 1},
                      SaveCase{"same_test_twice", {"Film Charges", "Film Charges"}, 0, 0, "Card", 1000, 0, 1000, 0, 0}),
    [](const auto& test_case) { return std::string(test_case.param.name); });

// A plain TEST, so it does not use the SaveInvoice fixture class despite the shared name. The
// parameterised tests run under Cases/SaveInvoice, which keeps the two suites apart.
TEST(SaveInvoice, RefusesAmountsThatAreNotNumbersAndEmptyLists) {
  TestEnv env;
  auto patient = make_patient(*env.db);
  auto tests = tests_of(*env.db, {"X-Ray Chest PA View"});
  struct Case {
    std::vector<billing::BilledTest> tests;
    double discount, paid;
    const char* title;
  } cases[] = {{tests, NaN, 0, "Invalid Amount"},
               {tests, 0, Inf, "Invalid Amount"},
               {tests, -Inf, 0, "Invalid Amount"},
               {{}, 0, 0, "Required"}};
  for (const auto& c : cases) {
    try {
      billing::create_invoice(*env.db, patient, c.tests, c.discount, c.paid, "Cash");
      // Reached when no exception was thrown, so a wrongly accepted amount is reported with its
      // values.
      ADD_FAILURE() << "accepted " << c.discount << " / " << c.paid;
    } catch (const Error& e) {
      EXPECT_EQ(e.title(), c.title);
    }
  }
  // The database is shared by the four cases, so an empty table here shows that none of them left
  // a row behind.
  EXPECT_EQ(count(*env.db, "invoices"), 0);
  EXPECT_EQ(count(*env.db, "audit"), 0);
}

// The date part comes from the clock, but the counter does not restart with a new day: it is the
// highest existing invoice id plus one.
TEST(InvoiceNumbers, RunAcrossDaysAndFollowTheHighestId) {
  TestEnv env;
  auto patient = make_patient(*env.db);
  auto tests = tests_of(*env.db, {"CD Charges"});
  auto save = [&] { return billing::create_invoice(*env.db, patient, tests, 0, 0, "Cash"); };
  env.clock.set("2025-03-14T09:00:00");
  EXPECT_EQ(save().invoice_no, "INV-20250314-00001");
  env.clock.set("2025-03-15T08:00:00");
  auto second = save();
  EXPECT_EQ(second.invoice_no, "INV-20250315-00002");
  auto third = save();
  EXPECT_EQ(third.invoice_no, "INV-20250315-00003");
  // The newest deleted the same day: its number is free again and no existing invoice shares it.
  billing::delete_invoice(*env.db, third.id);
  // Ids 1 and 2 remain, so the number ends in 00003 again. The row itself gets id 4, since ids are
  // not handed out twice, and from here on id and number differ.
  EXPECT_EQ(save().invoice_no, "INV-20250315-00003");
  // An older one deleted: the count follows the highest id, so nothing is reused.
  billing::delete_invoice(*env.db, second.id);
  // The highest id is now 4, so the next number is 00005 and 00004 is skipped. Counting the rows
  // instead would give 2 + 1 = 3, a number already in use.
  EXPECT_EQ(save().invoice_no, "INV-20250315-00005");
  EXPECT_EQ(env.db->one("SELECT COUNT(*) - COUNT(DISTINCT invoice_no) FROM invoices")->integer(0), 0);
}

// Deleting follows the same limit as editing: allowed up to one second before 24 hours, refused
// from exactly 24 hours on.
TEST(DeleteInvoice, TakesItsRowsAlongWithinTheFirstDayOnly) {
  struct Case {
    std::chrono::seconds age;
    bool deleted;
  } cases[] = {{std::chrono::hours(23), true},
               {std::chrono::hours(24) - std::chrono::seconds(1), true},
               {std::chrono::hours(24), false},
               {std::chrono::hours(72), false}};
  for (const auto& c : cases) {
    TestEnv env;
    env.clock.set("2026-03-14T10:00:00");
    auto id = make_invoice(*env.db, {.created_at = "2026-03-14T10:00:00", .paid = 500});
    env.db->execute(
        "INSERT INTO invoice_adjustments (invoice_id, adjustment_date, adjustment_type, amount, reason, created_at) "
        "VALUES (?, '2026-03-14', 'BAD_DEBT_WRITE_OFF', 100, 'x', '2026-03-14T10:00:00')",
        {id});
    // Made before the clock moves on, so that the deletion below has a second invoice with its own
    // report to leave alone.
    auto dup = billing::duplicate_invoice(*env.db, id);
    env.clock.advance(c.age);
    if (c.deleted) {
      billing::delete_invoice(*env.db, id);
      EXPECT_FALSE(env.db->one("SELECT 1 FROM invoices WHERE id = ?", {id}));
      EXPECT_EQ(env.db->one("SELECT COUNT(*) FROM invoice_items WHERE invoice_id = ?", {id})->integer(0), 0);
      EXPECT_EQ(env.db->one("SELECT COUNT(*) FROM payments WHERE invoice_id = ?", {id})->integer(0), 0);
      EXPECT_EQ(count(*env.db, "invoice_adjustments"), 0);
      EXPECT_EQ(count(*env.db, "reports"), 1);  // the duplicate's
      // The duplicate keeps the id of its deleted source, so duplicate_of may name an invoice that
      // no longer exists. Code following it has to expect no row.
      EXPECT_EQ(env.db->one("SELECT duplicate_of FROM invoices WHERE id = ?", {dup.id})->integer(0), id);
      EXPECT_EQ(audit_actions(*env.db).back(), "INVOICE_DELETED");
    } else {
      try {
        billing::delete_invoice(*env.db, id);
        ADD_FAILURE() << "deleted at " << c.age.count() << " s";
      } catch (const Error& e) {
        EXPECT_EQ(e.title(), "Record Locked");
        EXPECT_STREQ(e.what(), billing::DELETE_LOCKED_TEXT);
      }
      // A refused deletion keeps the reports of both invoices and the write-off.
      EXPECT_EQ(count(*env.db, "reports"), 2);
      EXPECT_EQ(count(*env.db, "invoice_adjustments"), 1);
    }
  }
}

// The age of the source does not matter for duplicating, and the copy is dated by the clock: its
// number carries 20260317 and, as the source has id 1, ends in 00002.
TEST(Duplicates, CopyItemsWithoutPaymentAndChainToTheirSource) {
  TestEnv env;
  env.clock.set("2026-03-17T11:00:00");  // the source is three days old
  auto src = make_invoice(*env.db, {.invoice_no = "INV-20260314-00001",
                                    .discount = 500,
                                    .paid = 4500,
                                    .items = {{"X-Ray Chest PA View", 1500}, {"Ultrasound Abdomen", 3500}}});
  auto dup = billing::duplicate_invoice(*env.db, src);
  EXPECT_EQ(dup.invoice_no, "INV-20260317-00002");
  auto d = env.db->one("SELECT * FROM invoices WHERE id = ?", {dup.id});
  EXPECT_EQ(d->real("subtotal"), 5000);
  EXPECT_EQ(d->real("discount"), 500);
  EXPECT_EQ(d->real("total"), 4500);
  // Items, prices and discount are copied but the 4500 paid is not, so the copy starts with the
  // full 4500 open.
  EXPECT_EQ(d->real("paid"), 0);
  EXPECT_EQ(d->text("invoice_date"), "2026-03-17");
  EXPECT_EQ(d->text("created_at"), "2026-03-17T11:00:00");
  EXPECT_EQ(d->text("notes"), "Duplicate of INV-20260314-00001");
  EXPECT_EQ(d->integer("is_duplicate"), 1);
  EXPECT_EQ(d->integer("duplicate_of"), src);
  // The copy gets its own portal id, so the two invoices cannot be confused there.
  EXPECT_NE(d->text("portal_access_id"), text_of(*env.db, "SELECT portal_access_id FROM invoices WHERE id = ?", {src}));
  EXPECT_EQ(billing::payment_status(d->real("total"), d->real("paid"), 0), "Unpaid");
  EXPECT_EQ(env.db->one("SELECT COUNT(*) FROM payments WHERE invoice_id = ?", {dup.id})->integer(0), 0);
  auto items = env.db->q(
      "SELECT it.description, it.rate, r.status, r.is_duplicate, r.duplicate_of, r.pdf_path FROM invoice_items it "
      "JOIN reports r ON r.invoice_item_id = it.id WHERE it.invoice_id = ? ORDER BY it.id",
      {dup.id});
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].text("description"), "X-Ray Chest PA View");
  EXPECT_EQ(items[1].real("rate"), 3500);
  // The copied items start with new, pending reports. They are flagged as duplicates, yet their
  // duplicate_of stays null: the link to the source is kept on the invoice row.
  for (const auto& r : items) {
    EXPECT_EQ(r.text("status"), "Test Pending");
    EXPECT_EQ(r.integer("is_duplicate"), 1);
    EXPECT_TRUE(r.is_null("duplicate_of"));
    EXPECT_EQ(r.text("pdf_path"), "");
  }
  EXPECT_EQ(first_audit_details(*env.db, "INVOICE_DUPLICATED"), "INV-20260314-00001 -> INV-20260317-00002");
  // The source is untouched.
  EXPECT_EQ(real_of(*env.db, "SELECT paid FROM invoices WHERE id = ?", {src}), 4500);

  // A duplicate of the duplicate names the duplicate; it is fresh, so it may be deleted today.
  auto dup2 = billing::duplicate_invoice(*env.db, dup.id);
  // The link and the note name the direct source, not the first invoice of the chain.
  EXPECT_EQ(env.db->one("SELECT duplicate_of FROM invoices WHERE id = ?", {dup2.id})->integer(0), dup.id);
  EXPECT_EQ(text_of(*env.db, "SELECT notes FROM invoices WHERE id = ?", {dup2.id}), "Duplicate of INV-20260317-00002");
  // The age limit looks at the copy's own created_at, which is the current clock time, and not at
  // the three-day-old invoice it descends from.
  billing::delete_invoice(*env.db, dup2.id);
  EXPECT_EQ(count(*env.db, "invoices"), 2);
}

namespace {

// A wall clock that moves on by a second every time it is read.
class TickingClock final : public Clock {
 public:
  // FixedClock is used here just to turn the start text into a LocalTime.
  explicit TickingClock(std::string_view start) : t_(FixedClock(start).now()) {}
  // Returns the time before the step, so the first read gives the start itself. From 23:59:59 the
  // second read is already 00:00:00 of the next day.
  LocalTime now() const override { return t_++; }

 private:
  // Mutable because now() is const in the Clock interface but has to advance the time.
  mutable LocalTime t_;
};

}  // namespace

// An action that read the clock once for the number and again for the row could put two days into
// one invoice. The queries below compare the dates within the rows of one action to show that it
// used a single moment.
TEST(OneMomentPerAction, RowsWrittenAcrossMidnightKeepOneDay) {
  SKIP_ON_SERVER("the desk's own clock ticks here; a server's moment is its transaction's start");
  TestEnv env;
  auto source = make_invoice(*env.db, {.paid = 0, .items = {{"Mammography", 5000}}});
  // Closes the first connection before the same file is opened again with the ticking clock. The
  // source invoice was made earlier so that its setup does not use up ticks.
  env.db.reset();
  TickingClock clock("2026-03-14T23:59:59");
  Database db(env.paths.db_path, clock, env.secrets, env.paths.backups_dir);
  auto patient = db.one("SELECT patient_id FROM invoices")->integer(0);
  // The 100 paid is needed for a payment row, which one of the queries below reads.
  auto saved = billing::create_invoice(db, patient, tests_of(db, {"CD Charges"}), 0, 100, "Cash");
  auto dup = billing::duplicate_invoice(db, source);
  // The write-off leaves 5000 - 1000 = 4000 due. Receiving 4500 is 500 more than that, which
  // brings back part of the bad debt and so writes the BAD_DEBT_REVERSAL row that the last query
  // joins to the payment.
  billing::write_off_bad_debt(db, source, 1000, "x");
  billing::receive_payment(db, source, 4500, "Cash");
  // Each query yields three texts that must be equal; where there are two values to compare, the
  // first is repeated. SQL counts from 1, so substr(invoice_no, 5, 8) takes 20260314 out of
  // INV-20260314-00001. The reports query compares full timestamps, so there even one second of
  // difference fails.
  struct Case {
    const char* sql;
    Params params;
  } cases[] = {
      {"SELECT substr(invoice_no, 5, 8), replace(invoice_date, '-', ''), replace(substr(created_at, 1, 10), '-', '') "
       "FROM invoices WHERE id = ?",
       {saved.id}},
      {"SELECT substr(invoice_no, 5, 8), replace(invoice_date, '-', ''), replace(substr(created_at, 1, 10), '-', '') "
       "FROM invoices WHERE id = ?",
       {dup.id}},
      {"SELECT payment_date, substr(created_at, 1, 10), payment_date FROM payments WHERE invoice_id = ?", {saved.id}},
      {"SELECT r.created_at, r.updated_at, i.created_at FROM reports r JOIN invoice_items it "
       "ON it.id = r.invoice_item_id JOIN invoices i ON i.id = it.invoice_id WHERE i.id = ?",
       {saved.id}},
      {"SELECT adjustment_date, substr(created_at, 1, 10), adjustment_date FROM invoice_adjustments "
       "WHERE invoice_id = ? AND adjustment_type = 'BAD_DEBT_WRITE_OFF'",
       {source}},
      {"SELECT p.payment_date, substr(p.created_at, 1, 10), a.adjustment_date FROM payments p, invoice_adjustments a "
       "WHERE p.invoice_id = ? AND a.invoice_id = p.invoice_id AND a.adjustment_type = 'BAD_DEBT_REVERSAL'",
       {source}},
  };
  for (const auto& c : cases) {
    auto r = db.one(c.sql, c.params);
    // Stops before an empty result is read, and also shows that the expected row was written at
    // all.
    ASSERT_TRUE(r) << c.sql;
    EXPECT_EQ(r->text(0), r->text(1)) << c.sql;
    EXPECT_EQ(r->text(0), r->text(2)) << c.sql;
  }
}

// Each action writes several rows. The trigger makes one of these writes fail, and what was
// written before it must disappear too.
TEST(WholeOrNothing, AnActionWhoseLastRowFailsLeavesTheDataAsItWas) {
  struct Case {
    const char* name;
    const char* refuse;  // a trigger body's target: the statement that fails
    // Some actions create a patient first. The patients table is not part of the snapshot below,
    // so that row does not affect the comparison.
    std::function<void(Database&, std::int64_t source)> act;
  } cases[] = {
      {"save, its last report row refused", "INSERT ON reports",
       [](Database& db, std::int64_t) {
         billing::create_invoice(db, make_patient(db), tests_of(db, {"CD Charges", "Film Charges"}), 0, 100, "Cash");
       }},
      {"save, its audit row refused", "INSERT ON audit",
       [](Database& db, std::int64_t) {
         billing::create_invoice(db, make_patient(db), tests_of(db, {"CD Charges"}), 0, 100, "Cash");
       }},
      {"duplicate, its report rows refused", "INSERT ON reports",
       [](Database& db, std::int64_t source) { billing::duplicate_invoice(db, source); }},
      {"payment with a recovery, its payment row refused", "INSERT ON payments",
       [](Database& db, std::int64_t source) { billing::receive_payment(db, source, 5000, "Cash"); }},
      {"write-off, its audit row refused", "INSERT ON audit",
       [](Database& db, std::int64_t source) { billing::write_off_bad_debt(db, source, 100, "x"); }},
      {"delete, its audit row refused", "INSERT ON audit",
       [](Database& db, std::int64_t source) { billing::delete_invoice(db, source); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestEnv env;
    auto source = make_invoice(*env.db, {.paid = 0, .items = {{"Mammography", 5000}}});
    // Gives the payment case something to recover: 4000 is due, so receiving 5000 has to reverse
    // the 1000 as well. It must run before the refusal is installed, or this setup would fail
    // itself.
    billing::write_off_bad_debt(*env.db, source, 1000, "x");
    // Row counts reveal inserts and deletions, but a payment also updates the existing invoice,
    // which no count shows. The paid amounts are added for that reason.
    auto snapshot = [&] {
      std::string s;
      for (const char* t : {"invoices", "invoice_items", "reports", "payments", "invoice_adjustments", "audit"})
        s += std::string(t) + "=" + std::to_string(count(*env.db, t)) + " ";
      return s +
             "paid=" + env.db->one("SELECT " + test::joined(*env.db, "CAST(paid AS TEXT)") + " FROM invoices")->text(0);
    };
    auto before = snapshot();
    // Installed after the first snapshot, so that the state compared is the one just before the
    // action.
    test::refuse_writes(*env.db, "refuse", c.refuse, "disk full");
    EXPECT_ANY_THROW(c.act(*env.db, source));
    EXPECT_EQ(snapshot(), before);
    // A transaction left open would swallow the next action's writes on this connection, so the
    // failure must also have ended it.
    EXPECT_FALSE(env.db->in_transaction());
  }
}
