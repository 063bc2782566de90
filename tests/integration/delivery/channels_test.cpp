// The delivery channels against real servers on 127.0.0.1: what arrives on the wire.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <thread>

#include "communications/channels.h"
#include "communications/update_service.h"
#include "communications/wire_text.h"
#include "core/error.h"
#include "integration/delivery/test_servers.h"
#include "platform/installer.h"
#include "reports/packages.h"
#include "support/audit_log.h"
#include "support/fixtures.h"
#include "support/recording_desktop.h"
#include "support/test_env.h"
#include "support/text_pdf.h"

using namespace kelvane;
using namespace kelvane::test;
namespace comm = kelvane::communications;

namespace {

// Each test gets a fresh `TestEnv`, writes the channel settings into its database and points them
// at a local server. The delivery code reads the settings from there, so they must be set before
// the call.
class Channels : public ::testing::Test {
 protected:
  const TestCertificates& certs() { return shared_certificates(); }
  // The connection the tests hand in: it trusts the test authority.
  comm::Connection trust() { return {{certs().ca}}; }
  Database& db() { return *env.db; }
  void set(const std::string& key, const std::string& value) { db().set_setting(key, value); }
  // All five mail settings are written each time, so a case in a loop keeps nothing from the one
  // before.
  void mail_settings(int port, const std::string& user, const std::string& password, const std::string& sender) {
    set("smtp_host", "127.0.0.1");
    set("smtp_port", std::to_string(port));
    set("smtp_user", user);
    set("smtp_password", password);
    set("smtp_sender", sender);
  }
  // Returns the message of the `Error` that `f` throws. If nothing is thrown it records a failure
  // and returns an empty string, so the test goes on; an exception of another type passes through
  // to GoogleTest.
  std::string error_of(const std::function<void()>& f) {
    try {
      f();
    } catch (const Error& e) {
      return e.what();
    }
    ADD_FAILURE() << "no failure";
    return {};
  }

  TestEnv env;
};

// Few bytes, but with line breaks in them, so a transfer that altered line ends would show in the
// comparisons.
const char* REPORT_BYTES = "%PDF-1.4\n% a stand-in report\n%%EOF\n";

}  // namespace

TEST_F(Channels, MailWithAttachmentLogsInAndCarriesTheFile) {
  SmtpServer smtp(certs(), env.dir.path());
  mail_settings(smtp.port(), "clinic", "s3cret", "front@centre.test");
  auto pdf = env.dir.path() / "BRANDED_INV-20260314-00001_report_3.pdf";
  write_file(pdf, REPORT_BYTES);
  // The subject holds an en dash and an umlaut in UTF-8, which a mail header cannot carry as plain
  // ASCII, so this also covers the header's encoding.
  comm::send_email(db(), "ayesha@patient.test", "Radiology Report \xE2\x80\x93 M\xC3\xBCller",
                   "My Radiology Center\nYour radiology report is ready.", pdf, comm::MAIL_LIMITS, trust());

  auto mails = smtp.mails();
  ASSERT_EQ(mails.size(), 1u);
  const auto& m = mails[0];
  EXPECT_EQ(m["login"], "clinic");
  // The envelope's sender and recipients are checked apart from the From and To headers, since
  // SMTP carries them separately and they could disagree.
  EXPECT_EQ(m["mail_from"], "front@centre.test");
  EXPECT_EQ(m["rcpt_tos"], nlohmann::json::array({"ayesha@patient.test"}));
  EXPECT_EQ(SmtpServer::header(m, "From"), "front@centre.test");
  EXPECT_EQ(SmtpServer::header(m, "To"), "ayesha@patient.test");
  EXPECT_EQ(SmtpServer::header(m, "Subject"), "Radiology Report \xE2\x80\x93 M\xC3\xBCller");
  EXPECT_EQ(m["content_type"], "multipart/mixed");
  // The order matters: the text is part 0 and the file part 1, and the checks below index them so.
  ASSERT_EQ(m["parts"].size(), 2u);
  EXPECT_EQ(m["parts"][0]["type"], "text/plain");
  EXPECT_EQ(m["parts"][0]["charset"], "utf-8");
  EXPECT_EQ(SmtpServer::part_data(m["parts"][0]), "My Radiology Center\nYour radiology report is ready.");
  EXPECT_EQ(m["parts"][1]["type"], "application/pdf");
  EXPECT_EQ(m["parts"][1]["disposition"], "attachment");
  EXPECT_EQ(m["parts"][1]["filename"], "BRANDED_INV-20260314-00001_report_3.pdf");
  // The decoded attachment must equal the file byte for byte.
  EXPECT_EQ(SmtpServer::part_data(m["parts"][1]), REPORT_BYTES);
  // Nothing but the three headers of the message (and MIME's own) comes from us.
  EXPECT_FALSE(SmtpServer::header(m, "Bcc"));
}

// A null `want_login` means the server saw no login at all. In the second case the empty sender
// gives way to the user, so the From header reads "clinic".
TEST_F(Channels, LoginOnlyWithAUserAndTheSenderFallsBackToTheUser) {
  struct Case {
    std::string user, password, sender, want_from;
    nlohmann::json want_login;
  } cases[] = {
      {"", "", "front@centre.test", "front@centre.test", nullptr},
      {"clinic", "s3cret", "", "clinic", "clinic"},
  };
  // One server takes both mails, and it lists them in the order sent, so index `i` fits both
  // `mails` and `cases`.
  SmtpServer smtp(certs(), env.dir.path());
  for (const auto& c : cases) {
    mail_settings(smtp.port(), c.user, c.password, c.sender);
    comm::send_email(db(), "p@patient.test", "Invoice / Receipt", "Caf\xC3\xA9 line", {}, comm::MAIL_LIMITS, trust());
  }
  // The count is asserted before the loop indexes the list; a missing mail then stops the test
  // instead of reading past the end.
  auto mails = smtp.mails();
  ASSERT_EQ(mails.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(mails[i]["login"], cases[i].want_login);
    EXPECT_EQ(SmtpServer::header(mails[i], "From"), cases[i].want_from);
    EXPECT_EQ(mails[i]["content_type"], "text/plain");  // no attachment: no multipart
    EXPECT_EQ(SmtpServer::part_data(mails[i]["parts"][0]), "Caf\xC3\xA9 line");
  }
}

// The server refuses this login, and the error text must say so without quoting the password it
// was given.
TEST_F(Channels, MailRefusalsNameTheStepAndNeverThePassword) {
  SmtpServer smtp(certs(), env.dir.path());
  mail_settings(smtp.port(), "clinic", "wrong-Pa55", "front@centre.test");
  std::string text =
      error_of([&] { comm::send_email(db(), "p@patient.test", "S", "B", {}, comm::MAIL_LIMITS, trust()); });
  EXPECT_NE(text.find("Login denied"), std::string::npos) << text;
  EXPECT_EQ(text.find("wrong-Pa55"), std::string::npos);
  // A refused login must end the exchange before any message is handed over.
  EXPECT_TRUE(smtp.mails().empty());
}

// A line break in an address or subject would let its text add headers of its own, such as the Bcc
// line in these cases. Even a lone newline at the end of the sender is refused.
TEST_F(Channels, HeaderBreaksAndMissingSettingsAreRefusedBeforeConnecting) {
  // The server really listens, so a case that slipped past the checks would leave a mail in its
  // list.
  SmtpServer smtp(certs(), env.dir.path());
  struct Case {
    std::string host, sender, to, subject, port, want;
  } cases[] = {
      {"", "a@centre.test", "p@x.test", "S", "", "Email/SMTP settings are incomplete."},
      {"127.0.0.1", "", "p@x.test", "S", "", "Email/SMTP settings are incomplete."},
      {"127.0.0.1", "a@centre.test", "", "S", "", "Email/SMTP settings are incomplete."},
      {"127.0.0.1", "a@centre.test", "p@x.test\r\nBcc: evil@x.test", "S", "",
       "The recipient address holds a line break; the mail was not sent."},
      {"127.0.0.1", "a@centre.test\n", "p@x.test", "S", "",
       "The sender address holds a line break; the mail was not sent."},
      {"127.0.0.1", "a@centre.test", "p@x.test", "Hi\r\nBcc: evil@x.test", "",
       "The subject holds a line break; the mail was not sent."},
      {"127.0.0.1", "a@centre.test", "p@x.test", "S", "46x", "The SMTP port is not a whole number: 46x"},
  };
  // An empty `port` stands for the running server's own port. Only the last case sets a bad one,
  // so each of the others can fail for its own reason alone.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    set("smtp_host", c.host);
    set("smtp_sender", c.sender);
    set("smtp_user", "");
    set("smtp_port", c.port.empty() ? std::to_string(smtp.port()) : c.port);
    // The full text is compared, so each case must be stopped by the check meant for it and not by
    // another.
    EXPECT_EQ(error_of([&] { comm::send_email(db(), c.to, c.subject, "B", {}, comm::MAIL_LIMITS, trust()); }), c.want);
  }
  EXPECT_TRUE(smtp.mails().empty());
}

// The receiving services read this request, so the body is compared as text and not as parsed
// JSON: member order, spacing and escapes all count.
TEST_F(Channels, WebhookSendsTheExactBodyAndHeaders) {
  HttpsServer server(certs(), env.dir.path(), 200, "{\"ok\": true}");
  struct Case {
    std::string channel, token;
    // An empty optional means that the header is missing, which differs from a header with an
    // empty value. The `sms` case has no token, so no Authorization may go out.
    std::optional<std::string> want_auth;
  } cases[] = {{"whatsapp", "wa-T0ken", "Bearer wa-T0ken"}, {"sms", "", ""}};
  // The channel's name picks the setting keys, the path and the `channel` member, so a mix-up
  // between the two channels would show.
  for (const auto& c : cases) {
    set(c.channel + "_webhook_url", server.url("/hooks/" + c.channel + "?x=1"));
    set(c.channel + "_api_token", c.token);
    comm::send_webhook(db(), c.channel, "+92 300-1234567", "Centre\nM\xC3\xBCller \xF0\x9F\x98\x80 \"q\"",
                       "https://portal.test/r", comm::WEBHOOK_LIMITS, trust());
  }
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(cases[i].channel);
    EXPECT_EQ(reqs[i]["method"], "POST");
    EXPECT_EQ(reqs[i]["path"], "/hooks/" + cases[i].channel + "?x=1");
    EXPECT_EQ(HttpsServer::body(reqs[i]),
              "{\"channel\": \"" + cases[i].channel +
                  "\", \"to\": \"+92 300-1234567\", \"message\": \"Centre\\nM\\u00fcller \\ud83d\\ude00 \\\"q\\\"\", "
                  "\"document_url\": \"https://portal.test/r\"}");
    EXPECT_EQ(HttpsServer::header(reqs[i], "Content-Type"), "application/json");
    EXPECT_EQ(HttpsServer::header(reqs[i], "Authorization"), cases[i].want_auth);
  }
}

// A redirect counts as a failure too, worded "Provider error"; the statuses from 404 up read "HTTP
// error" with their reason phrase.
TEST_F(Channels, WebhookFailsOnRepliesOfThreeHundredAndMore) {
  struct Case {
    int status;
    std::string want;
  } cases[] = {
      {302, "Provider error 302"}, {404, "HTTP error 404 Not Found"}, {503, "HTTP error 503 Service Unavailable"}};
  set("sms_api_token", "sms-secret");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    // The reply's status is fixed when the server is made, so each case starts its own and sets
    // the address again.
    HttpsServer server(certs(), env.dir.path(), c.status, "");
    set("sms_webhook_url", server.url("/sms"));
    // Comparing the whole message also shows that the token "sms-secret" is not in it.
    EXPECT_EQ(error_of([&] { comm::send_webhook(db(), "sms", "0300", "m", "", comm::WEBHOOK_LIMITS, trust()); }),
              c.want);
  }
}

// The base ends in three slashes; they are cut before the path is added, so "/v1///" gives
// "/v1/api/publish".
TEST_F(Channels, PortalPublishesToTheTrimmedBaseAndReturnsTheReply) {
  HttpsServer server(certs(), env.dir.path(), 200, "{\"status\": \"ok\", \"id\": 7}");
  set("portal_api_url", server.url("/v1///"));
  set("portal_api_key", "k-123");
  auto pdf = env.dir.path() / "BRANDED_INV-1_report_2.pdf";
  write_file(pdf, REPORT_BYTES);
  auto reply = comm::publish_to_portal(db(), "INV-1", "\xC3\x89mile", "KV-AB12CD34", "012345", pdf, comm::PORTAL_LIMITS,
                                       trust());
  // The reply is compared as parsed JSON, so its spacing does not matter, unlike that of the
  // request body below.
  EXPECT_EQ(reply, nlohmann::json::parse("{\"status\": \"ok\", \"id\": 7}"));
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0]["path"], "/v1/api/publish");
  EXPECT_EQ(HttpsServer::header(reqs[0], "X-API-Key"), "k-123");
  EXPECT_EQ(HttpsServer::header(reqs[0], "Content-Type"), "application/json");
  // The PIN travels as a string; as a number, "012345" would lose its leading zero. The filename
  // is the last part of the path, without the folder.
  EXPECT_EQ(HttpsServer::body(reqs[0]),
            "{\"invoice_no\": \"INV-1\", \"patient_name\": \"\\u00c9mile\", \"access_id\": \"KV-AB12CD34\", "
            "\"pin\": \"012345\", \"filename\": \"BRANDED_INV-1_report_2.pdf\", \"pdf_base64\": \"" +
                comm::base64(REPORT_BYTES) + "\"}");

  set("portal_api_key", "");
  comm::publish_to_portal(db(), "INV-1", "x", "KV-1", "1", pdf, comm::PORTAL_LIMITS, trust());
  // With an empty key the header is still sent, with an empty value; the webhook instead leaves
  // out Authorization when it has no token. Index 1 is the second request on this server.
  EXPECT_EQ(HttpsServer::header(server.requests().at(1), "X-API-Key"), "");
}

// An empty reply with status 200 is a success that yields an empty object, while a body that is
// not JSON is a failure even with status 200.
TEST_F(Channels, PortalRepliesThatAreEmptyNotJsonOrErrors) {
  auto pdf = env.dir.path() / "r.pdf";
  write_file(pdf, REPORT_BYTES);
  set("portal_api_key", "key-S3cret");
  // The second body repeats the API key on purpose: a parser's error message tends to quote its
  // input, and the key must not reach the user that way.
  struct Case {
    int status;
    std::string body;
    std::string want_error;  // empty: success with an empty object
  } cases[] = {
      {200, "", ""},
      {200, "<html>key-S3cret</html>", "parse error"},
      {302, "", "HTTP error 302 Found: the portal redirected the call; it was not followed."},
      {401, "{}", "HTTP error 401 Unauthorized"},
      {500, "{}", "HTTP error 500 Internal Server Error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    // A new server for each case brings a new address, so the portal setting is written again
    // inside the loop.
    HttpsServer server(certs(), env.dir.path(), c.status, c.body);
    set("portal_api_url", server.url());
    // Success returns a value and failure throws, so the two kinds of case need different calls;
    // `error_of` would itself record a failure on a success.
    if (c.want_error.empty()) {
      EXPECT_EQ(comm::publish_to_portal(db(), "INV-1", "x", "KV-1", "1", pdf, comm::PORTAL_LIMITS, trust()),
                nlohmann::json::object());
    } else {
      std::string text = error_of(
          [&] { comm::publish_to_portal(db(), "INV-1", "x", "KV-1", "1", pdf, comm::PORTAL_LIMITS, trust()); });
      // Only a part is looked for, because a parser adds details such as the position to its
      // message.
      EXPECT_NE(text.find(c.want_error), std::string::npos) << text;
      EXPECT_EQ(text.find("key-S3cret"), std::string::npos) << text;
    }
  }
}

TEST_F(Channels, ServerThatNeverAnswersTimesOut) {
  // The server accepts the call but never replies, so the client's own limit is the only thing
  // that can end the wait.
  HttpsServer server(certs(), env.dir.path(), 200, "", /*hang=*/true);
  // The limits are cut to a few seconds at most, so that the two calls, made one after the other,
  // do not hold up the test run.
  comm::Limits quick{std::chrono::milliseconds(5000), std::chrono::milliseconds(5000), std::chrono::milliseconds(1200)};
  set("portal_api_url", server.url());
  set("whatsapp_webhook_url", server.url("/wa"));
  auto pdf = env.dir.path() / "r.pdf";
  write_file(pdf, REPORT_BYTES);
  std::string portal = error_of([&] { comm::publish_to_portal(db(), "INV-1", "x", "KV-1", "1", pdf, quick, trust()); });
  std::string hook = error_of([&] { comm::send_webhook(db(), "whatsapp", "0300", "m", "", quick, trust()); });
  // Both channels must report the timeout in the same words, and the failing text is printed to
  // tell which one did not.
  for (const auto& text : {portal, hook}) EXPECT_NE(text.find("timed out"), std::string::npos) << text;
}

// Closing the program sets the flag: a transfer that waits on a silent server ends at once,
// and an installer cut short is not left behind.
TEST_F(Channels, ACancelledTransferEndsAndLeavesNoInstaller) {
  // The silent server keeps the download waiting, so only the flag can end it promptly.
  HttpsServer server(certs(), env.dir.path(), 200, "", /*hang=*/true);
  // Both methods do nothing, so no file could be checked or started on the test machine even if
  // the download went through.
  struct NoInstaller final : platform::Installer {
    void verify(const std::filesystem::path&, const std::string&) const override {}
    void launch(const std::filesystem::path&) const override {}
  } installer;
  set("whatsapp_webhook_url", server.url("/wa"));
  // The temporary folder is moved into the test's own, where the last check looks for the
  // installer. It is set before the thread starts, because changing the environment while another
  // thread reads it is a data race.
  setenv("TMPDIR", env.dir.path().c_str(), 1);
  std::atomic<bool> cancel{false};
  // The connection holds a pointer to the flag, so `cancel` must outlive each transfer that uses
  // it; the join below sees to that.
  comm::Connection connection{{certs().ca}, &cancel};
  std::string download, hook;
  // The two transfers run one after the other: the download is cut off in the middle, and the
  // webhook begins only after that, with the flag already set.
  std::thread worker([&] {
    download = error_of(
        [&] { comm::download_installer(server.url("/setup.exe"), "9.0", "2.2.3", installer, {}, connection); });
    hook = error_of([&] { comm::send_webhook(db(), "whatsapp", "0300", "m", "", comm::WEBHOOK_LIMITS, connection); });
  });
  // Cancelling waits until the request has arrived, so that a running transfer is cut and not one
  // yet to begin. After 10 seconds the wait ends anyway, and the request count below then reports
  // the failure.
  for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
       server.requests().empty() && std::chrono::steady_clock::now() < end;)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  cancel = true;
  // The two strings are written by the worker, so they may be read only after the join.
  worker.join();
  unsetenv("TMPDIR");
  EXPECT_EQ(download, "The transfer was cancelled.");
  EXPECT_EQ(hook, "The transfer was cancelled.");  // once set, nothing more goes out
  // The one request is the download's; the webhook was stopped before it reached the server.
  EXPECT_EQ(server.requests().size(), 1u);
  // The name is built from the version "9.0" passed to the download, so this check must follow if
  // that version changes.
  EXPECT_FALSE(std::filesystem::exists(env.dir.path() / "TAVRO-Kelvane-Setup-v9.0.exe"));
}

// The client trusts only the test authority, and this server shows a certificate that it did not
// sign.
TEST_F(Channels, CertificateFromAnUnknownAuthorityIsRefused) {
  HttpsServer stranger(certs(), env.dir.path(), 200, "{}", false, /*stranger=*/true);
  set("whatsapp_webhook_url", stranger.url("/wa"));
  std::string text =
      error_of([&] { comm::send_webhook(db(), "whatsapp", "0300", "m", "", comm::WEBHOOK_LIMITS, trust()); });
  EXPECT_NE(text.find("SSL certificate problem"), std::string::npos) << text;
  // The handshake fails before HTTP begins, so the patient's number and the message never reached
  // the stranger.
  EXPECT_TRUE(stranger.requests().empty());
}

// The SMS server answers 500 while mail and WhatsApp work, so one run shows both outcomes and that
// a failure on one channel does not undo the others.
TEST_F(Channels, PackageRunGoesOnAfterAFailureAndRecordsEveryOutcome) {
  SmtpServer smtp(certs(), env.dir.path());
  HttpsServer whatsapp(certs(), env.dir.path(), 200, "{}");
  HttpsServer sms(certs(), env.dir.path(), 500, "{}");
  mail_settings(smtp.port(), "clinic", "s3cret", "front@centre.test");
  set("whatsapp_webhook_url", whatsapp.url("/wa"));
  set("whatsapp_api_token", "wa-secret");
  set("sms_webhook_url", sms.url("/sms"));
  set("portal_public_url", "https://portal.test");
  // The patient has both a phone number and a mail address, since a channel without a recipient
  // could not be tried.
  auto inv = make_invoice(db(), {.patient_id = make_patient(db(), "Ayesha", "0300-1234567", "ayesha@patient.test"),
                                 .invoice_no = "INV-20260314-00001"});
  auto pkg = *reports::patient_package(db(), inv);
  auto pdf = env.dir.path() / "INV-20260314-00001.pdf";
  write_file(pdf, REPORT_BYTES);
  RecordingDesktop desktop;
  // The delivery object is made after the settings are written, because it reads them when it is
  // constructed.
  reports::LiveDelivery live(db(), desktop, trust());
  auto message = reports::access_message(db(), pkg, "receipt");
  auto result = reports::send_channels(db(), live, pkg, "Invoice / Receipt", message, pdf, "AUTO", true);

  // `done` lists the channels in the order they were tried, so the comparison depends on that
  // order.
  EXPECT_EQ(result.done, (std::vector<std::string>{"Email", "WhatsApp"}));
  // A failure carries the channel's name in front of the error text that `send_webhook` gives.
  EXPECT_EQ(result.failures, std::vector<std::string>{"SMS: HTTP error 500 Internal Server Error"});
  auto mails = smtp.mails();
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_EQ(SmtpServer::header(mails[0], "Subject"), "Invoice / Receipt");
  EXPECT_EQ(mails[0]["parts"][1]["filename"], "INV-20260314-00001.pdf");
  ASSERT_EQ(whatsapp.requests().size(), 1u);
  auto hook = nlohmann::json::parse(HttpsServer::body(whatsapp.requests()[0]));
  EXPECT_EQ(hook["message"], message);
  // The link sent to the patient is the portal's public address, not a path to the local PDF.
  EXPECT_EQ(hook["document_url"], "https://portal.test");
  // A single request shows that the failed SMS was not tried again.
  EXPECT_EQ(sms.requests().size(), 1u);
  // With webhook addresses set, the messages go over the wire and no link is opened on the
  // desktop.
  EXPECT_TRUE(desktop.opened_urls.empty());
  // One audit entry covers the whole run, with the channels that worked first and the failures
  // after "errors=".
  EXPECT_EQ(first_audit_details(db(), "PATIENT_PACKAGE_SEND"),
            "INV-20260314-00001: Email, WhatsApp; errors=SMS: HTTP error 500 Internal Server Error");
}

TEST_F(Channels, PublishingSendsTheBrandedCopyAndAuditsTheReply) {
  auto inv = make_invoice(db(), {.patient_id = make_patient(db(), "Ayesha Khan"), .invoice_no = "INV-20260314-00001"});
  // The query has no condition, so it relies on the new invoice having brought the only report in
  // this fresh database.
  auto report = db().one("SELECT id FROM reports")->integer(0);
  auto stored = env.paths.reports_dir / "report_1.pdf";
  // A real PDF is needed here, unlike `REPORT_BYTES` elsewhere, because publishing makes a branded
  // copy out of it.
  write_report_pdf(stored);
  // The row must point at the stored file, as publishing starts from the report's id and not from
  // a path.
  db().execute("UPDATE reports SET pdf_path = ? WHERE id = ?", {stored.string(), report});
  set("portal_api_key", "portal-K3y");
  // The access id is read back from the invoice, so the body is checked against what the database
  // holds and not against a fixed value.
  auto access = db().one("SELECT portal_access_id FROM invoices WHERE id = ?", {inv})->text(0);
  RecordingDesktop desktop;
  std::string id = std::to_string(report);
  {
    // Status 201 counts as success just as 200 does. The reply repeats the API key, to see what
    // the audit log makes of it.
    HttpsServer portal(certs(), env.dir.path(), 201, "{\"published\": true, \"echo\": \"portal-K3y\"}");
    set("portal_api_url", portal.url("/"));
    reports::LiveDelivery live(db(), desktop, trust());  // reads the settings as they are now
    auto outcome = reports::publish_report(db(), env.paths, live, report);
    EXPECT_FALSE(outcome.error);
    ASSERT_EQ(portal.requests().size(), 1u);
    auto body = nlohmann::json::parse(HttpsServer::body(portal.requests()[0]));
    std::string branded = "BRANDED_INV-20260314-00001_report_" + id + ".pdf";
    EXPECT_EQ(body["filename"], branded);
    EXPECT_EQ(body["access_id"], access);
    EXPECT_EQ(body["patient_name"], "Ayesha Khan");
    // The bytes sent must be those of the branded copy on disk, so the stored original cannot have
    // gone out in its place.
    EXPECT_EQ(body["pdf_base64"], comm::base64(read_file(env.paths.reports_dir / branded)));
    // The key is masked as `***` before the reply is logged. `echo` comes before `published`
    // because nlohmann::json keeps members sorted by name, whatever their order in the reply.
    EXPECT_EQ(first_audit_details(db(), "PORTAL_PUBLISHED"), id + ": {\"echo\":\"***\",\"published\":true}");
  }
  HttpsServer failing(certs(), env.dir.path(), 500, "{}");
  set("portal_api_url", failing.url());
  // A second delivery object is needed: the first one read the address of the server that has
  // since closed.
  reports::LiveDelivery live(db(), desktop, trust());
  auto outcome = reports::publish_report(db(), env.paths, live, report);
  // Publishing hands the failure back in `outcome.error` instead of throwing, so `error_of` is not
  // used here.
  EXPECT_EQ(outcome.error, "HTTP error 500 Internal Server Error");
  // A failed attempt is logged under an action of its own, with the report's id before the error
  // text.
  EXPECT_EQ(first_audit_details(db(), "PORTAL_PUBLISH_FAILED"), id + ": HTTP error 500 Internal Server Error");
}
