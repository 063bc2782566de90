/*
 * Checks the reports list and the actions on its rows: table cells, search, button states, upload,
 * deletion, status changes and delivery records. The tests put invoices into the harness's
 * database, open the screen through ReportsScreen, select a report by id and click buttons by
 * label. Prompt answers are queued beforehand and used up in order. Outcomes are compared in the
 * table, which is built again after a change, and in the database and audit rows. The harness
 * clock starts at 2026-03-14T10:00:00, and the 24-hour lock is measured from an invoice's
 * created_at.
 */
#include <gtest/gtest.h>

#include <QComboBox>
#include <QDialog>
#include <QLineEdit>
#include <QTest>

#include "support/audit_log.h"
#include "support/fixtures.h"
#include "support/gui_harness.h"
#include "support/text_pdf.h"

using namespace kelvane;
using namespace kelvane::test;
namespace fs = std::filesystem;

namespace {

// The order matters, since enabled_file_buttons() keeps it and the test compares whole lists.
// "Upload Final Report PDF" and "Open Invoice" are left out because they are enabled without a
// file or a selection.
const QStringList FILE_BUTTONS = {"Open PDF",         "Print Preview", "Direct Print",     "Send Report",
                                  "Create Duplicate", "Delete PDF",    "Publish to Portal"};

// A report belongs to an invoice item and not to the invoice, hence the join. Sorting by id keeps
// the indexes stable for the tests, which take [0] as the first or only report; on an invoice
// without reports the list is empty and [0] would be invalid.
std::vector<std::int64_t> report_ids(Database& db, std::int64_t invoice_id) {
  std::vector<std::int64_t> ids;
  for (const auto& r : db.q("SELECT r.id FROM reports r JOIN invoice_items ii ON ii.id = r.invoice_item_id "
                            "WHERE ii.invoice_id = ? ORDER BY r.id",
                            {invoice_id}))
    ids.push_back(r.integer(0));
  return ids;
}

// Holds the harness by reference and must not outlive it. The constructor opens the screen at
// once, so the tests prepare their rows before creating this object.
struct ReportsScreen {
  GuiHarness& h;
  explicit ReportsScreen(GuiHarness& harness) : h(harness) { reopen(); }
  void reopen() {
    h.app().navigate("Reports / Delivery", [this] { h.app().show_reports(); });
    h.settle();
  }
  // Looked up on each call, because actions build the screen again and a kept pointer could then
  // refer to a table that is gone.
  app::RecordTable* table() { return h.table("reportsTable"); }
  void select(std::int64_t id) {
    table()->select_ids({id});
    h.settle();
  }
  QStringList enabled_file_buttons() {
    QStringList on;
    for (const auto& label : FILE_BUTTONS)
      if (h.button(label)->isEnabled()) on << label;
    return on;
  }
  // Searches below the content area only; the result is null when no entry has that name.
  QLineEdit* entry(const char* name) { return h.app().content_area()->findChild<QLineEdit*>(name); }
  std::string stored(std::int64_t id) { return stored_report_path(h.db(), id); }
  // The query result is used without a check, so the id must exist.
  std::string status(std::int64_t id) { return h.db().one("SELECT status FROM reports WHERE id = ?", {id})->text(0); }
};

}  // namespace

TEST(ReportsScreen, TableCellsSearchAndTheFileButtonsFollowTheFile) {
  GuiHarness h;
  auto& db = h.db();
  auto inv = make_invoice(db, {.invoice_no = "INV-20260314-00001", .items = {{"CT Brain", 1}, {"MRI Spine", 1}}});
  make_invoice(db, {.patient_id = make_patient(db, "Omar"),
                    .invoice_no = "INV-20260310-00002",
                    .date = "2026-03-10",
                    .items = {{"Ultrasound", 1}}});
  auto ids = report_ids(db, inv);
  auto on_disk = h.paths.reports_dir / "kept.pdf";  // only files of the data folder are used
  write_report_pdf(on_disk);
  db.execute("UPDATE reports SET pdf_path = ? WHERE id = ?", {on_disk.string(), ids[0]});
  // The second report names a path outside the data folder where no file was ever written.
  db.execute("UPDATE reports SET pdf_path = ?, delivered_at = '2026-03-14T09:30:00' WHERE id = ?",
             {(h.dir.path() / "removed-outside.pdf").string(), ids[1]});

  ReportsScreen s(h);
  EXPECT_EQ(h.app().screen_title(), "Reports / Delivery");
  auto* t = s.table();
  ASSERT_TRUE(t);
  QStringList headings;
  for (int c = 0; c < t->records()->columnCount(); ++c)
    headings << t->records()->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString();
  EXPECT_EQ(headings, (QStringList{"Invoice", "MR No", "Patient", "Test / Report", "Status", "PDF", "Delivered At"}));
  ASSERT_EQ(t->row_count(), 3);
  // The report made last stands on top although its invoice has the earlier date. The two reports
  // of the first invoice follow in reverse, ids[1] in row 1 and ids[0] in row 2.
  EXPECT_EQ(t->cell(0, "test"), "Ultrasound");
  EXPECT_EQ(t->cell(0, "pdf"), QString::fromUtf8("\u2014"));
  EXPECT_EQ(t->cell(0, "delivered"), QString::fromUtf8("\u2014"));
  EXPECT_EQ(t->cell(1, "pdf"), "Attached");  // the file is gone, the record still names it
  EXPECT_EQ(t->cell(1, "delivered"), "2026-03-14T09:30:00");
  EXPECT_EQ(t->cell(2, "invoice"), "INV-20260314-00001");
  EXPECT_EQ(t->cell(2, "mr"), "MR-000001");
  EXPECT_EQ(t->cell(2, "status"), "Test Pending");

  // These two stay enabled with nothing selected, because they ask for a selection when clicked.
  EXPECT_TRUE(h.button("Upload Final Report PDF")->isEnabled());
  EXPECT_TRUE(h.button("Open Invoice")->isEnabled());
  EXPECT_TRUE(s.enabled_file_buttons().isEmpty());
  s.select(ids[1]);
  // The cell says "Attached", but the buttons need a usable file and stay off.
  EXPECT_TRUE(s.enabled_file_buttons().isEmpty());
  s.select(ids[0]);
  EXPECT_EQ(s.enabled_file_buttons(), FILE_BUTTONS);
  // Going back shows that the buttons are also switched off again when the selection moves to a
  // report without a file.
  s.select(ids[1]);
  EXPECT_TRUE(s.enabled_file_buttons().isEmpty());

  // Enter searches in the term entry only; Clear empties both and lists everything again.
  QTest::keyClicks(s.entry("reportTerm"), "  omar ");
  QTest::keyClicks(s.entry("reportDate"), "2026-03-01");
  QTest::keyClick(s.entry("reportDate"), Qt::Key_Return);
  h.settle();
  EXPECT_EQ(s.table()->row_count(), 3);
  QTest::keyClick(s.entry("reportTerm"), Qt::Key_Return);
  h.settle();
  // Both filters apply together: the name matches, but Omar's invoice is dated 2026-03-10 and not
  // 2026-03-01.
  EXPECT_EQ(s.table()->row_count(), 0);
  s.entry("reportDate")->setText("2026-03-10");
  h.click("Search");
  ASSERT_EQ(s.table()->row_count(), 1);
  EXPECT_EQ(s.table()->cell(0, "patient"), "Omar");
  h.click("Clear");
  EXPECT_EQ(s.entry("reportTerm")->text(), "");
  EXPECT_EQ(s.entry("reportDate")->text(), "");
  EXPECT_EQ(s.table()->row_count(), 3);
  EXPECT_TRUE(h.prompter.boxes().empty());
}

TEST(ReportsScreen, ActionsWithoutASelectionAskForOne) {
  GuiHarness h;
  // A record exists, so the message is about the missing selection and not about an empty table.
  make_invoice(h.db(), {});
  ReportsScreen s(h);
  // The buttons of FILE_BUTTONS are not tried, as they are disabled while nothing is selected.
  for (const QString label : {"Upload Final Report PDF", "Open Invoice", "Set Status", "Record Delivery"}) {
    h.prompter.forget();
    h.click(label);
    ASSERT_EQ(h.prompter.boxes().size(), 1u) << label.toStdString();
    EXPECT_EQ(h.prompter.boxes()[0].title, "Select Record");
    EXPECT_EQ(h.prompter.boxes()[0].text, "Please select a record first.");
  }
}

TEST(ReportsScreen, UploadRefusesANonPdfThenStoresAndLocksAfterADay) {
  GuiHarness h;
  auto inv = make_invoice(h.db(), {.created_at = "2026-03-14T09:00:00"});
  auto id = report_ids(h.db(), inv)[0];
  ReportsScreen s(h);

  auto fake = h.dir.path() / "scan.pdf";
  // The name ends in .pdf, so only a look at the content can refuse this file.
  write_file(fake, "JFIF not a pdf");
  s.select(id);
  h.prompter.file(QString::fromStdString(fake.string()));
  h.click("Upload Final Report PDF");
  ASSERT_EQ(h.prompter.boxes().size(), 1u);
  EXPECT_EQ(h.prompter.boxes()[0].kind, "error");
  EXPECT_EQ(h.prompter.boxes()[0].title, "Invalid File");
  EXPECT_EQ(h.prompter.boxes()[0].text, "Please select a valid PDF file.");
  EXPECT_EQ(s.stored(id), "");
  // The check must come before the copy, or a refused file would be left in the data folder.
  EXPECT_TRUE(fs::is_empty(h.paths.reports_dir));

  auto good = h.dir.path() / "final.pdf";
  write_report_pdf(good);
  h.prompter.forget();
  s.select(id);
  h.prompter.file(QString::fromStdString(good.string()));
  h.click("Upload Final Report PDF");
  EXPECT_EQ(s.status(id), "Report Ready");
  EXPECT_EQ(s.stored(id), (h.paths.reports_dir / ("report_" + std::to_string(id) + "_20260314100000.pdf")).string());
  ASSERT_FALSE(h.prompter.boxes().empty());
  EXPECT_EQ(h.prompter.boxes()[0].title, "Report Uploaded");
  EXPECT_EQ(s.table()->cell(0, "status"), "Report Ready");  // the screen was built again
  EXPECT_EQ(s.table()->cell(0, "pdf"), "Attached");

  // A day after the record was made the stored report is kept: no picker, no change.
  h.clock.set("2026-03-15T09:00:00");
  h.prompter.forget();
  s.select(id);
  // Read before the two refused clicks, to show that neither of them changes the path.
  auto before = s.stored(id);
  h.click("Upload Final Report PDF");
  ASSERT_EQ(h.prompter.boxes().size(), 1u);
  EXPECT_EQ(h.prompter.boxes()[0].title, "Record Locked");
  EXPECT_EQ(
      h.prompter.boxes()[0].text,
      "The original report PDF cannot be replaced or deleted after 24 hours. You can create a duplicate instead.");
  h.click("Delete PDF");
  ASSERT_EQ(h.prompter.boxes().size(), 2u);
  EXPECT_EQ(h.prompter.boxes()[1].title, "Record Locked");
  EXPECT_EQ(h.prompter.boxes()[1].text, "The report PDF cannot be deleted after 24 hours.");
  EXPECT_EQ(s.stored(id), before);
  EXPECT_TRUE(fs::exists(before));
  EXPECT_TRUE(h.prompter.unexpected.empty());
}

TEST(ReportsScreen, RemovalAsksAndOnYesDeletesTheFile) {
  GuiHarness h;
  // Two hours old at 10:00, so the record is not locked and the question is reached.
  auto id = report_ids(h.db(), make_invoice(h.db(), {.created_at = "2026-03-14T08:00:00"}))[0];
  auto file = h.paths.reports_dir / "report_1_20260314080000.pdf";
  write_report_pdf(file);
  h.db().execute("UPDATE reports SET pdf_path = ?, status = 'Report Ready' WHERE id = ?", {file.string(), id});
  ReportsScreen s(h);
  s.select(id);
  // With "No" both the file and the status must stay as they are.
  h.prompter.no();
  h.click("Delete PDF");
  EXPECT_TRUE(fs::exists(file));
  EXPECT_EQ(s.status(id), "Report Ready");
  ASSERT_EQ(h.prompter.shown.size(), 1u);
  EXPECT_EQ(h.prompter.shown[0].title, "Confirm Delete");
  EXPECT_EQ(h.prompter.shown[0].text, "Delete the uploaded report PDF?");

  s.select(id);
  h.prompter.yes();
  h.click("Delete PDF");
  EXPECT_FALSE(fs::exists(file));
  // The status goes back to "Reporting Pending", not to the "Test Pending" of a new record.
  EXPECT_EQ(s.status(id), "Reporting Pending");
  EXPECT_EQ(s.table()->cell(0, "pdf"), QString::fromUtf8("\u2014"));
  EXPECT_EQ(first_audit_details(h.db(), "REPORT_PDF_DELETED"), std::to_string(id));
}

TEST(ReportsScreen, StatusFormAndDeliveryRecord) {
  GuiHarness h;
  auto id = report_ids(h.db(), make_invoice(h.db(), {}))[0];
  ReportsScreen s(h);
  s.select(id);
  h.click("Set Status");
  // The dialog is still open when the click returns, so the test can find it by its object name
  // and work on it.
  auto* dialog = h.app().findChild<QDialog*>("ReportStatusDialog");
  ASSERT_TRUE(dialog);
  EXPECT_EQ(dialog->windowTitle(), "Report Status");
  auto* choice = dialog->findChild<QComboBox*>("statusChoice");
  EXPECT_FALSE(choice->isEditable());
  QStringList offered;
  for (int i = 0; i < choice->count(); ++i) offered << choice->itemText(i);
  EXPECT_EQ(offered, (QStringList{"Test Pending", "Test Completed", "Reporting Pending", "Report Ready", "Printed",
                                  "Delivered", "WhatsApp Sent", "Email Sent"}));
  // The form starts at "Test Completed" although the record is still "Test Pending", so saving it
  // untouched changes the status, as the second round shows.
  EXPECT_EQ(choice->currentText(), "Test Completed");
  // Another choice is made before "Cancel", so that a value saved by mistake would show in the
  // status.
  choice->setCurrentText("Delivered");
  h.click("Cancel", dialog);  // closes without a change
  h.settle();
  EXPECT_EQ(s.status(id), "Test Pending");
  EXPECT_FALSE(h.app().findChild<QDialog*>("ReportStatusDialog"));
  s.select(id);
  h.click("Set Status");
  dialog = h.app().findChild<QDialog*>("ReportStatusDialog");
  ASSERT_TRUE(dialog);
  h.click("Save", dialog);
  EXPECT_EQ(s.status(id), "Test Completed");
  // The && reads dialog only while one of that name is still found, so the old pointer is not
  // touched once the dialog is deleted. A dialog that is hidden but not yet deleted passes as
  // well.
  EXPECT_FALSE(h.app().findChild<QDialog*>("ReportStatusDialog") && dialog->isVisible());
  EXPECT_EQ(s.table()->cell(0, "status"), "Test Completed");

  // Delivery: cancelling the method stops; an empty receiver is the patient.
  s.select(id);
  h.prompter.text(std::nullopt);
  h.click("Record Delivery");
  EXPECT_EQ(s.status(id), "Test Completed");
  EXPECT_EQ(h.prompter.shown.back().title, "Delivery");
  EXPECT_EQ(h.prompter.shown.back().text, "Method: Printed / WhatsApp / Email / Portal");
  EXPECT_EQ(h.prompter.last_initial, "Printed");
  // Cancelling the second prompt abandons the record too.
  s.select(id);
  // Answers are used in the order they are queued: first the method, then the receiver.
  h.prompter.text("Email");
  h.prompter.text(std::nullopt);
  h.click("Record Delivery");
  EXPECT_EQ(h.prompter.shown.back().title, "Received By");
  EXPECT_EQ(s.status(id), "Test Completed");
  // Neither of the two cancelled attempts may leave an audit row.
  EXPECT_EQ(audit_count(h.db(), "REPORT_DELIVERED"), 0);
  s.select(id);
  h.prompter.text("WhatsApp");
  h.prompter.text("");
  h.click("Record Delivery");
  // The last prompt was the one for the receiver, which starts empty, unlike the method prompt
  // with its "Printed".
  EXPECT_EQ(h.prompter.last_initial, "");
  auto row = h.db().one("SELECT status, delivery_method, delivered_to, delivered_at FROM reports WHERE id = ?", {id});
  // The status follows from the method: "WhatsApp" gives "WhatsApp Sent", while delivery_method
  // keeps the plain answer.
  EXPECT_EQ(row->text("status"), "WhatsApp Sent");
  EXPECT_EQ(row->text("delivery_method"), "WhatsApp");
  EXPECT_EQ(row->text("delivered_to"), "Patient");
  // The delivery time is taken from the harness clock, which this test leaves at its starting
  // value.
  EXPECT_EQ(s.table()->cell(0, "delivered"), "2026-03-14T10:00:00");
  EXPECT_EQ(first_audit_details(h.db(), "REPORT_DELIVERED"), std::to_string(id) + ": WhatsApp to Patient");
  EXPECT_TRUE(h.prompter.unexpected.empty());
}
