#pragma once
#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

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

class LiveDelivery final : public Delivery {
 public:
  LiveDelivery(Database& db, platform::Desktop& desktop) : db_(db), desktop_(desktop) {}
  void email(const std::string& to, const std::string& subject, const std::string& body,
             const std::filesystem::path& attachment) override;
  void webhook(const std::string& channel, const std::string& phone, const std::string& message,
               const std::string& document_url) override;
  void whatsapp_window(const std::string& phone, const std::string& message) override;
  nlohmann::json publish(const std::string& invoice_no, const std::string& patient_name, const std::string& access_id,
                         const std::string& pin, const std::filesystem::path& report) override;

 private:
  Database& db_;
  platform::Desktop& desktop_;
};

struct SendResult {
  std::vector<std::string> done, failures;
};

// The channel run: e-mail, WhatsApp, SMS in that order, as `choice` ("AUTO", "ALL", "EMAIL",
// "WHATSAPP", "SMS"; anything else selects nothing) allows. The click-to-chat window is used
// only when not quiet. A failure never stops the next channel. Always writes one
// PATIENT_PACKAGE_SEND row; no credential reaches it.
SendResult send_channels(Database& db, Delivery& delivery, const PatientPackage& pkg, const std::string& subject,
                         const std::string& message, const std::filesystem::path& attachment,
                         const std::string& choice, bool quiet);

// The "Send Result" text.
std::string send_result_text(const SendResult& result);

// Publishes the branded copy of a report to the portal and audits the outcome
// (PORTAL_PUBLISHED or PORTAL_PUBLISH_FAILED). Nothing when the report has no file.
struct PublishOutcome {
  bool attempted = false;
  std::optional<std::string> error;
};
PublishOutcome publish_report(Database& db, const DataPaths& paths, Delivery& delivery, std::int64_t report_id);

// Removes every stored credential (as is and percent-encoded) from a text that is about to be
// shown or recorded.
std::string without_credentials(Database& db, const std::string& text);

}  // namespace kelvane::reports
