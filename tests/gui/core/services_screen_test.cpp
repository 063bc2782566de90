/*
 * Works the services screen through its buttons, with answers queued in the harness's prompter
 * beforehand, and compares the table, the message boxes and the database rows. Answers are used in
 * the order queued, so they must match the order in which the screen asks: name, category, then
 * rate. The expected counts build on ten services present in a fresh database.
 */
#include <gtest/gtest.h>

#include "support/fixtures.h"
#include "support/gui_harness.h"

using namespace kelvane;
using kelvane::test::GuiHarness;

TEST(ServicesScreen, ListsActiveTestsByCategoryThenName) {
  GuiHarness h;
  h.db().execute("UPDATE services SET active = 0 WHERE name = 'Mammography'");
  h.app().show_services();
  auto* t = h.table("servicesTable");
  ASSERT_TRUE(t);
  // Ten services at the start less the one made inactive.
  ASSERT_EQ(t->row_count(), 9);
  EXPECT_EQ(t->cell(0, "category"), "Additional");
  EXPECT_EQ(t->cell(0, "name"), "CD Charges");
  EXPECT_EQ(t->cell(8, "name"), "X-Ray Chest PA View");
  EXPECT_EQ(t->cell(0, "rate"), "300");
}

TEST(ServicesScreen, AddTestPrompts) {
  GuiHarness h;
  h.app().show_services();
  // Name kept as typed, empty category becomes Other, bad rates asked again, 2500.5 shown 2,500.
  h.prompter.text(QString(" Doppler "));
  h.prompter.text(QString(""));
  // Three refused rates and then a good one. "nan" is worth its own case because it parses as a
  // floating-point number, yet compares false with any limit.
  h.prompter.number(QString("abc"));
  h.prompter.number(QString("nan"));
  h.prompter.number(QString("-1"));
  h.prompter.number(QString("2500.5"));
  h.click("Add Test");
  EXPECT_TRUE(h.prompter.unexpected.empty());
  auto row = h.db().one("SELECT category, rate, active FROM services WHERE name = ' Doppler '");
  ASSERT_TRUE(row);
  EXPECT_EQ(row->text(0), "Other");
  EXPECT_EQ(row->real(1), 2500.5);
  EXPECT_EQ(row->integer(2), 1);
  int warnings = 0;
  for (const auto& b : h.prompter.boxes()) warnings += b.kind == "warning";
  // One warning for each of "abc", "nan" and "-1".
  EXPECT_EQ(warnings, 3);
  auto* t = h.table("servicesTable");
  bool found = false;
  for (int r = 0; r < t->row_count(); ++r)
    if (t->cell(r, "name") == " Doppler ") found = t->cell(r, "rate") == "2,500";
  EXPECT_TRUE(found);

  // A name differing only in case is new; an exact duplicate is refused.
  h.prompter.text(QString("mri brain plain"));
  h.prompter.text(QString("MRI"));
  // Zero is a valid rate, unlike the -1 refused above.
  h.prompter.number(0);
  h.click("Add Test");
  EXPECT_EQ(h.db().one("SELECT rate FROM services WHERE name = 'mri brain plain'")->real(0), 0);
  // Drops the boxes recorded so far, the three rate warnings among them, so that the size check
  // below counts only the duplicate message.
  h.prompter.forget();
  h.prompter.text(QString("MRI Brain Plain"));
  h.prompter.text(QString("MRI"));
  h.prompter.number(1);
  h.click("Add Test");
  ASSERT_EQ(h.prompter.boxes().size(), 1u);
  EXPECT_EQ(h.prompter.boxes()[0].title, "Duplicate");
  EXPECT_EQ(h.prompter.boxes()[0].text, "This test or service already exists.");
  // Ten at the start plus " Doppler " and "mri brain plain"; the refused duplicate added no row.
  EXPECT_EQ(test::count(h.db(), "services"), 12);

  // Cancelling the rate writes nothing; so does an empty name.
  h.prompter.text(QString("Cancelled"));
  h.prompter.text(QString("X"));
  h.prompter.number(std::nullopt);
  h.click("Add Test");
  // Only one answer is queued, since an empty name ends the dialogue before category and rate are
  // asked.
  h.prompter.text(QString(""));
  h.click("Add Test");
  EXPECT_EQ(test::count(h.db(), "services"), 12);
  EXPECT_TRUE(h.prompter.unexpected.empty());
}

TEST(ServicesScreen, ChangeRate) {
  GuiHarness h;
  h.app().show_services();
  // Nothing is selected yet, so the click must end in a message and ask for no rate.
  h.click("Edit Selected");
  ASSERT_EQ(h.prompter.boxes().size(), 1u);
  EXPECT_EQ(h.prompter.boxes()[0].title, "Select Test");
  EXPECT_EQ(h.prompter.boxes()[0].text, "Please select a test first.");

  auto pid = test::make_patient(h.db());
  // The invoice is saved at 300 before the rate changes, so the later check can tell a stored rate
  // from one looked up in services.
  test::make_invoice(h.db(), {.patient_id = pid, .items = {{"CD Charges", 300}}});
  auto* t = h.table("servicesTable");
  t->select_row(0);  // CD Charges
  h.prompter.number(450);
  h.click("Edit Selected");
  // The prompt opens with the current rate filled in.
  EXPECT_EQ(h.prompter.last_initial, "300");
  EXPECT_EQ(h.db().one("SELECT rate FROM services WHERE name = 'CD Charges'")->real(0), 450);
  EXPECT_EQ(h.db().one("SELECT rate FROM invoice_items")->real(0), 300);  // saved invoices keep their rate
  EXPECT_EQ(h.table("servicesTable")->cell(0, "rate"), "450");

  // Selects the row again after the first edit, so that this click reaches the rate prompt, where
  // the empty answer stands for Cancel.
  h.table("servicesTable")->select_row(0);
  h.prompter.number(std::nullopt);
  h.click("Edit Selected");
  EXPECT_EQ(h.db().one("SELECT rate FROM services WHERE name = 'CD Charges'")->real(0), 450);
}
