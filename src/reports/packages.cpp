/*
 * Sends a patient's package by e-mail, WhatsApp and SMS, and publishes branded reports to the
 * portal. Both jobs have three steps: the first reads the database into a plan or request, the
 * second talks only to a Delivery, and the third writes the audit row. send_channels and
 * publish_report run the steps back to back, while a caller that sends on another thread can call
 * them singly. The credentials travel inside the plan or request, so that the middle step can
 * clean failure texts without the database.
 */
#include "reports/packages.h"

#include <functional>

#include "branding/branded_report.h"
#include "communications/channels.h"
#include "communications/wire_text.h"
#include "core/database.h"
#include "core/formats.h"
#include "core/protected_settings.h"

namespace kelvane::reports {

namespace {

std::string join(const std::vector<std::string>& items, const std::string& sep) {
  std::string out;
  // The separator goes before each item but the first, so an empty list gives an empty string.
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
  // Columns are read by position and nearly all are text, so the SELECT order and the field order
  // must change together; a swap would still compile.
  return PatientPackage{row->integer(0), row->text(1), row->text(2), row->text(3),
                        row->text(4),    row->text(5), row->text(6)};
}

std::string access_message(Database& db, const PatientPackage& pkg, const std::string& kind) {
  std::vector<std::string> lines = {db.setting("center_name"), "Your " + kind + " is ready.",
                                    "Invoice: " + pkg.invoice_no, "Access ID: " + pkg.portal_access_id,
                                    "PIN: " + pkg.portal_pin};
  // Trimmed first, so an address of spaces alone adds no portal line.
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

ChannelSettings ChannelSettings::read(Database& db) {
  // The values follow the field order. WhatsApp and SMS share one type, so swapping them would
  // compile and send to the wrong hook. A LiveDelivery keeps what was read here; settings changed
  // later reach only one built afterwards.
  return {communications::MailSettings::read(db), communications::WebhookSettings::read(db, "whatsapp"),
          communications::WebhookSettings::read(db, "sms"), communications::PortalSettings::read(db)};
}

void LiveDelivery::email(const std::string& to, const std::string& subject, const std::string& body,
                         const std::filesystem::path& attachment) {
  communications::send_email(settings_.mail, to, subject, body, attachment, limits_.mail, connection_);
}
void LiveDelivery::webhook(const std::string& channel, const std::string& phone, const std::string& message,
                           const std::string& document_url) {
  // Any channel name other than "sms" uses the WhatsApp hook.
  const auto& hook = channel == "sms" ? settings_.sms : settings_.whatsapp;
  communications::send_webhook(hook, phone, message, document_url, limits_.webhook, connection_);
}
void LiveDelivery::whatsapp_window(const std::string& phone, const std::string& message) {
  communications::open_whatsapp(desktop_, phone, message);
}
nlohmann::json LiveDelivery::publish(const std::string& invoice_no, const std::string& patient_name,
                                     const std::string& access_id, const std::string& pin,
                                     const std::filesystem::path& report) {
  return communications::publish_to_portal(settings_.portal, invoice_no, patient_name, access_id, pin, report,
                                           limits_.portal, connection_);
}

std::vector<std::string> credentials(Database& db) {
  std::vector<std::string> secrets;
  for (auto key : PROTECTED_SETTING_KEYS) secrets.push_back(db.setting(std::string(key)));
  return secrets;
}

std::string without_credentials(Database& db, const std::string& text) {
  return communications::without_secrets(text, credentials(db));
}

ChannelPlan plan_channels(Database& db, const PatientPackage& pkg, const std::string& subject,
                          const std::string& message, const std::filesystem::path& attachment,
                          const std::string& choice, bool quiet) {
  // The document address given to the webhooks is the portal's public address; the file itself
  // goes out only as the e-mail attachment.
  ChannelPlan plan{pkg, subject, message, db.setting("portal_public_url"), attachment};
  bool every = choice == "AUTO" || choice == "ALL";
  plan.email = (every || choice == "EMAIL") && !pkg.email.empty();
  // A stored webhook address rules out the window. With "AUTO", a phone number and no webhook, the
  // window is planned when quiet is false, and WhatsApp is left out when it is true.
  if ((every || choice == "WHATSAPP") && !pkg.phone.empty()) {
    plan.whatsapp_hook = !db.setting("whatsapp_webhook_url").empty();
    plan.whatsapp_window = !plan.whatsapp_hook && !quiet;
  }
  // SMS has no window to fall back on, so without a webhook address it is left out of the plan and
  // reported neither as done nor as failed.
  plan.sms = (every || choice == "SMS") && !pkg.phone.empty() && !db.setting("sms_webhook_url").empty();
  plan.credentials = credentials(db);
  return plan;
}

SendResult run_channels(Delivery& delivery, const ChannelPlan& plan) {
  SendResult result;
  // Runs one channel: its label when it worked, its label and reason when it did not.
  auto attempt = [&](const std::string& label, const std::function<void()>& send) {
    // The exception ends here as text, so that the run can go on to the next channel. The text is
    // cleaned before it is stored, because the result is both shown and written to the audit row.
    try {
      send();
      result.done.push_back(label);
    } catch (const std::exception& e) {
      result.failures.push_back(label + ": " + communications::without_secrets(e.what(), plan.credentials));
    }
  };
  const auto& pkg = plan.pkg;
  if (plan.email) attempt("Email", [&] { delivery.email(pkg.email, plan.subject, plan.message, plan.attachment); });
  if (plan.whatsapp_hook)
    attempt("WhatsApp", [&] { delivery.webhook("whatsapp", pkg.phone, plan.message, plan.document_url); });
  if (plan.whatsapp_window) {
    delivery.whatsapp_window(pkg.phone, plan.message);
    result.done.push_back("WhatsApp window");
  }
  if (plan.sms) attempt("SMS", [&] { delivery.webhook("sms", pkg.phone, plan.message, plan.document_url); });
  return result;
}

void record_channels(Database& db, const ChannelPlan& plan, const SendResult& result) {
  // With "Email" done and "SMS: timeout" failed, the text after the invoice number is ": Email;
  // errors=SMS: timeout". A plan that selected nothing still gets its row, with both lists empty.
  db.audit("PATIENT_PACKAGE_SEND",
           plan.pkg.invoice_no + ": " + join(result.done, ", ") + "; errors=" + join(result.failures, "; "));
}

SendResult send_channels(Database& db, Delivery& delivery, const PatientPackage& pkg, const std::string& subject,
                         const std::string& message, const std::filesystem::path& attachment, const std::string& choice,
                         bool quiet) {
  auto plan = plan_channels(db, pkg, subject, message, attachment, choice, quiet);
  auto result = run_channels(delivery, plan);
  record_channels(db, plan, result);
  return result;
}

std::string send_result_text(const SendResult& result) {
  std::string text =
      result.done.empty() ? "No configured delivery channel is available." : "Sent/Open: " + join(result.done, ", ");
  // Failures come after a blank line, one to a line.
  if (!result.failures.empty()) text += "\n\n" + join(result.failures, "\n");
  return text;
}

std::optional<PublishRequest> publish_request(Database& db, const DataPaths& paths, std::int64_t report_id) {
  auto row = db.one(
      "SELECT r.pdf_path, i.invoice_no, i.portal_access_id, i.portal_pin, p.name FROM reports r "
      "JOIN invoice_items ii ON ii.id = r.invoice_item_id JOIN invoices i ON i.id = ii.invoice_id "
      "JOIN patients p ON p.id = i.patient_id WHERE r.id = ?",
      {report_id});
  // An unknown report and one without a file path both end here, before a branded copy is made.
  if (!row || row->text(0).empty()) return std::nullopt;
  // The request holds the patient's name before the access ID and PIN, while the query returns it
  // last, hence the column order 1, 4, 2, 3.
  PublishRequest request{report_id, row->text(1), row->text(4), row->text(2), row->text(3)};
  request.credentials = credentials(db);
  request.branded = branding::branded_report_pdf(db, paths, report_id);
  return request;
}

PublishReply send_publish(Delivery& delivery, const PublishRequest& r) {
  // A failed publish comes back as a value, so this step can run away from the code that records
  // it. The credentials come from the request, not from the database.
  try {
    return {delivery.publish(r.invoice_no, r.patient_name, r.access_id, r.pin, r.branded), {}};
  } catch (const std::exception& e) {
    return {std::nullopt, communications::without_secrets(e.what(), r.credentials)};
  }
}

PublishOutcome record_publish(Database& db, std::int64_t report_id, const PublishReply& reply) {
  std::string id = std::to_string(report_id);
  // The presence of a reply decides the outcome, not the error text. The portal's reply is cleaned
  // here, since it may repeat what was sent; the error text must arrive already cleaned, as both
  // callers' paths in publish_report ensure.
  if (reply.reply) {
    db.audit("PORTAL_PUBLISHED", id + ": " + without_credentials(db, reply.reply->dump()));
    return {true, std::nullopt};
  }
  db.audit("PORTAL_PUBLISH_FAILED", id + ": " + reply.error);
  return {true, reply.error};
}

PublishOutcome publish_report(Database& db, const DataPaths& paths, Delivery& delivery, std::int64_t report_id) {
  std::optional<PublishRequest> request;
  try {
    // Making the branded copy can throw, and that is audited as a failed publish just like a
    // network error. No request exists then, so the credentials are read from the database for the
    // cleaning.
    request = publish_request(db, paths, report_id);
  } catch (const std::exception& e) {
    return record_publish(db, report_id, {std::nullopt, without_credentials(db, e.what())});
  }
  // Without a file the outcome keeps attempted at false and no audit row is written.
  if (!request) return {};
  return record_publish(db, report_id, send_publish(delivery, *request));
}

}  // namespace kelvane::reports
