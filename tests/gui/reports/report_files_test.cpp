/*
 * Follows a report PDF through the reports screen: upload, opening, printing, duplicating, sending
 * and publishing. Scene prepares one invoice with one report, opens the screen and selects the
 * row. A test then writes a file to disk, brings it in through the upload button or puts its path
 * into the record with attach, and clicks buttons by label. Answers are queued on the prompter
 * before the click that asks for them. Results are read from the recorded boxes, files, links and
 * print jobs and from the audit rows.
 */
#include <gtest/gtest.h>

#include <QTest>

#include "app/reports/report_screens.h"
#include "support/audit_log.h"
#include "support/fixtures.h"
#include "support/gui_harness.h"
#include "support/text_pdf.h"

using namespace kelvane;
using namespace kelvane::test;
namespace fs = std::filesystem;

namespace {

// Shared by preview, print and send, which show it under different titles.
const char* INVOICE_AS_REPORT =
    "The attached file is an invoice/receipt, not a diagnostic report. Use 'Upload Final Report PDF' to replace it "
    "with the radiologist's final report.";

// One invoice with one report, the reports screen open on it and the report selected.
struct Scene {
  GuiHarness h;
  std::int64_t invoice = 0, report = 0;
  // The harness clock stands at 2026-03-14T10:00:00, so a record with the default time is one hour
  // old and inside the 24-hour limit.
  explicit Scene(const std::string& created_at = "2026-03-14T09:00:00") {
    invoice = make_invoice(h.db(), {.patient_id = make_patient(h.db(), "Ayesha", "0300-1234567", ""),
                                    .invoice_no = "INV-20260314-00001",
                                    .created_at = created_at});
    // The query needs no WHERE while the scene holds a single report. The id must be known before
    // open(), which selects by it.
    report = h.db().one("SELECT id FROM reports")->integer(0);
    open();
  }
  // Builds the screen again from the database and restores the selection, so that changes made
  // directly in the tables are shown.
  void open() {
    h.app().navigate("Reports / Delivery", [this] { h.app().show_reports(); });
    h.settle();
    h.table("reportsTable")->select_ids({report});
    h.settle();
  }
  // Writes the record directly and so skips the checks of an upload, which lets a test attach an
  // invoice. The caller writes the file itself.
  void attach(const fs::path& file) {
    h.db().execute("UPDATE reports SET pdf_path = ?, status = 'Report Ready' WHERE id = ?", {file.string(), report});
    open();
  }
  // Only builds the expected path and does not look for the file. For report 1 the name is
  // BRANDED_INV-20260314-00001_report_1.pdf.
  fs::path branded() const {
    return h.paths.reports_dir / ("BRANDED_INV-20260314-00001_report_" + std::to_string(report) + ".pdf");
  }
  std::string stored() { return stored_report_path(h.db(), report); }
  std::vector<std::string> audit(const std::string& action) { return audit_details(h.db(), action); }
};

}  // namespace

TEST(ReportFiles, UploadRefusesAnInvoiceAndOpensTheBrandedCopyOfAReport) {
  Scene s;
  auto receipt = s.h.dir.path() / "receipt.pdf";
  write_invoice_lookalike_pdf(receipt);
  s.h.prompter.file(QString::fromStdString(receipt.string()));
  s.h.click("Upload Final Report PDF");
  ASSERT_EQ(s.h.prompter.boxes().size(), 1u);
  EXPECT_EQ(s.h.prompter.boxes()[0].title, "Invoice PDF Not Allowed");
  EXPECT_EQ(s.h.prompter.boxes()[0].text,
            "This is an invoice/receipt PDF. Upload the radiologist's final diagnostic report containing findings and "
            "impression.\n\nUse 'Export Invoice PDF' on the Invoices & Payments screen to save an invoice copy.");
  // A refused file leaves no path in the record.
  EXPECT_EQ(s.stored(), "");

  auto report = s.h.dir.path() / "final.pdf";
  write_report_pdf(report);
  // Drops the first box, so that the count below covers the second upload alone.
  s.h.prompter.forget();
  s.open();
  s.h.prompter.file(QString::fromStdString(report.string()));
  s.h.click("Upload Final Report PDF");
  ASSERT_EQ(s.h.prompter.boxes().size(), 1u);
  EXPECT_EQ(s.h.prompter.boxes()[0].kind, "info");
  EXPECT_EQ(s.h.prompter.boxes()[0].title, "Report Uploaded");
  EXPECT_EQ(s.h.prompter.boxes()[0].text,
            "The final diagnostic report PDF has been uploaded successfully. The preview will open now.");
  EXPECT_EQ(s.h.desktop.opened_files, std::vector<std::string>{s.branded().string()});
  EXPECT_TRUE(s.audit("PATIENT_PACKAGE_SEND").empty());  // the switches are off
  EXPECT_TRUE(s.audit("PORTAL_PUBLISHED").empty());
}

TEST(ReportFiles, AnAttachedInvoiceCanBeReplacedAfterADayButIsNeverShownAsAReport) {
  // Created at 08:00 the day before, the record is 26 hours old at 10:00 and past the limit. An
  // upload is still accepted because the attached file is an invoice, while deleting stays
  // refused.
  Scene s("2026-03-13T08:00:00");
  auto old = s.h.paths.reports_dir / "report_1_20260313080000.pdf";
  write_invoice_lookalike_pdf(old);
  s.attach(old);
  // Every file action reports the invoice instead of acting.
  struct Case {
    QString button, title, text;
  } cases[] = {
      {"Open PDF", "Invalid Report File",
       "The attached file is an invoice/receipt. Replace it with the radiologist's final diagnostic report PDF."},
      {"Create Duplicate", "Invalid Report File",
       "The attached file is an invoice/receipt. Replace it with the radiologist's final diagnostic report PDF."},
      {"Print Preview", "Preview", INVOICE_AS_REPORT},
      {"Direct Print", "Print", INVOICE_AS_REPORT},
      {"Delete PDF", "Record Locked", "The report PDF cannot be deleted after 24 hours."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.button.toStdString());
    s.h.prompter.forget();
    s.h.click(c.button);
    ASSERT_EQ(s.h.prompter.boxes().size(), 1u);
    EXPECT_EQ(s.h.prompter.boxes()[0].title, c.title);
    EXPECT_EQ(s.h.prompter.boxes()[0].text, c.text);
  }
  // One check after the loop is enough, as neither list is cleared between the cases.
  EXPECT_TRUE(s.h.desktop.opened_files.empty());
  EXPECT_TRUE(s.h.spooler.jobs.empty());

  auto report = s.h.dir.path() / "final.pdf";
  write_report_pdf(report);
  s.h.prompter.forget();
  s.h.prompter.file(QString::fromStdString(report.string()));
  s.h.click("Upload Final Report PDF");
  // The name is made from the report id and the time of the upload, 10:00:00 on the harness clock.
  EXPECT_EQ(s.stored(),
            (s.h.paths.reports_dir / ("report_" + std::to_string(s.report) + "_20260314100000.pdf")).string());
  EXPECT_TRUE(fs::exists(old));  // a replaced file stays in the folder
  EXPECT_TRUE(s.h.prompter.unexpected.empty());
}

TEST(ReportFiles, OpenPreviewPrintDuplicateAndTheInvoice) {
  Scene s;
  auto stored = s.h.paths.reports_dir / "report_1_20260314093000.pdf";
  write_report_pdf(stored);
  s.attach(stored);
  // "Open PDF" shows the stored file as it is, while "Print Preview" shows the branded one; the
  // order of the clicks is the order in the list below.
  s.h.click("Open PDF");
  s.h.click("Print Preview");
  EXPECT_EQ(s.h.desktop.opened_files, (std::vector<std::string>{stored.string(), s.branded().string()}));
  s.h.click("Direct Print");
  // The shortcut must print the same branded file as the button, hence two jobs with one name.
  s.h.press_ctrl_p();
  ASSERT_EQ(s.h.spooler.jobs.size(), 2u);
  EXPECT_EQ(s.h.spooler.jobs[0].name, s.branded().filename().string());
  EXPECT_EQ(s.h.spooler.jobs[1].name, s.branded().filename().string());
  EXPECT_EQ(s.h.spooler.jobs[0].pages.size(), 1u);

  s.h.desktop.opened_files.clear();
  s.h.click("Create Duplicate");
  auto dup = s.h.paths.reports_dir /
             ("DUPLICATE_INV-20260314-00001_report_" + std::to_string(s.report) + "_20260314100000.pdf");
  // No box was cleared since the start, so this also shows that opening and printing raised none.
  ASSERT_EQ(s.h.prompter.boxes().size(), 1u);
  EXPECT_EQ(s.h.prompter.boxes()[0].title, "Duplicate Ready");
  EXPECT_EQ(s.h.prompter.boxes()[0].text,
            QString::fromStdString("The watermarked duplicate report has been created:\n" + dup.string()));
  EXPECT_EQ(s.h.desktop.opened_files, std::vector<std::string>{dup.string()});

  // A double click opens the stored report; "Open Invoice" writes the invoice afresh.
  s.h.desktop.opened_files.clear();
  auto* t = s.h.table("reportsTable");
  // visualRect answers in viewport coordinates, so the mouse events go to the viewport and not to
  // the table widget.
  QPoint cell = t->visualRect(t->records()->index(0, 0)).center();
  // A user's double click begins with a single click, so both are sent.
  QTest::mouseClick(t->viewport(), Qt::LeftButton, {}, cell);
  QTest::mouseDClick(t->viewport(), Qt::LeftButton, {}, cell);
  s.h.settle();
  s.h.click("Open Invoice");
  ASSERT_EQ(s.h.desktop.opened_files.size(), 2u);
  EXPECT_EQ(s.h.desktop.opened_files[0], stored.string());
  EXPECT_EQ(s.h.desktop.opened_files[1], (s.h.paths.invoices_dir / "INV-20260314-00001.pdf").string());
  EXPECT_TRUE(fs::exists(s.h.desktop.opened_files[1]));
}

TEST(ReportFiles, SendReportAsksAndABrandingFailureShowsTheSendBox) {
  Scene s;
  auto stored = s.h.paths.reports_dir / "report_1_20260314093000.pdf";
  write_report_pdf(stored);
  s.attach(stored);
  // The patient has no e-mail address, so "ALL" comes down to WhatsApp and adds no e-mail error.
  s.h.prompter.text("ALL");
  s.h.click("Send Report");
  ASSERT_TRUE(s.h.wait_for_network());
  ASSERT_EQ(s.h.prompter.boxes().size(), 1u);
  EXPECT_EQ(s.h.prompter.boxes()[0].title, "Send Result");
  EXPECT_EQ(s.h.prompter.boxes()[0].text, "Sent/Open: WhatsApp window");
  ASSERT_EQ(s.h.desktop.opened_urls.size(), 1u);
  EXPECT_NE(s.h.desktop.opened_urls[0].find("Your%20radiology%20report%20is%20ready."), std::string::npos);
  EXPECT_EQ(s.audit("PATIENT_PACKAGE_SEND"), std::vector<std::string>{"INV-20260314-00001: WhatsApp window; errors="});

  // Overwrites the file in place and leaves the record alone, so the refusal below can only come
  // from looking into the file when sending.
  write_invoice_lookalike_pdf(stored);
  s.h.prompter.forget();
  s.h.click("Send Report");
  ASSERT_EQ(s.h.prompter.shown.size(), 1u);  // no channel prompt
  EXPECT_EQ(s.h.prompter.shown[0].title, "Send");
  EXPECT_EQ(s.h.prompter.shown[0].text, INVOICE_AS_REPORT);
  EXPECT_EQ(s.audit("PATIENT_PACKAGE_SEND").size(), 1u);
  // Quietly, the same failure sends and records nothing.
  s.h.app().report_screens().send_report_package(s.report, true);
  // Still the single box from the click before, as the quiet call adds none.
  EXPECT_EQ(s.h.prompter.shown.size(), 1u);
  EXPECT_EQ(s.audit("PATIENT_PACKAGE_SEND").size(), 1u);
}

TEST(ReportFiles, SwitchesPublishAndSendQuietlyAfterAnUploadAndManualPublishSpeaks) {
  Scene s;
  // Without an address the e-mail channel would be passed over silently, and the audit row below
  // would list no error.
  s.h.db().execute("UPDATE patients SET email = 'ayesha@p.test'");
  s.h.db().set_setting("auto_portal_publish", "1");
  s.h.db().set_setting("auto_report_send", "1");
  auto report = s.h.dir.path() / "final.pdf";
  write_report_pdf(report);
  s.h.prompter.file(QString::fromStdString(report.string()));
  s.h.click("Upload Final Report PDF");
  // Publishing and sending may still be running after the click, so the audit rows are read only
  // after this wait.
  ASSERT_TRUE(s.h.wait_for_network());
  // Neither the portal nor the mail is set up: both fail into the audit trail only.
  ASSERT_EQ(s.h.prompter.boxes().size(), 1u);
  EXPECT_EQ(s.h.prompter.boxes()[0].title, "Report Uploaded");
  auto id = std::to_string(s.report);
  EXPECT_EQ(s.audit("PORTAL_PUBLISH_FAILED"), std::vector<std::string>{id + ": The portal API URL is not configured."});
  EXPECT_EQ(s.audit("PATIENT_PACKAGE_SEND"),
            std::vector<std::string>{"INV-20260314-00001: ; errors=Email: Email/SMTP settings are incomplete."});
  // The failed follow-ups do not undo the upload.
  EXPECT_EQ(s.stored().empty(), false);

  s.h.prompter.forget();
  s.open();
  s.h.click("Publish to Portal");
  ASSERT_TRUE(s.h.wait_for_network());
  ASSERT_EQ(s.h.prompter.boxes().size(), 1u);
  EXPECT_EQ(s.h.prompter.boxes()[0].kind, "error");
  EXPECT_EQ(s.h.prompter.boxes()[0].title, "Portal");
  EXPECT_EQ(s.h.prompter.boxes()[0].text, "The portal API URL is not configured.");
  // One row comes from the automatic attempt and one from the button: a failure is recorded in
  // both modes, but only the button shows a box for it.
  EXPECT_EQ(s.audit("PORTAL_PUBLISH_FAILED").size(), 2u);
}
