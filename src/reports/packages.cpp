#include "reports/packages.h"

#include <functional>

#include "branding/branded_report.h"
#include "communications/channels.h"
#include "communications/wire_text.h"
#include "core/database.h"
#include "core/formats.h"

namespace kelvane::reports {

namespace {

std::string join(const std::vector<std::string>& items, const std::string& sep) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) out += (i ? sep : "") + items[i];
  return out;
}

}  // namespace

std::optional<PatientPackage> patient_package(Database& db, std::int64_t invoice_id) {
  auto row = db.one(
      "SELECT i.id, i.invoice_no, i.portal_access_id, i.portal_pin, p.name, p.phone, p.email "
      "FROM invoices i JOIN patients p ON p.id = i.patient_id WHERE i.id = ?",
      {invoice_id});
  if (!row) return std::nullopt;
  return PatientPackage{row->integer(0), row->text(1), row->text(2), row->text(3),
                        row->text(4),    row->text(5), row->text(6)};
}

std::string access_message(Database& db, const PatientPackage& pkg, const std::string& kind) {
  std::vector<std::string> lines = {db.setting("center_name"), "Your " + kind + " is ready.",
                                    "Invoice: " + pkg.invoice_no, "Access ID: " + pkg.portal_access_id,
                                    "PIN: " + pkg.portal_pin};
  std::string url = trim(db.setting("portal_public_url"));
  if (!url.empty()) lines.push_back("Portal: " + url);
  lines.push_back("Keep this PIN private. Powered by TAVRO.");
  return join(lines, "\n");
}

std::optional<std::int64_t> report_invoice_id(Database& db, std::int64_t report_id) {
  auto row = db.one(
      "SELECT i.id FROM reports r JOIN invoice_items ii ON ii.id = r.invoice_item_id "
      "JOIN invoices i ON i.id = ii.invoice_id WHERE r.id = ?",
      {report_id});
  if (!row) return std::nullopt;
  return row->integer(0);
}

void LiveDelivery::email(const std::string& to, const std::string& subject, const std::string& body,
                         const std::filesystem::path& attachment) {
  communications::send_email(db_, to, subject, body, attachment);
}
void LiveDelivery::webhook(const std::string& channel, const std::string& phone, const std::string& message,
                           const std::string& document_url) {
  communications::send_webhook(db_, channel, phone, message, document_url);
}
void LiveDelivery::whatsapp_window(const std::string& phone, const std::string& message) {
  communications::open_whatsapp(desktop_, phone, message);
}
nlohmann::json LiveDelivery::publish(const std::string& invoice_no, const std::string& patient_name,
                                     const std::string& access_id, const std::string& pin,
                                     const std::filesystem::path& report) {
  return communications::publish_to_portal(db_, invoice_no, patient_name, access_id, pin, report);
}

std::string without_credentials(Database& db, const std::string& text) {
  std::vector<std::string> secrets;
  for (const char* key : {"smtp_password", "whatsapp_api_token", "sms_api_token", "portal_api_key"})
    secrets.push_back(db.setting(key));
  return communications::without_secrets(text, secrets);
}

SendResult send_channels(Database& db, Delivery& delivery, const PatientPackage& pkg, const std::string& subject,
                         const std::string& message, const std::filesystem::path& attachment,
                         const std::string& choice, bool quiet) {
  SendResult result;
  bool every = choice == "AUTO" || choice == "ALL";
  // Runs one channel: its label when it worked, its label and reason when it did not.
  auto attempt = [&](const std::string& label, const std::function<void()>& send) {
    try {
      send();
      result.done.push_back(label);
    } catch (const std::exception& e) {
      result.failures.push_back(label + ": " + without_credentials(db, e.what()));
    }
  };
  if ((every || choice == "EMAIL") && !pkg.email.empty())
    attempt("Email", [&] { delivery.email(pkg.email, subject, message, attachment); });
  std::string document_url = db.setting("portal_public_url");
  if ((every || choice == "WHATSAPP") && !pkg.phone.empty()) {
    if (!db.setting("whatsapp_webhook_url").empty()) {
      attempt("WhatsApp", [&] { delivery.webhook("whatsapp", pkg.phone, message, document_url); });
    } else if (!quiet) {
      delivery.whatsapp_window(pkg.phone, message);
      result.done.push_back("WhatsApp window");
    }
  }
  if ((every || choice == "SMS") && !pkg.phone.empty() && !db.setting("sms_webhook_url").empty())
    attempt("SMS", [&] { delivery.webhook("sms", pkg.phone, message, document_url); });
  db.audit("PATIENT_PACKAGE_SEND",
           pkg.invoice_no + ": " + join(result.done, ", ") + "; errors=" + join(result.failures, "; "));
  return result;
}

std::string send_result_text(const SendResult& result) {
  std::string text = result.done.empty() ? "No configured delivery channel is available."
                                         : "Sent/Open: " + join(result.done, ", ");
  if (!result.failures.empty()) text += "\n\n" + join(result.failures, "\n");
  return text;
}

PublishOutcome publish_report(Database& db, const DataPaths& paths, Delivery& delivery, std::int64_t report_id) {
  auto row = db.one(
      "SELECT r.pdf_path, i.invoice_no, i.portal_access_id, i.portal_pin, p.name FROM reports r "
      "JOIN invoice_items ii ON ii.id = r.invoice_item_id JOIN invoices i ON i.id = ii.invoice_id "
      "JOIN patients p ON p.id = i.patient_id WHERE r.id = ?",
      {report_id});
  if (!row || row->text(0).empty()) return {};
  std::string id = std::to_string(report_id);
  try {
    auto branded = branding::branded_report_pdf(db, paths, report_id);
    auto reply = delivery.publish(row->text(1), row->text(4), row->text(2), row->text(3), branded);
    db.audit("PORTAL_PUBLISHED", id + ": " + without_credentials(db, reply.dump()));
    return {true, std::nullopt};
  } catch (const std::exception& e) {
    std::string text = without_credentials(db, e.what());
    db.audit("PORTAL_PUBLISH_FAILED", id + ": " + text);
    return {true, text};
  }
}

}  // namespace kelvane::reports
