/*
 * Checks the texts sent to outside channels: JSON bodies, WhatsApp links, mail headers and
 * messages with secrets removed. The last test drives the sending functions with missing or
 * unacceptable settings and expects each to stop with its own message. It changes the settings
 * step by step, so its order matters.
 */
#include <gtest/gtest.h>

#include "communications/channels.h"
#include "communications/wire_text.h"
#include "core/error.h"
#include "support/test_env.h"

using namespace kelvane;
namespace comm = kelvane::communications;

TEST(WireText, JsonIsAsciiWithBlanksAfterColonsAndCommas) {
  struct Case {
    std::string value, want;
  } cases[] = {
      {"plain", "\"plain\""},
      {"M\xC3\xBCller", "\"M\\u00fcller\""},
      {"\xF0\x9F\x98\x80", "\"\\ud83d\\ude00\""},  // outside the BMP: a surrogate pair
      {"a\"b\\c/d", "\"a\\\"b\\\\c/d\""},
      {"l1\nl2\r\t\x01\x7f", "\"l1\\nl2\\r\\t\\u0001\\u007f\""},
      {"bad\xFFutf", "\"bad\\ufffdutf\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(comm::ascii_json_object({{"k", c.value}}), "{\"k\": " + c.want + "}");
  }
  EXPECT_EQ(comm::ascii_json_object({{"a", "1"}, {"b", "2"}}), "{\"a\": \"1\", \"b\": \"2\"}");
}

// Everything but digits is dropped from the phone, then one leading 0 becomes 92: "0300-1234567"
// gives 923001234567. A phone without digits still yields a link, with no number in it. The
// message is percent-encoded byte by byte, but / and ~ are kept.
TEST(WireText, WhatsAppLinkDigitsCountryCodeAndEncoding) {
  struct Case {
    std::string phone, message, want;
  } cases[] = {
      {"+92 300 1234567", "Hi", "https://wa.me/923001234567?text=Hi"},
      {"0300-1234567", "Hi", "https://wa.me/923001234567?text=Hi"},
      {"n/a", "Hi", "https://wa.me/?text=Hi"},
      {"00441", "x", "https://wa.me/920441?text=x"},  // only one leading 0 is replaced
      {"0300", "a b\nc&d?e/f~", "https://wa.me/92300?text=a%20b%0Ac%26d%3Fe/f~"},
      {"0300", "\xC3\xA9", "https://wa.me/92300?text=%C3%A9"},
  };
  for (const auto& c : cases) EXPECT_EQ(comm::whatsapp_link(c.phone, c.message), c.want) << c.phone;
}

TEST(WireText, SecretsAreCutFromTexts) {
  // The empty entry must be skipped, since an empty text matches at every position.
  EXPECT_EQ(comm::without_secrets("login pw=s3cr3t! failed for s3cr3t!", {"s3cr3t!", ""}),
            "login pw=*** failed for ***");
  // A secret is also cut in its percent-encoded form, as it would appear in a URL.
  EXPECT_EQ(comm::without_secrets("url?token=a%20b", {"a b"}), "url?token=***");
  EXPECT_EQ(comm::without_secrets("nothing here", {}), "nothing here");
}

TEST(WireText, MailHeadersEncodeNonAsciiAndSpotLineBreaks) {
  EXPECT_EQ(comm::mail_header_text("Invoice / Receipt"), "Invoice / Receipt");
  EXPECT_EQ(comm::mail_header_text("M\xC3\xBCller"), "=?UTF-8?B?TcO8bGxlcg==?=");
  // A long subject is cut into words between whole characters, each within the limit.
  std::string long_subject;
  // Thirty characters of two bytes each make 60 bytes, too many for one encoded word.
  for (int i = 0; i < 30; ++i) long_subject += "\xC3\xA9";
  auto encoded = comm::mail_header_text(long_subject);
  // An encoded word may have 75 characters, 12 of them for the frame, which leaves room for 60 of
  // base64, or 45 bytes. A cut at 45 would split a two-byte character, so the first word takes 44.
  EXPECT_EQ(encoded, "=?UTF-8?B?" + comm::base64(long_subject.substr(0, 44)) + "?= =?UTF-8?B?" +
                         comm::base64(long_subject.substr(44)) + "?=");
  // The length 3 is needed because the constructor would otherwise stop at the zero byte and the
  // text would be just "a".
  for (const std::string& bad : {std::string("a\rb"), std::string("a\nb"), std::string("a\0b", 3)})
    EXPECT_TRUE(comm::breaks_header(bad));
  EXPECT_FALSE(comm::breaks_header("a b\tc"));
}

TEST(WireText, UnconfiguredOrPlainHttpChannelsFailBeforeAnyConnection) {
  test::TestEnv env;
  auto& db = *env.db;
  // If nothing is thrown, the result is a text that matches no expected message, so the comparison
  // fails. Exceptions other than Error pass through and fail the test.
  auto error_of = [](const std::function<void()>& f) -> std::string {
    try {
      f();
    } catch (const Error& e) {
      return e.what();
    }
    return "no failure";
  };
  auto pdf = env.dir.path() / "r.pdf";
  // The file exists, so the portal failures below come from the settings and not from a missing
  // report.
  test::write_file(pdf, "%PDF-1.4\n");
  EXPECT_EQ(error_of([&] { comm::send_webhook(db, "whatsapp", "0300", "m"); }),
            "The Whatsapp provider webhook is not configured.");
  EXPECT_EQ(error_of([&] { comm::send_webhook(db, "sms", "0300", "m"); }),
            "The Sms provider webhook is not configured.");
  EXPECT_EQ(error_of([&] { comm::publish_to_portal(db, "INV-1", "x", "KV-1", "1", pdf); }),
            "The portal API URL is not configured.");
  // An address made only of slashes counts as not configured.
  db.set_setting("portal_api_url", "///");
  EXPECT_EQ(error_of([&] { comm::publish_to_portal(db, "INV-1", "x", "KV-1", "1", pdf); }),
            "The portal API URL is not configured.");
  // Tokens and patient data never travel without TLS.
  db.set_setting("sms_webhook_url", "http://127.0.0.1:9/sms");
  EXPECT_EQ(error_of([&] { comm::send_webhook(db, "sms", "0300", "m"); }),
            "The Sms provider webhook must be an https:// address.");
  // The address has to be acceptable before the token's own check can show; with the http address
  // still set, the TLS message would come first.
  db.set_setting("sms_webhook_url", "https://127.0.0.1:9/sms");
  db.set_setting("sms_api_token", "tok\r\nX-Injected: 1");
  EXPECT_EQ(error_of([&] { comm::send_webhook(db, "sms", "0300", "m"); }),
            "The Sms API token holds a line break; nothing was sent.");
  EXPECT_EQ(error_of([&] { comm::send_email(db, "p@x.test", "S", "B"); }), "Email/SMTP settings are incomplete.");
}
