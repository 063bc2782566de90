/*
 * Takes one invoice through its whole life in the real window, so each step depends on the state
 * the steps before it left behind. Input goes in through the widgets, and the answers to prompts
 * are queued on the prompter before the click that raises them. Results are checked twice, in the
 * list's cells or message boxes and by SQL on the desk's database.
 */
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include "app/register/add_patient_dialog.h"
#include "app/register/patient_picker.h"
#include "app/widgets/record_table.h"
#include "billing_gui.h"
#include "support/fixtures.h"

using namespace kelvane;
using namespace kelvane::test;

// One patient's visit at the front desk, from registration to a recovered bad debt.
TEST(Visit, RegisterBillPrintPayWriteOffRecover) {
  GuiHarness h;
  h.app().navigate("New Invoice", [&] { h.app().new_invoice(); });
  EXPECT_TRUE(h.button("Add Patient"));  // an empty register offers only the patient dialog
  h.click("Add Patient");
  auto* d = h.app().findChild<app::AddPatientDialog*>();
  ASSERT_TRUE(d);
  d->name_edit()->setText("Ayesha Khan");
  d->save();
  h.settle();

  // The form is opened anew now that the register holds a patient, and the box must show that
  // patient without the test choosing one.
  h.app().navigate("New Invoice", [&] { h.app().new_invoice(); });
  auto* f = invoice_form(h);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->patient_box()->currentText(), QString::fromUtf8("MR-000001 \u2014 Ayesha Khan"));
  // The two tests go in by different routes, Return in the field and then the button. Together
  // they make 1,500 + 3,500 = 5,000.
  type_test(f, "x-ray");
  QTest::keyClick(f->test_field()->lineEdit(), Qt::Key_Return);
  type_test(f, "ultra");
  h.click("Add Selected Test");
  ASSERT_EQ(f->items()->row_count(), 2);
  EXPECT_EQ(f->items()->cell(1, "rate"), "3,500");
  EXPECT_EQ(f->total_label()->text(), "Total: Rs. 5,000");
  set_field(f->discount_edit(), "500");
  EXPECT_EQ(f->total_label()->text(), "Total: Rs. 4,500");
  // 5,000 less the 500 discount is 4,500, so paying 1,000 now leaves 3,500 owed and the status
  // "Partial".
  set_field(f->paid_edit(), "1000");
  h.click("Save & Generate Invoice");

  auto inv = h.db().one("SELECT id, invoice_no, portal_access_id, portal_pin, total, paid FROM invoices");
  ASSERT_TRUE(inv);
  std::string no = inv->text("invoice_no");
  EXPECT_EQ(no, "INV-20260314-00001");
  EXPECT_EQ(inv->real("total"), 4500);
  EXPECT_EQ(inv->real("paid"), 1000);
  ASSERT_EQ(h.prompter.boxes().size(), 1u);
  EXPECT_EQ(h.prompter.boxes()[0].title, "Invoice Saved");
  EXPECT_EQ(h.prompter.boxes()[0].text,
            QString::fromStdString("Invoice " + no + " has been saved.\nPatient Access ID: " +
                                   inv->text("portal_access_id") + "\nPIN: " + inv->text("portal_pin")));
  EXPECT_TRUE(invoice_pdf_exists(h, no));
  EXPECT_TRUE(h.desktop.opened_files.empty());  // the PDF is not opened after a save
  EXPECT_EQ(h.app().screen_title(), "Invoices & Payments");

  auto* t = h.table("invoicesTable");
  ASSERT_TRUE(t);
  ASSERT_EQ(t->row_count(), 1);
  EXPECT_EQ(t->cell(0, "tests"), "X-Ray Chest PA View, Ultrasound Abdomen");
  EXPECT_EQ(t->cell(0, "status"), "Partial");

  // The receipt through the print window.
  h.prompter.forget();
  select_first(t);
  h.press_ctrl_p();
  auto* pw = print_window("Invoice / Receipt");
  ASSERT_TRUE(pw);
  h.click("Print Now", pw);
  ASSERT_EQ(h.spooler.jobs.size(), 1u);
  EXPECT_TRUE(h.spooler.jobs[0].ended);
  EXPECT_FALSE(h.spooler.jobs[0].pages.empty());
  EXPECT_FALSE(print_window("Invoice / Receipt"));
  EXPECT_TRUE(h.prompter.boxes().empty());
  h.prompter.forget();

  // A later payment by card.
  h.prompter.number(1000);
  h.prompter.text("Card");
  select_first(t);
  h.click("Receive Payment");
  EXPECT_EQ(h.db().one("SELECT paid FROM invoices")->real(0), 2000);
  EXPECT_EQ(h.db().one("SELECT payment_method FROM payments WHERE notes = 'Balance payment'")->text(0), "Card");

  // The rest is written off.
  t = h.table("invoicesTable");
  // The table is looked up again after the payment instead of reusing the earlier pointer. The
  // amount queued next is the whole balance: 4,500 - 2,000 paid = 2,500.
  select_first(t);
  h.prompter.number(2500);
  h.prompter.text("Patient moved away");
  h.prompter.yes();
  h.click("Write Off Bad Debt");
  t = h.table("invoicesTable");
  EXPECT_EQ(t->cell(0, "status"), "Bad Debt");
  EXPECT_EQ(t->cell(0, "written"), "2,500");
  EXPECT_EQ(t->cell(0, "balance"), "0");

  // The patient pays after all: the payment prompt says what may be recovered.
  h.prompter.forget();
  select_first(t);
  h.prompter.number(500);
  h.prompter.text(std::nullopt);  // a cancelled method still records the payment, as cash
  h.click("Receive Payment");
  ASSERT_FALSE(h.prompter.shown.empty());
  // Nothing is receivable any more, so the maximum is made up of the written-off 2,500 alone.
  EXPECT_EQ(h.prompter.shown[0].text,
            "Current receivable: Rs. 0\nBad debt written off: Rs. 2,500\nMaximum payment: Rs. 2,500");
  // A recovery is stored as a negative adjustment beside the write-off: 2,500 - 500 leaves 2,000
  // written off, while paid rises from 2,000 to 2,500. The two still add up to 4,500, and the
  // status stays "Bad Debt" because part remains written off.
  EXPECT_EQ(h.db().one("SELECT amount FROM invoice_adjustments WHERE adjustment_type = 'BAD_DEBT_REVERSAL'")->real(0),
            -500);
  // The newest row is the recovery; the card payment came before it.
  EXPECT_EQ(h.db().one("SELECT payment_method FROM payments ORDER BY id DESC LIMIT 1")->text(0), "Cash");
  t = h.table("invoicesTable");
  EXPECT_EQ(t->cell(0, "paid"), "2,500");
  EXPECT_EQ(t->cell(0, "written"), "2,000");
  EXPECT_EQ(t->cell(0, "status"), "Bad Debt");
  EXPECT_TRUE(h.prompter.unexpected.empty());
  EXPECT_EQ(h.prompter.boxes().size(), 0u);
}
