#pragma once
#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

namespace kelvane {
class Database;
}
namespace kelvane::platform {
class Desktop;
}

namespace kelvane::communications {

// The four ways the program reaches a patient or the portal. Each reads its settings afresh
// from the database, writes nothing to it, and fails with kelvane::Error carrying the text to
// show; no credential is ever part of that text.
//
// Certificates and host names are always verified against the system's trusted roots. Only
// the test suite sets KELVANE_TEST_CA_FILE: it then names the one CA file to trust instead,
// so that tests can run servers with a certificate authority of their own.

// How long a channel may wait. The defaults are the program's; tests pass shorter ones.
struct Limits {
  std::chrono::milliseconds connect{30000};  // connection, TLS handshake and server greeting
  std::chrono::milliseconds step{30000};     // each SMTP reply; a stalled upload or download
  std::chrono::milliseconds total{0};        // the whole HTTP call (0: no overall cap)
};
inline constexpr Limits MAIL_LIMITS{};
inline constexpr Limits WEBHOOK_LIMITS{std::chrono::milliseconds(30000), std::chrono::milliseconds(30000),
                                       std::chrono::milliseconds(30000)};
inline constexpr Limits PORTAL_LIMITS{std::chrono::milliseconds(90000), std::chrono::milliseconds(90000),
                                      std::chrono::milliseconds(90000)};

// E-mail over SMTP with implicit TLS; with an attachment a mixed multipart message.
void send_email(Database& db, const std::string& to_email, const std::string& subject, const std::string& body,
                const std::filesystem::path& attachment = {}, const Limits& limits = MAIL_LIMITS);

// POST of {"channel", "to", "message", "document_url"} to "{channel}_webhook_url".
void send_webhook(Database& db, const std::string& channel, const std::string& phone, const std::string& message,
                  const std::string& document_url = "", const Limits& limits = WEBHOOK_LIMITS);

// The click-to-chat address for a phone number and a message.
std::string whatsapp_link(const std::string& phone, const std::string& message);
// Opens that address in the browser. Never fails.
void open_whatsapp(platform::Desktop& desktop, const std::string& phone, const std::string& message);

// Publishes a report file to the portal and returns its decoded reply ({} for an empty body).
nlohmann::json publish_to_portal(Database& db, const std::string& invoice_no, const std::string& patient_name,
                                 const std::string& access_id, const std::string& pin,
                                 const std::filesystem::path& report_path, const Limits& limits = PORTAL_LIMITS);

}  // namespace kelvane::communications
