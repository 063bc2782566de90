#include <gtest/gtest.h>

#include <set>

#include "core/error.h"
#include "reports/packages.h"
#include "support/audit_log.h"
#include "support/fixtures.h"
#include "support/test_env.h"

using namespace kelvane;
using namespace kelvane::test;

namespace {

// Records each call; the channels named in `failing` throw instead.
struct RecordingDelivery final : reports::Delivery {
  std::vector<std::string> calls;
  std::set<std::string> failing;
  // The message carries the same token that the failure test stores as a setting, so a test can
  // tell whether the text was masked before it reached results and audit.
  void maybe_fail(const std::string& what) {
    if (failing.count(what)) throw Error(what + " refused (token sms-T0k)");
  }
  void email(const std::string& to, const std::string& subject, const std::string&,
             const std::filesystem::path& attachment) override {
    // Recorded before the possible throw, so a refused attempt still counts as a call. Only the
    // attachment's file name is kept: "/x/r.pdf" becomes "r.pdf".
    calls.push_back("email " + to + " " + subject + " " + attachment.filename().string());
    maybe_fail("email");
  }
  void webhook(const std::string& channel, const std::string& phone, const std::string&,
               const std::string& url) override {
    calls.push_back("webhook " + channel + " " + phone + " [" + url + "]");
    // The channel doubles as the key in the failing set, so "whatsapp" and "sms" can be refused
    // separately although both come through this method.
    maybe_fail(channel);
  }
  void whatsapp_window(const std::string& phone, const std::string&) override { calls.push_back("window " + phone); }
  nlohmann::json publish(const std::string&, const std::string&, const std::string&, const std::string&,
                         const std::filesystem::path&) override {
    calls.push_back("publish");
    return nlohmann::json::object();
  }
};

}  // namespace

TEST(Packages, AccessMessageLinesAndThePortalLineOnlyWithAUrl) {
  TestEnv env;
  auto& db = *env.db;
  auto inv = make_invoice(db, {.invoice_no = "INV-20260314-00007"});
  auto pkg = *reports::patient_package(db, inv);
  EXPECT_EQ(pkg.name, "Ayesha Khan");
  // No portal URL has been set yet, so the text goes straight from the PIN to the closing line.
  EXPECT_EQ(reports::access_message(db, pkg, "receipt"),
            "My Radiology Center\nYour receipt is ready.\nInvoice: INV-20260314-00007\nAccess ID: " +
                pkg.portal_access_id + "\nPIN: 012345\nKeep this PIN private. Powered by TAVRO.");
  // The surrounding blanks must be gone from the message, while the trailing slash stays.
  db.set_setting("portal_public_url", "  https://portal.test/  ");
  EXPECT_EQ(reports::access_message(db, pkg, "radiology report"),
            "My Radiology Center\nYour radiology report is ready.\nInvoice: INV-20260314-00007\nAccess ID: " +
                pkg.portal_access_id +
                "\nPIN: 012345\nPortal: https://portal.test/\n"
                "Keep this PIN private. Powered by TAVRO.");
}

TEST(Packages, ChoiceDecidesTheChannelsAndQuietNeverOpensAWindow) {
  TestEnv env;
  auto& db = *env.db;
  auto inv = make_invoice(db, {.patient_id = make_patient(db, "Ayesha", "0300-1", "a@p.test")});
  auto pkg = *reports::patient_package(db, inv);
  db.set_setting("sms_webhook_url", "https://sms.test/hook");
  db.set_setting("portal_public_url", "https://portal.test");
  // With AUTO, quiet and no WhatsApp hook, WhatsApp is skipped; with the hook it goes by webhook.
  // ALL without quiet and without the hook opens a window instead. The choice is matched exactly,
  // so " ALL" with its leading blank sends nothing, just like the unknown "FAX".
  struct Case {
    std::string choice;
    bool quiet, whatsapp_hook;
    std::vector<std::string> calls, done;
  } cases[] = {
      {"AUTO", true, false, {"email a@p.test S r.pdf", "webhook sms 0300-1 [https://portal.test]"}, {"Email", "SMS"}},
      {"AUTO",
       true,
       true,
       {"email a@p.test S r.pdf", "webhook whatsapp 0300-1 [https://portal.test]",
        "webhook sms 0300-1 [https://portal.test]"},
       {"Email", "WhatsApp", "SMS"}},
      {"ALL",
       false,
       false,
       {"email a@p.test S r.pdf", "window 0300-1", "webhook sms 0300-1 [https://portal.test]"},
       {"Email", "WhatsApp window", "SMS"}},
      {"EMAIL", false, false, {"email a@p.test S r.pdf"}, {"Email"}},
      {"WHATSAPP", false, false, {"window 0300-1"}, {"WhatsApp window"}},
      {"SMS", false, true, {"webhook sms 0300-1 [https://portal.test]"}, {"SMS"}},
      {" ALL", false, false, {}, {}},
      {"FAX", false, false, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.choice + (c.quiet ? " quiet" : ""));
    db.set_setting("whatsapp_webhook_url", c.whatsapp_hook ? "https://wa.test/hook" : "");
    // A fresh recorder for each case, since the calls are compared as a whole list.
    RecordingDelivery d;
    auto result = reports::send_channels(db, d, pkg, "S", "M", "/x/r.pdf", c.choice, c.quiet);
    EXPECT_EQ(d.calls, c.calls);
    EXPECT_EQ(result.done, c.done);
    EXPECT_TRUE(result.failures.empty());
  }
  // One audit row for each of the eight cases, including the two that sent nothing.
  EXPECT_EQ(audit_count(db, "PATIENT_PACKAGE_SEND"), 8);
  // The last case is "FAX", so both the list of channels and the list of errors are empty.
  EXPECT_EQ(last_audit_details(db, "PATIENT_PACKAGE_SEND"), pkg.invoice_no + ": ; errors=");
}

TEST(Packages, FailuresAreCollectedWithoutStoppingAndWithoutSecrets) {
  TestEnv env;
  auto& db = *env.db;
  auto inv = make_invoice(db, {.patient_id = make_patient(db, "Ayesha", "0300", "a@p.test")});
  auto pkg = *reports::patient_package(db, inv);
  db.set_setting("whatsapp_webhook_url", "https://wa.test/hook");
  db.set_setting("sms_webhook_url", "https://sms.test/hook");
  db.set_setting("sms_api_token", "sms-T0k");
  RecordingDelivery d;
  d.failing = {"email", "sms"};
  auto result = reports::send_channels(db, d, pkg, "S", "M", "", "AUTO", true);
  // Email, WhatsApp and SMS are each tried: the refused email does not keep the two after it from
  // running.
  EXPECT_EQ(d.calls.size(), 3u);
  EXPECT_EQ(result.done, std::vector<std::string>{"WhatsApp"});
  // The stored SMS token is masked in the email's error as well, not just in that of its own
  // channel.
  EXPECT_EQ(result.failures,
            (std::vector<std::string>{"Email: email refused (token ***)", "SMS: sms refused (token ***)"}));
  EXPECT_EQ(last_audit_details(db, "PATIENT_PACKAGE_SEND"),
            pkg.invoice_no + ": WhatsApp; errors=Email: email refused (token ***); SMS: sms refused (token ***)");
  EXPECT_EQ(reports::send_result_text(result),
            "Sent/Open: WhatsApp\n\nEmail: email refused (token ***)\nSMS: sms refused (token ***)");
  // With neither successes nor failures the text says so instead of being blank.
  EXPECT_EQ(reports::send_result_text({}), "No configured delivery channel is available.");
}

TEST(Packages, PublishWithoutAFileDoesNothingAndABrandingFailureIsRecorded) {
  TestEnv env;
  auto& db = *env.db;
  auto inv = make_invoice(db, {});
  auto id = db.one(
                  "SELECT r.id FROM reports r JOIN invoice_items ii ON ii.id = r.invoice_item_id "
                  "WHERE ii.invoice_id = ?",
                  {inv})
                ->integer(0);
  RecordingDelivery d;
  EXPECT_FALSE(reports::publish_report(db, env.paths, d, id).attempted);
  // An id that has no report row gives the same quiet result as a report without a file.
  EXPECT_FALSE(reports::publish_report(db, env.paths, d, 9999).attempted);
  // A stored path whose file is gone: the branded copy fails and the failure is audited.
  db.execute("UPDATE reports SET pdf_path = ? WHERE id = ?", {(env.dir.path() / "gone.pdf").string(), id});
  auto outcome = reports::publish_report(db, env.paths, d, id);
  EXPECT_TRUE(outcome.attempted);
  ASSERT_TRUE(outcome.error);
  // The error arises before anything is handed to the delivery, so not even a publish call is
  // recorded.
  EXPECT_TRUE(d.calls.empty());
  EXPECT_EQ(last_audit_details(db, "PORTAL_PUBLISH_FAILED"), std::to_string(id) + ": " + *outcome.error);
}
