#pragma once
#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "communications/channels.h"
#include "core/data_paths.h"

namespace kelvane {
class Database;
}
namespace kelvane::platform {
class Desktop;
}

namespace kelvane::reports {

// What a package carries about its invoice and patient.
struct PatientPackage {
  std::int64_t invoice_id = 0;
  std::string invoice_no, portal_access_id, portal_pin;
  std::string name, phone, email;
};
std::optional<PatientPackage> patient_package(Database& db, std::int64_t invoice_id);

// The access message: centre name, "Your {kind} is ready.", invoice, access ID, PIN, the portal
// line when a public URL is set, and the closing line; no line break at the end.
std::string access_message(Database& db, const PatientPackage& pkg, const std::string& kind);

// The invoice on which a report's test was billed.
std::optional<std::int64_t> report_invoice_id(Database& db, std::int64_t report_id);

// The ways a package leaves the program. The live set calls the channels; tests record.
class Delivery {
 public:
  virtual ~Delivery() = default;
  virtual void email(const std::string& to, const std::string& subject, const std::string& body,
                     const std::filesystem::path& attachment) = 0;
  virtual void webhook(const std::string& channel, const std::string& phone, const std::string& message,
                       const std::string& document_url) = 0;
  virtual void whatsapp_window(const std::string& phone, const std::string& message) = 0;
  virtual nlohmann::json publish(const std::string& invoice_no, const std::string& patient_name,
                                 const std::string& access_id, const std::string& pin,
                                 const std::filesystem::path& report) = 0;
};

// What the live channels take from the database, read in one go so that the sending itself
// needs no database (it may run on another thread).
struct ChannelSettings {
  communications::MailSettings mail;
  communications::WebhookSettings whatsapp, sms;
  communications::PortalSettings portal;
  static ChannelSettings read(Database& db);
};

class LiveDelivery final : public Delivery {
 public:
  LiveDelivery(Database& db, platform::Desktop& desktop, const communications::Connection& connection = {},
               const communications::ChannelLimits& limits = {})
      : LiveDelivery(ChannelSettings::read(db), desktop, connection, limits) {}
  LiveDelivery(ChannelSettings settings, platform::Desktop& desktop, const communications::Connection& connection,
               const communications::ChannelLimits& limits)
      : settings_(std::move(settings)), desktop_(desktop), connection_(connection), limits_(limits) {}
  void email(const std::string& to, const std::string& subject, const std::string& body,
             const std::filesystem::path& attachment) override;
  void webhook(const std::string& channel, const std::string& phone, const std::string& message,
               const std::string& document_url) override;
  void whatsapp_window(const std::string& phone, const std::string& message) override;
  nlohmann::json publish(const std::string& invoice_no, const std::string& patient_name, const std::string& access_id,
                         const std::string& pin, const std::filesystem::path& report) override;

 private:
  ChannelSettings settings_;
  platform::Desktop& desktop_;
  communications::Connection connection_;
  communications::ChannelLimits limits_;
};

struct SendResult {
  std::vector<std::string> done, failures;
};

// The channel run: e-mail, WhatsApp, SMS in that order, as `choice` ("AUTO", "ALL", "EMAIL",
// "WHATSAPP", "SMS"; anything else selects nothing) allows. The click-to-chat window is used
// only when not quiet. A failure never stops the next channel. Always writes one
// PATIENT_PACKAGE_SEND row; no credential reaches it.
SendResult send_channels(Database& db, Delivery& delivery, const PatientPackage& pkg, const std::string& subject,
                         const std::string& message, const std::filesystem::path& attachment, const std::string& choice,
                         bool quiet);

// The same run in three steps, so that only the middle one (which needs no database) waits on
// the network: what to send where, the sending, and the audit row.
struct ChannelPlan {
  PatientPackage pkg;
  std::string subject, message, document_url;
  std::filesystem::path attachment;
  bool email = false, whatsapp_hook = false, whatsapp_window = false, sms = false;
  std::vector<std::string> credentials;  // removed from every failure text
};
ChannelPlan plan_channels(Database& db, const PatientPackage& pkg, const std::string& subject,
                          const std::string& message, const std::filesystem::path& attachment,
                          const std::string& choice, bool quiet);
SendResult run_channels(Delivery& delivery, const ChannelPlan& plan);
void record_channels(Database& db, const ChannelPlan& plan, const SendResult& result);

// The "Send Result" text.
std::string send_result_text(const SendResult& result);

// Publishes the branded copy of a report to the portal and audits the outcome
// (PORTAL_PUBLISHED or PORTAL_PUBLISH_FAILED). Nothing when the report has no file.
struct PublishOutcome {
  bool attempted = false;
  std::optional<std::string> error;
};
PublishOutcome publish_report(Database& db, const DataPaths& paths, Delivery& delivery, std::int64_t report_id);

// The same in three steps. The request is nothing when the report has no file; making the
// branded copy may throw.
struct PublishRequest {
  std::int64_t report_id = 0;
  std::string invoice_no, patient_name, access_id, pin;
  std::filesystem::path branded;
  std::vector<std::string> credentials;
};
std::optional<PublishRequest> publish_request(Database& db, const DataPaths& paths, std::int64_t report_id);
// The portal's reply, or the failure's text without credentials.
struct PublishReply {
  std::optional<nlohmann::json> reply;
  std::string error;
};
PublishReply send_publish(Delivery& delivery, const PublishRequest& request);
PublishOutcome record_publish(Database& db, std::int64_t report_id, const PublishReply& reply);

// Removes every stored credential (as is and percent-encoded) from a text that is about to be
// shown or recorded.
std::string without_credentials(Database& db, const std::string& text);
// The stored credentials, in clear.
std::vector<std::string> credentials(Database& db);

}  // namespace kelvane::reports
