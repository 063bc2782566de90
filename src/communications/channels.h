#pragma once
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "communications/secure_client.h"

namespace kelvane {
class Database;
}
namespace kelvane::platform {
class Desktop;
}

namespace kelvane::communications {

// The four ways the program reaches a patient or the portal. Each reads its settings afresh
// from the database, writes nothing to it, and fails with kelvane::Error carrying the text to
// show; no credential is ever part of that text. Each also comes in a form that takes the
// settings as plain values, for a caller that reads them on one thread and sends on another.
//
// Certificates and host names are always verified, against the system's trusted roots unless
// the caller's TlsOptions name another authority (only the test suite does).

// The default time-outs; tests pass shorter ones.
inline constexpr Limits MAIL_LIMITS{};
inline constexpr Limits WEBHOOK_LIMITS{std::chrono::milliseconds(30000), std::chrono::milliseconds(30000),
                                       std::chrono::milliseconds(30000)};
inline constexpr Limits PORTAL_LIMITS{std::chrono::milliseconds(90000), std::chrono::milliseconds(90000),
                                      std::chrono::milliseconds(90000)};

// The time-outs of the three channels together.
struct ChannelLimits {
  Limits mail = MAIL_LIMITS;
  Limits webhook = WEBHOOK_LIMITS;
  Limits portal = PORTAL_LIMITS;
};

// The settings each channel reads, as the database holds them (protected ones in clear).
struct MailSettings {
  std::string host, port, user, password, sender;
  static MailSettings read(Database& db);
};
struct WebhookSettings {
  std::string channel, url, token;
  static WebhookSettings read(Database& db, const std::string& channel);
};
struct PortalSettings {
  std::string base, key;
  static PortalSettings read(Database& db);
};

// E-mail over SMTP with implicit TLS; with an attachment a mixed multipart message.
void send_email(Database& db, const std::string& to_email, const std::string& subject, const std::string& body,
                const std::filesystem::path& attachment = {}, const Limits& limits = MAIL_LIMITS,
                const Connection& connection = {});
void send_email(const MailSettings& settings, const std::string& to_email, const std::string& subject,
                const std::string& body, const std::filesystem::path& attachment, const Limits& limits,
                const Connection& connection);

// POST of {"channel", "to", "message", "document_url"} to "{channel}_webhook_url".
void send_webhook(Database& db, const std::string& channel, const std::string& phone, const std::string& message,
                  const std::string& document_url = "", const Limits& limits = WEBHOOK_LIMITS,
                  const Connection& connection = {});
void send_webhook(const WebhookSettings& settings, const std::string& phone, const std::string& message,
                  const std::string& document_url, const Limits& limits, const Connection& connection);

// The click-to-chat address for a phone number and a message.
std::string whatsapp_link(const std::string& phone, const std::string& message);
// Opens that address in the browser. Never fails.
void open_whatsapp(platform::Desktop& desktop, const std::string& phone, const std::string& message);

// Publishes a report file to the portal and returns its decoded reply ({} for an empty body).
nlohmann::json publish_to_portal(Database& db, const std::string& invoice_no, const std::string& patient_name,
                                 const std::string& access_id, const std::string& pin,
                                 const std::filesystem::path& report_path, const Limits& limits = PORTAL_LIMITS,
                                 const Connection& connection = {});
nlohmann::json publish_to_portal(const PortalSettings& settings, const std::string& invoice_no,
                                 const std::string& patient_name, const std::string& access_id, const std::string& pin,
                                 const std::filesystem::path& report_path, const Limits& limits,
                                 const Connection& connection);

}  // namespace kelvane::communications
