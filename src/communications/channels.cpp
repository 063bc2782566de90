/*
 * Sends mails over SMTPS, posts webhook messages and publishes report files over HTTPS, and builds
 * click-to-chat links. Each of the three senders has a thin form that reads its settings from the
 * database and passes them to a second form that works from plain values. That second form checks
 * the settings first, builds one SecureTransfer, runs it and then judges the outcome, so a refused
 * setting costs no connection. Text that may echo a credential goes through fail(), which strips
 * the secrets listed for the call. Nothing is kept between calls.
 */
#include "communications/channels.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>

#include "communications/wire_text.h"
#include "core/database.h"
#include "core/error.h"
#include "core/files.h"
#include "core/formats.h"
#include "platform/desktop.h"

namespace kelvane::communications {

namespace {

// A setting, or `fallback` when the key has no row at all; a stored empty value stays empty.
std::string setting_or(Database& db, const std::string& key, const std::string& fallback) {
  // The row is looked up first because a missing key and a stored empty value need different
  // answers.
  if (!db.one("SELECT 1 FROM settings WHERE key = ?", {key})) return fallback;
  return db.setting(key);
}

// Takes text built from settings, server replies or parser messages, which may repeat a password
// or key. It never returns, so publish_to_portal can end on it without a return value.
[[noreturn]] void fail(const std::string& title, const std::string& text, const std::vector<std::string>& secrets) {
  throw Error(title, without_secrets(text, secrets));
}

// A header whose value may be empty: libcurl sends "Name:" with nothing after it only when
// given "Name;".
std::string header_line(const std::string& name, const std::string& value) {
  return value.empty() ? name + ";" : name + ": " + value;
}

// An empty file gives an empty string: copying nothing marks only the output stream as failed, and
// the checks look at the input stream. The error names the file without its folder.
std::string read_whole(const std::filesystem::path& path, const std::string& title) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  if (in) bytes << in.rdbuf();
  if (!in || in.bad()) throw Error(title, "The file cannot be read: " + path.filename().string());
  return bytes.str();
}

// Chooses by the last extension in lower case, so "Scan.PNG" gives image/png. An unlisted or
// absent extension falls back to application/pdf.
std::string content_type_for(const std::filesystem::path& file) {
  static const std::pair<const char*, const char*> TYPES[] = {
      {".pdf", "application/pdf"}, {".png", "image/png"},
      {".jpg", "image/jpeg"},      {".jpeg", "image/jpeg"},
      {".txt", "text/plain"},      {".html", "text/html"},
      {".csv", "text/csv"},        {".xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
      {".zip", "application/zip"}};
  std::string ext = to_lower_ascii(file.extension().string());
  for (const auto& [e, type] : TYPES)
    if (ext == e) return type;
  return "application/pdf";
}

// The body of a mail without attachment: plain text, Base64 in lines of 76.
std::string plain_mail(const std::string& from, const std::string& to, const std::string& subject,
                       const std::string& body) {
  // The blank line closing this text ends the headers, so a new header must go before it; whatever
  // follows is body.
  std::string msg = "From: " + from + "\r\nTo: " + to + "\r\nSubject: " + mail_header_text(subject) +
                    "\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n"
                    "Content-Transfer-Encoding: base64\r\n\r\n";
  std::string encoded = base64(body);
  // A 60-byte body encodes to 80 characters and goes out as one line of 76 and one of 4. An empty
  // body adds no line.
  for (size_t i = 0; i < encoded.size(); i += 76) msg += encoded.substr(i, 76) + "\r\n";
  return msg;
}

}  // namespace

MailSettings MailSettings::read(Database& db) {
  // The default port applies when the key has no row; a stored blank port arrives here as "", and
  // send_email then uses 465 as well.
  return {setting_or(db, "smtp_host", ""), setting_or(db, "smtp_port", "465"), setting_or(db, "smtp_user", ""),
          setting_or(db, "smtp_password", ""), setting_or(db, "smtp_sender", "")};
}

// The channel name is the prefix of both keys: "sms" reads "sms_webhook_url" and "sms_api_token".
// It is used exactly as given, so its spelling must match the stored keys.
WebhookSettings WebhookSettings::read(Database& db, const std::string& channel) {
  return {channel, setting_or(db, channel + "_webhook_url", ""), setting_or(db, channel + "_api_token", "")};
}

PortalSettings PortalSettings::read(Database& db) {
  return {setting_or(db, "portal_api_url", ""), setting_or(db, "portal_api_key", "")};
}

void send_email(Database& db, const std::string& to_email, const std::string& subject, const std::string& body,
                const std::filesystem::path& attachment, const Limits& limits, const Connection& connection) {
  send_email(MailSettings::read(db), to_email, subject, body, attachment, limits, connection);
}

// Settles sender and port, refuses bad values, then sends one of two shapes of message. With an
// attachment libcurl assembles the MIME parts from the handle; without one, plain_mail writes the
// whole message, headers included.
void send_email(const MailSettings& settings, const std::string& to_email, const std::string& subject,
                const std::string& body, const std::filesystem::path& attachment, const Limits& limits,
                const Connection& connection) {
  const std::string& host = settings.host;
  const std::string& user = settings.user;
  std::string sender = settings.sender;
  std::string port_text = trim(settings.port);
  const std::vector<std::string> secrets = {settings.password};
  // The fallback must come before the checks below, which then cover the address really used,
  // whichever setting it came from.
  if (sender.empty()) sender = user;

  long port = 465;
  if (!port_text.empty()) {
    bool digits = std::all_of(port_text.begin(), port_text.end(), [](char c) { return c >= '0' && c <= '9'; });
    // The length limit comes before std::stol, so a long run of digits is refused here and cannot
    // overflow the conversion. "00465" passes and becomes 465; "99999" passes here and is stopped
    // by the range check.
    if (!digits || port_text.size() > 5) fail("Email", "The SMTP port is not a whole number: " + port_text, secrets);
    port = std::stol(port_text);
    if (port < 1 || port > 65535) fail("Email", "The SMTP port is out of range: " + port_text, secrets);
  }
  // An empty user is accepted as long as a sender is set: the transfer then skips the login.
  if (host.empty() || sender.empty() || to_email.empty()) throw Error("Email", "Email/SMTP settings are incomplete.");
  // A line break would let a value start a header of its own (a Bcc, say) or a new SMTP command.
  if (breaks_header(to_email)) throw Error("Email", "The recipient address holds a line break; the mail was not sent.");
  if (breaks_header(sender)) throw Error("Email", "The sender address holds a line break; the mail was not sent.");
  if (breaks_header(subject)) throw Error("Email", "The subject holds a line break; the mail was not sent.");
  if (breaks_header(host)) throw Error("Email", "The SMTP host holds a line break; the mail was not sent.");

  SecureTransfer t("Email", "smtps", limits, connection);
  t.url("smtps://" + host + ":" + std::to_string(port));
  // These are the envelope addresses, which SMTP wants in angle brackets. They decide the
  // delivery; the From and To headers are set separately below.
  t.mail(user, settings.password, "<" + sender + ">", {"<" + to_email + ">"});

  std::string file_name;
  std::string type;
  if (!attachment.empty()) {
    // A folder or a missing file is refused here, before the server is contacted.
    if (!std::filesystem::is_regular_file(attachment))
      throw Error("Email", "The attachment cannot be read: " + attachment.filename().string());
    file_name = attachment.filename().string();
    type = content_type_for(attachment);
    // In this branch the address and subject headers belong to the transfer, because the MIME body
    // carries none of them. plain_mail writes its own, so setting these for both branches would be
    // wrong.
    t.header("From: " + sender);
    t.header("To: " + to_email);
    t.header("Subject: " + mail_header_text(subject));
    curl_mimepart* text = curl_mime_addpart(t.mime());
    curl_mime_data(text, body.data(), body.size());
    curl_mime_type(text, "text/plain; charset=utf-8");
    // Quoted-printable keeps non-ASCII text and long lines within what SMTP servers accept.
    curl_mime_encoder(text, "quoted-printable");
    curl_mimepart* file = curl_mime_addpart(t.mime());
    // libcurl reads the file while sending, so the attachment must stay in place until perform()
    // returns.
    if (curl_mime_filedata(file, utf8_path(attachment).c_str()) != CURLE_OK)
      throw Error("Email", "The attachment cannot be read: " + file_name);
    // Has to follow curl_mime_filedata, which sets a file name of its own from the path.
    curl_mime_filename(file, file_name.c_str());
    curl_mime_type(file, type.c_str());
    curl_mime_encoder(file, "base64");
  } else {
    t.upload(plain_mail(sender, to_email, subject, body));
  }
  // libcurl reports a refused SMTP command as a failed transfer, so no status is examined
  // afterwards as the HTTP senders do.
  t.perform(secrets);
}

void send_webhook(Database& db, const std::string& channel, const std::string& phone, const std::string& message,
                  const std::string& document_url, const Limits& limits, const Connection& connection) {
  send_webhook(WebhookSettings::read(db, channel), phone, message, document_url, limits, connection);
}

void send_webhook(const WebhookSettings& settings, const std::string& phone, const std::string& message,
                  const std::string& document_url, const Limits& limits, const Connection& connection) {
  const std::string& channel = settings.channel;
  // The capitalised name serves only titles and error texts: "SMS" is shown as "Sms". The request
  // body carries the channel as it was given.
  std::string name = to_lower_ascii(channel);
  if (!name.empty()) name[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])));
  const std::string& url = settings.url;
  const std::string& token = settings.token;
  const std::vector<std::string> secrets = {token};
  if (url.empty()) throw Error(name, "The " + name + " provider webhook is not configured.");
  // Tokens and patients' messages travel only over verified TLS.
  if (!is_https(url)) throw Error(name, "The " + name + " provider webhook must be an https:// address.");
  if (breaks_header(token)) throw Error(name, "The " + name + " API token holds a line break; nothing was sent.");

  std::string body =
      ascii_json_object({{"channel", channel}, {"to", phone}, {"message", message}, {"document_url", document_url}});
  SecureTransfer t(name, "https", limits, connection);
  t.url(url);
  t.post(body);
  t.header("Content-Type: application/json");
  // Without a token the header is still sent, with an empty value, instead of being left out.
  t.header(token.empty() ? header_line("Authorization", "") : header_line("Authorization", "Bearer " + token));
  t.perform(secrets);
  long status = t.status();
  // perform() returns normally for HTTP error statuses, so they must be turned into failures here.
  // The reply body is not kept; the status line is all the user gets to see.
  if (status >= 400) fail(name, http_error_text(status, t.reason()), secrets);
  // Redirects stay off, so a 302 ends here as "Provider error 302" and the message does not count
  // as sent.
  if (status >= 300) fail(name, "Provider error " + std::to_string(status), secrets);
}

// Keeps only the digits of the phone number, so spaces, dashes and a leading plus vanish. The
// message is percent-encoded because it becomes a query value, where "&" or "#" would cut it
// short.
std::string whatsapp_link(const std::string& phone, const std::string& message) {
  std::string digits;
  for (char c : phone)
    if (c >= '0' && c <= '9') digits += c;
  // Only a leading zero is replaced: "0300-1234567" becomes "923001234567", while "+92 300
  // 1234567" already yields those digits and stays as it is.
  if (!digits.empty() && digits[0] == '0') digits = "92" + digits.substr(1);
  return "https://wa.me/" + digits + "?text=" + percent_encode(message);
}

void open_whatsapp(platform::Desktop& desktop, const std::string& phone, const std::string& message) {
  try {
    desktop.open_url(whatsapp_link(phone, message));
  } catch (...) {
    // A browser that does not start is not reported: the user sees no window and can retry.
  }
}

nlohmann::json publish_to_portal(Database& db, const std::string& invoice_no, const std::string& patient_name,
                                 const std::string& access_id, const std::string& pin,
                                 const std::filesystem::path& report_path, const Limits& limits,
                                 const Connection& connection) {
  return publish_to_portal(PortalSettings::read(db), invoice_no, patient_name, access_id, pin, report_path, limits,
                           connection);
}

// Sends the whole report inside one JSON body and returns the portal's answer. Every HTTP status
// from 300 up is a failure, so a returned value means that the portal accepted the call.
nlohmann::json publish_to_portal(const PortalSettings& settings, const std::string& invoice_no,
                                 const std::string& patient_name, const std::string& access_id, const std::string& pin,
                                 const std::filesystem::path& report_path, const Limits& limits,
                                 const Connection& connection) {
  std::string base = settings.base;
  const std::string& key = settings.key;
  const std::vector<std::string> secrets = {key};
  while (!base.empty() && base.back() == '/') base.pop_back();
  // Trailing slashes are gone by now, so the path appended below starts with exactly one. A
  // setting made only of slashes ends up empty and counts as not configured.
  if (base.empty()) throw Error("Portal", "The portal API URL is not configured.");
  if (!is_https(base)) throw Error("Portal", "The portal API URL must be an https:// address.");
  if (breaks_header(key)) throw Error("Portal", "The portal API key holds a line break; nothing was sent.");

  // Read before the transfer exists, so an unreadable report fails without contacting the portal.
  std::string pdf = read_whole(report_path, "Portal");
  // Base64 turns every 3 bytes into 4 characters, so a 3 MB report adds about 4 MB to this body,
  // all of it held in memory.
  std::string body = ascii_json_object({{"invoice_no", invoice_no},
                                        {"patient_name", patient_name},
                                        {"access_id", access_id},
                                        {"pin", pin},
                                        {"filename", report_path.filename().string()},
                                        {"pdf_base64", base64(pdf)}});
  pdf.clear();
  SecureTransfer t("Portal", "https", limits, connection);
  t.url(base + "/api/publish");
  t.post(body);
  body.clear();
  // The limit is 64 * 1,048,576 = 67,108,864 bytes; a longer reply fails the call.
  t.keep_reply(64u << 20);
  t.header("Content-Type: application/json");
  t.header(header_line("X-API-Key", key));
  t.perform(secrets);
  long status = t.status();
  if (status >= 400) fail("Portal", http_error_text(status, t.reason()), secrets);
  // Redirects are not followed (the key would go along); taking one for a publish would
  // report a report as published that never reached the portal.
  if (status >= 300)
    fail("Portal", http_error_text(status, t.reason()) + ": the portal redirected the call; it was not followed.",
         secrets);
  // An empty or blank reply with a good status is a success without details, and must not reach
  // the parser, which would reject it.
  if (trim(t.reply()).empty()) return nlohmann::json::object();
  try {
    return nlohmann::json::parse(t.reply());
  } catch (const nlohmann::json::exception& e) {
    // The parser's message can quote part of the reply, so it is stripped of the key like the
    // other texts.
    fail("Portal", e.what(), secrets);
  }
}

}  // namespace kelvane::communications
