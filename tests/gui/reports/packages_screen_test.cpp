/*
 * Checks how an invoice package goes out to a patient over the delivery channels, with the channel
 * prompt and without it. The tests create invoices in the harness's database, call
 * send_invoice_package, wait for the network work to finish and then compare prompts, opened links
 * and audit rows. The last argument of the call sets the mode: false asks and shows a result, true
 * leaves only the audit row.
 */
#include <gtest/gtest.h>

#include "app/reports/report_screens.h"
#include "support/audit_log.h"
#include "support/fixtures.h"
#include "support/gui_harness.h"

using namespace kelvane;
using namespace kelvane::test;

TEST(PackagesScreen, AskingModeFollowsEachAnswerOfTheChannelPrompt) {
  GuiHarness h;
  // E-mail is tried without SMTP settings; WhatsApp has no webhook, so the link opens.
  auto inv = make_invoice(h.db(), {.patient_id = make_patient(h.db(), "Ayesha", "0300-1234567", "ayesha@p.test"),
                                   .invoice_no = "INV-20260314-00001"});
  const QString incomplete = "Email: Email/SMTP settings are incomplete.";
  // Letter case does not matter in the answer, but blanks do: "All" works while " ALL" matches no
  // channel. A null answer is a cancelled prompt, and an empty one ends the same way.
  struct Case {
    std::optional<QString> answer;
    QString want_box;  // empty: no box and no audit row
    size_t want_urls;
  } cases[] = {
      {std::nullopt, "", 0},
      {"", "", 0},
      {"whatsapp", "Sent/Open: WhatsApp window", 1},
      {"EMAIL", "No configured delivery channel is available.\n\n" + incomplete, 0},
      {"SMS", "No configured delivery channel is available.", 0},
      {" ALL", "No configured delivery channel is available.", 0},
      {"All", "Sent/Open: WhatsApp window\n\n" + incomplete, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer.value_or("(cancel)").toStdString());
    h.prompter.forget();
    h.desktop.opened_urls.clear();
    // The audit rows add up over the cases, so each case is measured against the count before it.
    auto audits = audit_details(h.db(), "PATIENT_PACKAGE_SEND").size();
    h.prompter.text(c.answer);
    h.app().report_screens().send_invoice_package(inv, "/nowhere/INV-20260314-00001.pdf", false);
    ASSERT_TRUE(h.wait_for_network());
    ASSERT_GE(h.prompter.shown.size(), 1u);
    EXPECT_EQ(h.prompter.shown[0].title, "Send Report");
    EXPECT_EQ(h.prompter.shown[0].text, "Enter EMAIL, WHATSAPP, SMS, or ALL:");
    EXPECT_EQ(h.prompter.last_initial, "ALL");
    EXPECT_EQ(h.desktop.opened_urls.size(), c.want_urls);
    if (c.want_box.isEmpty()) {
      EXPECT_EQ(h.prompter.shown.size(), 1u);
      EXPECT_EQ(audit_details(h.db(), "PATIENT_PACKAGE_SEND").size(), audits);
    } else {
      ASSERT_EQ(h.prompter.boxes().size(), 1u);
      EXPECT_EQ(h.prompter.boxes()[0].title, "Send Result");
      EXPECT_EQ(h.prompter.boxes()[0].text, c.want_box);
      // An attempt is recorded even when nothing could be sent, as with "SMS".
      EXPECT_EQ(audit_details(h.db(), "PATIENT_PACKAGE_SEND").size(), audits + 1);
    }
  }
  ASSERT_FALSE(h.desktop.opened_urls.empty());
  // rfind with position 0 can match only at the start, so this is a prefix test. The number
  // 0300-1234567 becomes 923001234567: the hyphen and the leading zero go, and 92 is put in front.
  EXPECT_EQ(
      h.desktop.opened_urls[0].rfind("https://wa.me/923001234567?text=My%20Radiology%20Center%0AYour%20receipt", 0),
      0u);
  EXPECT_EQ(audit_details(h.db(), "PATIENT_PACKAGE_SEND").back(),
            "INV-20260314-00001: WhatsApp window; errors=Email: Email/SMTP settings are incomplete.");
}

TEST(PackagesScreen, QuietModeWritesOnlyItsAuditRow) {
  GuiHarness h;
  auto bare = make_invoice(
      h.db(), {.patient_id = make_patient(h.db(), "No Contact", "", ""), .invoice_no = "INV-20260314-00001"});
  auto reachable = make_invoice(
      h.db(), {.patient_id = make_patient(h.db(), "Ayesha", "0300", "a@p.test"), .invoice_no = "INV-20260314-00002"});
  h.app().report_screens().send_invoice_package(bare, "", true);
  h.app().report_screens().send_invoice_package(reachable, "", true);
  ASSERT_TRUE(h.wait_for_network());
  EXPECT_TRUE(h.prompter.shown.empty());
  EXPECT_TRUE(h.desktop.opened_urls.empty());  // no click-to-chat window without asking
  // A patient without contact details causes no error; one with an e-mail address does, because
  // SMTP is not set up.
  EXPECT_EQ(audit_details(h.db(), "PATIENT_PACKAGE_SEND"),
            (std::vector<std::string>{"INV-20260314-00001: ; errors=",
                                      "INV-20260314-00002: ; errors=Email: Email/SMTP settings are incomplete."}));
}
