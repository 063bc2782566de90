// The automatic sending of the screens, end to end: a saved invoice and an uploaded report
// reach real mail and portal servers without a single question or box of their own.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLineEdit>

#include "app/billing/new_invoice_screen.h"
#include "app/register/patient_picker.h"
#include "integration/delivery/test_servers.h"
#include "support/audit_log.h"
#include "support/fixtures.h"
#include "support/gui_harness.h"
#include "support/text_pdf.h"

using namespace kelvane;
using namespace kelvane::test;

namespace {

void mail_to_local_server(Database& db, int port) {
  db.set_setting("smtp_host", "127.0.0.1");
  db.set_setting("smtp_port", std::to_string(port));
  db.set_setting("smtp_user", "clinic");
  db.set_setting("smtp_password", "s3cret");
  db.set_setting("smtp_sender", "front@centre.test");
}

// The window as the tests build it: it trusts the test authority.
void trust_test_servers(app::AppContext& ctx) { ctx.tls.ca_file = shared_certificates().ca; }

}  // namespace

// Drives the real form with one test and nothing paid. As auto_invoice_send is on, save() alone
// must set off the mail; no send button is pressed.
TEST(AutomaticSending, ANewInvoiceMailsItsReceiptQuietly) {
  GuiHarness h(trust_test_servers);
  SmtpServer smtp(shared_certificates(), h.dir.path());
  mail_to_local_server(h.db(), smtp.port());
  h.db().set_setting("auto_invoice_send", "1");
  make_patient(h.db(), "Ayesha Khan", "", "ayesha@patient.test");
  h.app().navigate("New Invoice", [&] { h.app().new_invoice(); });
  h.settle();
  auto* form = h.app().findChild<app::NewInvoiceForm*>();
  ASSERT_TRUE(form);
  // Relies on the patient made above being the first entry.
  form->patient_box()->setCurrentIndex(0);
  form->test_field()->setEditText("X-Ray Chest");
  form->add_test();
  form->paid_edit()->setText("0");
  form->save();
  // The sending may go on after save() returns, so the mail and the audit row are read only once
  // the network work is over.
  ASSERT_TRUE(h.wait_for_network());

  auto invoice_no = h.db().one("SELECT invoice_no FROM invoices")->text(0);
  auto mails = smtp.mails();
  // Fatal on purpose: the checks below index mails[0].
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_EQ(SmtpServer::header(mails[0], "To"), "ayesha@patient.test");
  EXPECT_EQ(SmtpServer::header(mails[0], "Subject"), "Invoice / Receipt");
  // Part 0 is the message text and part 1 the attachment, whose name and bytes must match the PDF
  // kept in the invoices folder.
  EXPECT_EQ(mails[0]["parts"][1]["filename"], invoice_no + ".pdf");
  EXPECT_EQ(SmtpServer::part_data(mails[0]["parts"][1]), read_file(h.paths.invoices_dir / (invoice_no + ".pdf")));
  EXPECT_NE(SmtpServer::part_data(mails[0]["parts"][0]).find("Your receipt is ready."), std::string::npos);
  // The whole string is compared: Email is the one channel used, and nothing may follow "errors=".
  EXPECT_EQ(first_audit_details(h.db(), "PATIENT_PACKAGE_SEND"), invoice_no + ": Email; errors=");
  for (const auto& b : h.prompter.boxes()) EXPECT_EQ(b.title, "Invoice Saved");
}

TEST(AutomaticSending, AnUploadPublishesAndMailsTheBrandedCopyBeforeItsOwnBox) {
  GuiHarness h(trust_test_servers);
  SmtpServer smtp(shared_certificates(), h.dir.path());
  HttpsServer portal(shared_certificates(), h.dir.path(), 200, "{\"ok\": true}");
  mail_to_local_server(h.db(), smtp.port());
  h.db().set_setting("portal_api_url", portal.url());
  h.db().set_setting("auto_portal_publish", "1");
  h.db().set_setting("auto_report_send", "1");
  // Making the invoice also leaves the report row whose id is read next. The patient needs an
  // address here, or there would be nobody to mail.
  make_invoice(h.db(), {.patient_id = make_patient(h.db(), "Ayesha Khan", "", "ayesha@patient.test"),
                        .invoice_no = "INV-20260314-00001"});
  auto report = h.db().one("SELECT id FROM reports")->integer(0);
  auto chosen = h.dir.path() / "final.pdf";
  write_report_pdf(chosen);
  h.app().navigate("Reports / Delivery", [&] { h.app().show_reports(); });
  h.settle();
  h.table("reportsTable")->select_ids({report});
  // The answer to the file question is set before the click that asks it.
  h.prompter.file(QString::fromStdString(chosen.string()));
  h.click("Upload Final Report PDF");
  ASSERT_TRUE(h.wait_for_network());

  // With report id 1 this gives BRANDED_INV-20260314-00001_report_1.pdf; portal and mail must both
  // carry that name, not final.pdf.
  std::string branded = "BRANDED_INV-20260314-00001_report_" + std::to_string(report) + ".pdf";
  ASSERT_EQ(portal.requests().size(), 1u);
  EXPECT_EQ(nlohmann::json::parse(HttpsServer::body(portal.requests()[0]))["filename"], branded);
  auto mails = smtp.mails();
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_EQ(SmtpServer::header(mails[0], "Subject"), "Radiology Report");
  EXPECT_EQ(mails[0]["parts"][1]["filename"], branded);
  EXPECT_EQ(mails[0]["parts"][1]["type"], "application/pdf");
  // Comparing the full list fixes the order as well: uploaded, published, mailed, with no step
  // missing or repeated.
  EXPECT_EQ(audit_actions(h.db()),
            (std::vector<std::string>{"REPORT_PDF_UPLOADED", "PORTAL_PUBLISHED", "PATIENT_PACKAGE_SEND"}));
  ASSERT_EQ(h.prompter.boxes().size(), 1u);
  EXPECT_EQ(h.prompter.boxes()[0].title, "Report Uploaded");

  // Publishing by hand says that it worked.
  h.prompter.forget();
  h.table("reportsTable")->select_ids({report});
  h.settle();
  h.click("Publish to Portal");
  ASSERT_TRUE(h.wait_for_network());
  // The log still holds the automatic request, so one more by hand makes 2.
  EXPECT_EQ(portal.requests().size(), 2u);
  // The upload's box was forgotten above, so this one comes from the publishing, which stays
  // silent only when it is automatic.
  ASSERT_EQ(h.prompter.boxes().size(), 1u);
  EXPECT_EQ(h.prompter.boxes()[0].kind, "info");
  EXPECT_EQ(h.prompter.boxes()[0].title, "Portal");
  EXPECT_EQ(h.prompter.boxes()[0].text, "The report has been published to the patient portal.");
}
