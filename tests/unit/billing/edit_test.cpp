/*
 * Checks the editing of a billed invoice: which edits are refused, what an accepted edit writes,
 * and that a refused or failing one leaves the stored rows as they were. A fresh EditScene
 * supplies a database holding one invoice of known amounts, and its edit() builds a form matching
 * the stored lines, which a test then alters and passes to save_invoice_edit. Where a refusal must
 * leave the data alone, the test takes snapshot() first and compares it afterwards. The age limit
 * is tested by moving the scene's clock, not by changing the invoice.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "billing/invoice_edit.h"
#include "billing/invoices.h"
#include "billing_scene.h"
#include "core/error.h"
#include "support/audit_log.h"
#include "support/test_env.h"

using namespace kelvane;
using namespace kelvane::test;

namespace {

// Total 5,000 with 2,000 paid by cash at billing.
struct EditScene {
  TestEnv env;
  std::int64_t id, patient;
  EditScene() {
    patient = make_patient(*env.db, "First");
    // Tests that do not set the clock run at TestEnv's own start time. That time has to fall
    // within 24 hours of this created_at, or their edits would be refused as locked.
    id = make_invoice(*env.db, {.patient_id = patient,
                                .invoice_no = "INV-7",
                                .created_at = "2026-03-14T10:00:00",
                                .paid = 2000,
                                .items = {{"X-Ray Chest PA View", 1500}, {"Ultrasound Abdomen", 3500}}});
    // The notes text is how a later query tells this payment from a second one on the same
    // invoice, so the two spellings must agree.
    env.db->execute("UPDATE payments SET notes = 'Initial payment' WHERE invoice_id = ?", {id});
  }
  // The lines are read from the database at the time of the call, so stored rows that a test wants
  // in the form must be changed before it. An empty discount stands for input that is not a
  // number.
  billing::InvoiceEdit edit(std::optional<double> discount) {
    billing::InvoiceEdit e;
    e.patient_id = patient;
    e.discount = discount;
    e.payment_method = "Cash";
    e.lines = billing::load_edit_lines(*env.db, id);
    return e;
  }
  // Folds the columns an edit may change in four tables into one string, so a single comparison
  // covers them. COALESCE is needed because in SQL joining text to NULL gives NULL, which would
  // blank out the other columns of that invoice.
  std::string snapshot() {
    std::string s;
    const Database& db = *env.db;
    for (const std::string& sql :
         {"SELECT " +
              test::joined(db,
                           "patient_id || '/' || subtotal || '/' || discount || '/' || total || '/' || payment_method "
                           "|| '/' || COALESCE(notes, '')") +
              " FROM invoices",
          "SELECT " + test::joined(db, "id || ':' || description || ':' || rate") + " FROM invoice_items",
          "SELECT " + test::joined(db, "invoice_item_id || ':' || status") + " FROM reports",
          "SELECT " + test::joined(db, "amount || ':' || payment_method") + " FROM payments"})
      s += env.db->one(sql)->text(0) + "|";
    return s;
  }
};

}  // namespace

// The floor is the 2,000 already received: a discount of 3000 leaves 5000 - 3000 = 2000 and
// passes, while 3001 leaves 1999 and is refused.
TEST(EditInvoice, ValidationsRefuseWithoutWriting) {
  struct Case {
    const char* name;
    std::optional<double> discount;
    bool empty_list;
    const char* title;  // nullptr: accepted
    const char* text;
  } cases[] = {
      {"at_boundary", 3000, false, nullptr, ""},
      {"below_received", 3001, false, "Invalid Total",
       "The updated total cannot be less than the received and adjusted amount (Rs. 2,000)."},
      {"not_a_number", std::nullopt, false, "Invalid Discount", "Enter a valid discount amount."},
      {"infinite", Inf, false, "Invalid Discount", "Enter a valid discount amount."},
      {"empty", 0, true, "Required", "An invoice must contain at least one test or service."},
      {"negative_is_zero", -100, false, nullptr, ""},
  };
  for (const auto& c : cases) {
    // A new scene per case keeps an accepted edit from changing the amounts the next case starts
    // from.
    EditScene s;
    auto before = s.snapshot();
    auto e = s.edit(c.discount);
    if (c.empty_list) e.lines.clear();
    if (!c.title) {
      billing::save_invoice_edit(*s.env.db, s.id, e);
      // Mirrors the rule for negative discounts: -100 is stored as 0, so the total stays 5000.
      double d = c.discount && *c.discount > 0 ? *c.discount : 0;
      EXPECT_EQ(real_of(*s.env.db, "SELECT total FROM invoices"), 5000 - d) << c.name;
      EXPECT_EQ(real_of(*s.env.db, "SELECT discount FROM invoices"), d) << c.name;
      continue;
    }
    try {
      billing::save_invoice_edit(*s.env.db, s.id, e);
      ADD_FAILURE() << c.name;
    } catch (const Error& err) {
      EXPECT_EQ(err.title(), c.title) << c.name;
      EXPECT_STREQ(err.what(), c.text) << c.name;
    }
    EXPECT_EQ(s.snapshot(), before) << c.name;
    // The refused edit must not leave an audit row either. The count can be compared with zero
    // because building the scene writes none.
    EXPECT_EQ(count(*s.env.db, "audit"), 0) << c.name;
  }
}

// The write-off of 1000 adds to the 2000 received, so the total may not fall below 3000. A
// discount of 2001 gives 2999 and throws, 2000 gives exactly 3000 and is saved.
TEST(EditInvoice, WrittenOffAmountsRaiseTheFloor) {
  EditScene s;
  s.env.db->execute(
      "INSERT INTO invoice_adjustments (invoice_id, adjustment_date, adjustment_type, amount, reason, created_at) "
      "VALUES (?, '2026-03-14', 'BAD_DEBT_WRITE_OFF', 1000, '', '2026-03-14T10:00:00')",
      {s.id});
  EXPECT_THROW(billing::save_invoice_edit(*s.env.db, s.id, s.edit(2001)), Error);
  EXPECT_NO_THROW(billing::save_invoice_edit(*s.env.db, s.id, s.edit(2000)));
}

TEST(EditInvoice, AppliesItemsPatientMethodAndNotes) {
  EditScene s;
  auto second = make_patient(*s.env.db, "Second");
  s.env.db->execute(
      "INSERT INTO payments (invoice_id, payment_date, amount, payment_method, reference, notes, created_at) "
      "VALUES (?, '2026-03-14', 500, 'Cash', 'INV-7', 'Balance payment', '2026-03-14T10:30:00')",
      {s.id});
  // Two hours after billing is still inside the window, and differs from the invoice's 10:00, so
  // the checks below can tell a newly written time from a kept one.
  s.env.clock.set("2026-03-14T12:00:00");
  auto e = s.edit(0);
  // Must be read before the erase, after which index 0 is the ultrasound.
  auto first_item = *e.lines[0].item_id;
  e.lines.erase(e.lines.begin());  // the X-ray goes, with its report
  e.lines[0].rate = 4000;          // the ultrasound is repriced
  // The new line gets no item_id, unlike the loaded ones, which carry the id of their stored item.
  billing::EditLine added;
  added.service_id = s.env.db->one("SELECT id FROM services WHERE name = 'CD Charges'")->integer(0);
  added.description = "CD Charges";
  added.rate = 300;
  e.lines.push_back(added);
  e.patient_id = second;
  e.payment_method = "Card";
  e.notes = "  corrected  ";
  billing::save_invoice_edit(*s.env.db, s.id, e);

  auto inv = s.env.db->one("SELECT * FROM invoices WHERE id = ?", {s.id});
  EXPECT_EQ(inv->integer("patient_id"), second);
  // 4000 for the repriced ultrasound plus 300 for the CD. The removed X-ray no longer counts.
  EXPECT_EQ(inv->real("subtotal"), 4300);
  EXPECT_EQ(inv->real("total"), 4300);
  // The 500 inserted directly into payments did not touch this column, and the edit does not
  // recompute it from the payment rows.
  EXPECT_EQ(inv->real("paid"), 2000);
  EXPECT_EQ(inv->text("payment_method"), "Card");
  EXPECT_EQ(inv->text("notes"), "corrected");
  EXPECT_EQ(inv->text("created_at"), "2026-03-14T10:00:00");
  EXPECT_EQ(inv->text("invoice_no"), "INV-7");
  EXPECT_FALSE(s.env.db->one("SELECT 1 FROM reports WHERE invoice_item_id = ?", {first_item}));
  auto items = s.env.db->q(
      "SELECT it.description, it.rate, it.amount, r.status, r.created_at FROM invoice_items it "
      "JOIN reports r ON r.invoice_item_id = it.id ORDER BY it.id");
  // The join drops items without a report, so two rows mean that both the kept and the added item
  // have one. Ordering by id puts the kept item first.
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].real("amount"), 4000);
  EXPECT_EQ(items[1].text("description"), "CD Charges");
  EXPECT_EQ(items[1].text("status"), "Test Pending");
  EXPECT_EQ(items[1].text("created_at"), "2026-03-14T12:00:00");
  // A changed method is carried over to the payment taken at billing, while a later payment keeps
  // the method it was received with.
  EXPECT_EQ(text_of(*s.env.db, "SELECT payment_method FROM payments WHERE notes = 'Initial payment'"), "Card");
  EXPECT_EQ(text_of(*s.env.db, "SELECT payment_method FROM payments WHERE notes = 'Balance payment'"), "Cash");
  EXPECT_EQ(first_audit_details(*s.env.db, "INVOICE_EDITED"), "INV-7 edited within 24 hours");
}

TEST(EditInvoice, AFailingStatementUndoesTheWholeEdit) {
  EditScene s;
  auto before = s.snapshot();
  // The very last statement of the edit fails; everything before it must be undone.
  test::refuse_writes(*s.env.db, "refuse_method", "UPDATE OF payment_method ON payments", "refused");
  // The edit has to be valid to reach its writes: 3500 + 10 - 100 = 3410, above the 2000 received.
  // The switch to Card matters too, since it causes the payments update that the refusal is set
  // on.
  auto e = s.edit(100);
  e.lines.erase(e.lines.begin());
  billing::EditLine added;
  added.description = "Extra";
  added.rate = 10;
  e.lines.push_back(added);
  e.payment_method = "Card";
  EXPECT_THROW(billing::save_invoice_edit(*s.env.db, s.id, e), Error);
  EXPECT_EQ(s.snapshot(), before);
  EXPECT_FALSE(s.env.db->in_transaction());
  EXPECT_EQ(count(*s.env.db, "audit"), 0);
}

// The window is half open: one second short of 24 hours may still be edited, exactly 24 hours may
// not.
TEST(EditInvoice, OpensOnlyInTheFirstDay) {
  struct Case {
    std::chrono::seconds age;
    bool open;
  } cases[] = {{std::chrono::hours(23), true},
               {std::chrono::hours(24) - std::chrono::seconds(1), true},
               {std::chrono::hours(24), false}};
  for (const auto& c : cases) {
    EditScene s;
    s.env.clock.set("2026-03-14T10:00:00");
    s.env.clock.advance(c.age);
    if (c.open) {
      EXPECT_NO_THROW(billing::check_editable(*s.env.db, s.id));
    } else {
      try {
        billing::check_editable(*s.env.db, s.id);
        ADD_FAILURE();
      } catch (const Error& e) {
        EXPECT_EQ(e.title(), "Record Locked");
        EXPECT_STREQ(e.what(), billing::EDIT_LOCKED_TEXT);
      }
    }
  }
  // An id with no invoice behind it throws as well, rather than counting as editable.
  EditScene s;
  EXPECT_THROW(billing::check_editable(*s.env.db, s.id + 100), Error);
}

// The window is decided when the edit is written, not when its form opened.
TEST(EditInvoice, AFormOpenedInTheFirstDayAndSavedAfterItIsRefused) {
  EditScene s;
  s.env.clock.set("2026-03-14T20:00:00");
  ASSERT_NO_THROW(billing::check_editable(*s.env.db, s.id));
  auto e = s.edit(100);
  auto before = s.snapshot();
  // Exactly 24 hours after created_at. The form itself is valid, with a total of 4900, so age is
  // the reason for the refusal.
  s.env.clock.set("2026-03-15T10:00:00");
  EXPECT_EQ(error_title([&] { billing::save_invoice_edit(*s.env.db, s.id, e); }), "Record Locked");
  EXPECT_EQ(s.snapshot(), before);
}

TEST(EditInvoice, KnowsWhichLinesHaveAReport) {
  EditScene s;
  // The lowest report id belongs to the first item, so just the first loaded line should show a
  // PDF.
  s.env.db->execute("UPDATE reports SET pdf_path = 'reports/a.pdf' WHERE id = (SELECT MIN(id) FROM reports)");
  auto lines = billing::load_edit_lines(*s.env.db, s.id);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(lines[0].has_report_pdf);
  EXPECT_FALSE(lines[1].has_report_pdf);
  // For the running total a missing discount counts as 0, although saving such a form is refused.
  // A discount above the subtotal gives 0, not 5000 - 6000 = -1000.
  EXPECT_EQ(billing::edited_total(lines, std::nullopt), 5000);
  EXPECT_EQ(billing::edited_total(lines, 6000), 0);
}
