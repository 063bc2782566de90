/*
 * Drives the Add Patient dialog and the patients list through a GUI harness, then checks the
 * outcome in the database as well as on screen. Each test builds its own harness, and the dialog
 * tests open the dialog through one shared helper. They follow a save from typed fields to the
 * patient row, its audit entry and the refreshed list, and cover the ways a save can be refused.
 * The balance test skips the dialog and writes invoices and adjustments straight to the database,
 * so these must be in place before the list is shown.
 */
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLineEdit>
#include <QTest>

#include "app/register/add_patient_dialog.h"
#include "app/register/register_screens.h"
#include "register/patients.h"
#include "support/audit_log.h"
#include "support/fixtures.h"
#include "support/gui_harness.h"
#include "support/ledger_fixtures.h"

using namespace kelvane;
using kelvane::test::GuiHarness;

namespace {

// Opens the dialog over whatever screen is showing and lets events settle before looking it up
// among the window's children. The result is null when no dialog is found, so callers assert on it
// first.
app::AddPatientDialog* open_dialog(GuiHarness& h) {
  h.app().register_screens().add_patient();
  h.settle();
  return h.app().findChild<app::AddPatientDialog*>();
}

}  // namespace

TEST(PatientsScreen, AddWithEnterSavesOnceAndListsFirst) {
  GuiHarness h;
  h.app().navigate("Patients", [&] { h.app().show_patients(); });
  auto* d = open_dialog(h);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->windowTitle(), "Add Patient");
  EXPECT_EQ(d->size(), QSize(500, 560));
  QTest::keyClicks(d->name_edit(), "  Ayesha Khan  ");
  QTest::keyClicks(d->field("Age"), " 34 ");
  QTest::keyClicks(d->field("Phone"), "03001234567");
  QTest::keyClick(d->name_edit(), Qt::Key_Return);
  QTest::keyClick(d, Qt::Key_Return);  // a second Enter on the closing dialog must not save again
  h.settle();
  EXPECT_EQ(test::count(h.db(), "patients"), 1);
  auto row = h.db().one("SELECT mr_no, name, age, gender, email FROM patients");
  EXPECT_EQ(row->text("mr_no"), "MR-000001");
  EXPECT_EQ(row->text("name"), "Ayesha Khan");
  // Only the name is trimmed on saving; the age keeps the spaces it was typed with.
  EXPECT_EQ(row->text("age"), " 34 ");
  EXPECT_EQ(row->text("gender"), "");
  // A field left blank is stored as an empty string, not as NULL.
  EXPECT_FALSE(row->is_null("email"));
  EXPECT_EQ(test::audit_details(h.db(), "PATIENT_CREATED"), std::vector<std::string>{"MR-000001"});

  // A second patient: MR-000002, listed first.
  d = open_dialog(h);
  ASSERT_TRUE(d);
  d->name_edit()->setText("Bilal");
  // Index 0 is already "Male"; a gender left untouched was saved as an empty string above.
  d->gender()->setCurrentIndex(0);
  d->save();
  h.settle();
  EXPECT_EQ(h.app().screen_title(), "Patients");
  auto* t = h.table("patientsTable");
  ASSERT_TRUE(t);
  ASSERT_EQ(t->row_count(), 2);
  EXPECT_EQ(t->cell(0, "mr"), "MR-000002");
  EXPECT_EQ(t->cell(0, "gender"), "Male");
  EXPECT_EQ(t->cell(1, "balance"), "Rs. 0");
}

TEST(PatientsScreen, BlankNameIsRequiredAndEscapeDiscards) {
  GuiHarness h;
  auto* d = open_dialog(h);
  ASSERT_TRUE(d);
  d->name_edit()->setText("    ");
  d->field("Phone")->setText("0300");
  QTest::keyClick(d->name_edit(), Qt::Key_Return);
  h.settle();
  ASSERT_EQ(h.prompter.boxes().size(), 1u);
  EXPECT_EQ(h.prompter.boxes()[0].kind, "warning");
  EXPECT_EQ(h.prompter.boxes()[0].title, "Required");
  EXPECT_EQ(h.prompter.boxes()[0].text, "Patient name is required.");
  // A refused save leaves the dialog open with the other entries intact, so nothing has to be
  // typed again.
  EXPECT_TRUE(d->isVisible());
  EXPECT_EQ(d->field("Phone")->text(), "0300");

  QTest::keyClick(d, Qt::Key_Escape);
  h.settle();
  EXPECT_FALSE(h.app().findChild<app::AddPatientDialog*>());
  EXPECT_EQ(test::count(h.db(), "patients"), 0);
  EXPECT_EQ(h.app().screen_title(), "Dashboard");  // the screen below is unchanged
}

TEST(PatientsScreen, BalanceFloorsEachInvoiceBeforeSumming) {
  GuiHarness h;
  auto pid = test::make_patient(h.db(), "Imported");
  test::make_invoice(h.db(), {.patient_id = pid, .paid = 500, .items = {{"A", 1500}}});   // owes 1,000
  test::make_invoice(h.db(), {.patient_id = pid, .paid = 2000, .items = {{"B", 1500}}});  // overpaid: counts 0
  // Written off in two parts: owes 1,500 - 400 - 200 = 900.
  auto written = test::make_invoice(h.db(), {.patient_id = pid, .items = {{"C", 1500}}});
  test::add_adjustment(h.db(), written, "2026-03-14", 400);
  test::add_adjustment(h.db(), written, "2026-03-14", 200);
  auto other = test::make_patient(h.db(), "Someone Else");
  test::add_adjustment(h.db(), test::make_invoice(h.db(), {.patient_id = other, .items = {{"D", 100}}}), "2026-03-14",
                       100);
  // Paid to the last paisa, but 0.1 + 0.2 leaves binary noise above 0.3: it owes nothing, as in
  // the invoice list.
  auto paid_up = test::make_patient(h.db(), "Paid Up");
  test::make_invoice(h.db(), {.patient_id = paid_up, .total = 0.1 + 0.2, .paid = 0.3, .items = {{"E", 0.3}}});
  h.app().show_patients();
  // The newest patient comes first, so "Imported" is in row 2: 1,000 + 0 + 900 = 1,900. Summing
  // before flooring would let the 500 overpaid reduce this to 1,400.
  EXPECT_EQ(h.table("patientsTable")->cell(2, "balance"), "Rs. 1,900");
  EXPECT_EQ(h.table("patientsTable")->cell(1, "balance"), "Rs. 0");
  // The raw number is compared too, because rounding to whole rupees for display could hide a tiny
  // remainder.
  EXPECT_EQ(reg::list_patients(h.db(), 0, 1).at(0).balance, 0.0);
}

TEST(PatientsScreen, AFailedSaveKeepsNoPatientAndTheDialogStaysOpen) {
  GuiHarness h;
  // The fault strikes the audit insert, not the patient insert: a patient must not be kept without
  // its audit entry.
  h.db().exec_script("CREATE TRIGGER refuse BEFORE INSERT ON audit BEGIN SELECT RAISE(ABORT, 'disk full'); END");
  auto* d = open_dialog(h);
  ASSERT_TRUE(d);
  d->name_edit()->setText("Ayesha Khan");
  d->save();
  h.settle();
  ASSERT_EQ(h.prompter.boxes().size(), 1u);
  EXPECT_EQ(h.prompter.boxes()[0].kind, "warning");
  EXPECT_TRUE(h.prompter.boxes()[0].text.contains("disk full"));
  EXPECT_EQ(test::count(h.db(), "patients"), 0);
  EXPECT_FALSE(h.db().in_transaction());
  EXPECT_TRUE(d->isVisible());

  // Once the fault is gone, the same dialog saves the patient as the first one.
  h.db().exec_script("DROP TRIGGER refuse");
  d->save();
  h.settle();
  // The failed attempt used up no number, so the retry still gets the first one.
  EXPECT_EQ(h.db().one("SELECT mr_no FROM patients")->text(0), "MR-000001");
}
