/*
 * Exercises the patient statement screen and the statement shortcut on the patients screen.
 * Patients and invoices are seeded, a patient is chosen in the combo box, and the table, summary
 * line, message boxes and PDF files are compared. Refusals come in two kinds: no patient chosen,
 * and a patient who has no invoices. Statements are written on another thread, so the tests settle
 * the harness before they look for a file. MR numbers follow the order in which the patients are
 * created.
 */
#include <QAbstractItemView>
#include <QComboBox>
#include <QCompleter>
#include <QLineEdit>

#include "app/accounting/accounting_screens.h"
#include "screen_helpers.h"
#include "support/fixtures.h"
#include "support/ledger_fixtures.h"

using namespace kelvane;
using namespace kelvane::test;
namespace fs = std::filesystem;

TEST(StatementScreen, ChoosesLoadsAndOutputs) {
  GuiHarness h;
  auto ayesha = test::make_patient(h.db(), "Ayesha");  // MR-000001
  test::make_patient(h.db(), "Bilal");                 // MR-000002, no invoices
  auto inv = test::make_invoice(
      h.db(),
      {.patient_id = ayesha, .date = "2026-03-01", .paid = 500, .items = {{"CT", 8000}}, .with_reports = false});
  // The write-off lowers the balance without counting as money received: 8000 - 500 - 1500 = 6000.
  test::add_adjustment(h.db(), inv, "2026-03-05", 1500);
  h.app().show_patient_statement();
  auto* choice = live<QComboBox>(h, "statementPatient");
  ASSERT_TRUE(choice);
  ASSERT_EQ(choice->count(), 2);
  EXPECT_EQ(choice->itemText(0), QString::fromUtf8("MR-000001 \xE2\x80\x94 Ayesha"));
  auto* t = live<app::RecordTable>(h, "statementTable");
  ASSERT_EQ(t->row_count(), 1);
  EXPECT_EQ(t->cell(0, "balance"), "6,000");
  // The line has no part for the write-off, which is why billing less received, 7,500, differs
  // from the outstanding 6,000.
  EXPECT_EQ(label_text(h, "summaryLine"), "Total Billing: Rs. 8,000    Received: Rs. 500    Outstanding: Rs. 6,000");

  // A patient without invoices: the table empties and the line says so, with no box.
  choice->setCurrentIndex(1);
  h.settle();
  EXPECT_EQ(live<app::RecordTable>(h, "statementTable")->row_count(), 0);
  EXPECT_EQ(label_text(h, "summaryLine"), "No invoice or statement details are available for this patient.");
  EXPECT_TRUE(h.prompter.boxes().empty());
  // Choosing the patient raised no box, but asking for the statement outright does.
  h.click("View Statement");
  h.settle();
  EXPECT_EQ(box_titles(h.prompter), (std::vector<QString>{"No Statement"}));
  h.click("Export PDF");
  // The list was not cleared in between, so it holds the refusal from View Statement as well as
  // the one from the export.
  EXPECT_EQ(box_titles(h.prompter), (std::vector<QString>{"No Statement", "No Statement"}));
  h.click("Print Preview");  // ends quietly
  EXPECT_EQ(h.prompter.boxes().size(), 2u);
  EXPECT_TRUE(h.desktop.opened_files.empty());

  choice->setCurrentIndex(0);
  h.settle();
  // Unlike the export, this asks for no file name: the PDF goes into the documents folder under
  // the MR number and is then opened.
  h.click("Print Preview");
  h.settle();
  auto file = h.paths.documents_dir / "Statement_MR-000001.pdf";
  ASSERT_EQ(h.desktop.opened_files, (std::vector<std::string>{file.string()}));
  auto text = pdf_text(file);
  for (const char* cell :
       {"Patient Account Statement \xE2\x80\x94 Ayesha (MR-000001)", "Written Off", "TOTAL", "1,500", "6,000"})
    EXPECT_NE(text.find(cell), std::string::npos) << cell;
  // Removed so that the file found after Ctrl+P must have been written by that key press.
  fs::remove(file);
  h.press_ctrl_p();
  h.settle();
  EXPECT_TRUE(fs::exists(file));

  h.prompter.forget();
  // The chosen name already ends in ".pdf" and is used unchanged.
  h.prompter.file(QString::fromStdString((h.dir.path() / "mine.pdf").string()));
  h.click("Export PDF");
  h.settle();
  EXPECT_EQ(h.prompter.last_initial, "Statement_MR-000001.pdf");
  EXPECT_TRUE(fs::exists(h.dir.path() / "mine.pdf"));
  EXPECT_EQ(box_titles(h.prompter), (std::vector<QString>{"Exported"}));
}

TEST(StatementScreen, NoPatientsAtAll) {
  GuiHarness h;
  h.app().show_patient_statement();
  h.click("View Statement");
  h.click("Export PDF");
  h.click("Direct Print");
  // With nobody to choose, the three actions stop at the choice of a patient and never reach the
  // "No Statement" check.
  EXPECT_EQ(box_titles(h.prompter), (std::vector<QString>{"Select Patient", "Select Patient", "Select Patient"}));
  EXPECT_EQ(label_text(h, "summaryLine"), "");
}

TEST(StatementShortcut, OnThePatientsScreen) {
  GuiHarness h;
  // Created first and so given MR-000001, the number expected in the file name at the end.
  auto with = test::make_patient(h.db(), "With Invoices");
  auto without = test::make_patient(h.db(), "Without");
  test::make_invoice(h.db(), {.patient_id = with, .with_reports = false});
  h.app().show_patients();
  auto* t = h.table("patientsTable");
  ASSERT_TRUE(t);
  h.click("View Selected Statement");  // nothing selected: nothing at all
  EXPECT_TRUE(h.prompter.boxes().empty());
  EXPECT_TRUE(h.desktop.opened_files.empty());

  t->select_ids({without});
  h.click("View Selected Statement");
  EXPECT_EQ(box_titles(h.prompter), (std::vector<QString>{"No Statement"}));

  // The row is looked up by id because the display order need not follow the order of creation.
  int row = t->records()->row_of_id(with);
  h.app().accounting_screens().patient_statement_shortcut(t, row);  // the double-click on that row
  h.settle();                                                       // the statement is written on the reading thread
  // The shortcut moves the selection from the earlier patient to the one whose row was activated.
  EXPECT_EQ(t->selected_ids(), (std::vector<std::int64_t>{with}));
  // One opened file in the whole test also shows that the refused click for the other patient
  // opened none.
  ASSERT_EQ(h.desktop.opened_files.size(), 1u);
  EXPECT_EQ(fs::path(h.desktop.opened_files[0]).filename(), "Statement_MR-000001.pdf");
}

// The patient is found by typing part of the name or MR number; only an entry taken from the
// matches is a choice, and a field that shows none is refused as no choice at all.
TEST(StatementScreen, PatientFoundByTypingInThePicker) {
  GuiHarness h;
  auto zara = test::make_patient(h.db(), "Zara Khan");  // MR-000001
  test::make_patient(h.db(), "Ali Khan");               // MR-000002, first by name, no invoices
  test::make_invoice(h.db(), {.patient_id = zara, .items = {{"CT", 8000}}, .with_reports = false});
  h.app().show_patient_statement();
  auto* choice = live<QComboBox>(h, "statementPatient");
  ASSERT_TRUE(choice);
  // The screen starts with the first patient by name, although Zara has the lower MR number.
  EXPECT_EQ(choice->currentText(), QString::fromUtf8("MR-000002 \xE2\x80\x94 Ali Khan"));
  EXPECT_EQ(label_text(h, "summaryLine"), "No invoice or statement details are available for this patient.");

  // A lower-case part of the name and the bare digits of the MR number must both lead to the same
  // entry.
  for (const char* typed : {"zara", "000001"}) {
    SCOPED_TRACE(typed);
    choice->lineEdit()->clear();
    QTest::keyClicks(choice->lineEdit(), typed);
    // The list narrows some time after the last key, so the count is polled for up to five seconds
    // instead of being read once.
    ASSERT_TRUE(QTest::qWaitFor([&] { return choice->count() == 1; }, 5000));
    EXPECT_EQ(choice->itemText(0), QString::fromUtf8("MR-000001 \xE2\x80\x94 Zara Khan"));
  }
  // The matches open under the field; the arrow keys and Return take one.
  auto* list = choice->lineEdit()->completer()->popup();
  ASSERT_TRUE(QTest::qWaitFor([&] { return list->isVisible(); }, 5000));
  // The keys go to the popup and not to the line edit: Down moves to the match and Return takes
  // it.
  QTest::keyClick(list, Qt::Key_Down);
  QTest::keyClick(list, Qt::Key_Return);
  h.settle();
  EXPECT_EQ(choice->currentText(), QString::fromUtf8("MR-000001 \xE2\x80\x94 Zara Khan"));
  EXPECT_EQ(live<app::RecordTable>(h, "statementTable")->row_count(), 1);
  // The invoice was made without a payment, so the full 8,000 is outstanding.
  EXPECT_EQ(label_text(h, "summaryLine"), "Total Billing: Rs. 8,000    Received: Rs. 0    Outstanding: Rs. 8,000");

  choice->lineEdit()->clear();
  QTest::keyClicks(choice->lineEdit(), "nobody");
  // Once no entry matches, the earlier choice of Zara no longer counts, and both actions below are
  // refused instead of using her statement.
  ASSERT_TRUE(QTest::qWaitFor([&] { return choice->count() == 0; }, 5000));
  h.click("View Statement");
  h.click("Export PDF");
  EXPECT_EQ(box_titles(h.prompter), (std::vector<QString>{"Select Patient", "Select Patient"}));
}
