#include "communications/channels.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>

#include "communications/wire_text.h"
#include "core/database.h"
#include "core/error.h"
#include "core/formats.h"
#include "platform/desktop.h"

namespace kelvane::communications {

namespace {

// A setting, or `fallback` when the key has no row at all; a stored empty value stays empty.
std::string setting_or(Database& db, const std::string& key, const std::string& fallback) {
  if (!db.one("SELECT 1 FROM settings WHERE key = ?", {key})) return fallback;
  return db.setting(key);
}

[[noreturn]] void fail(const std::string& title, const std::string& text, const std::vector<std::string>& secrets) {
  throw Error(title, without_secrets(text, secrets));
}

long whole_seconds(std::chrono::milliseconds ms) {
  return std::max<long>(1, static_cast<long>((ms.count() + 999) / 1000));
}

// One libcurl transfer with its lists; everything is released on every path.
class Transfer {
 public:
  explicit Transfer(const Limits& limits) {
    static const bool initialised = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    h_ = initialised ? curl_easy_init() : nullptr;
    if (!h_) throw Error("Network", "The network library could not be started.");
    error_[0] = '\0';
    set(CURLOPT_ERRORBUFFER, error_);
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_SSL_VERIFYPEER, 1L);
    set(CURLOPT_SSL_VERIFYHOST, 2L);
    // The only way to trust another authority, and only for the test suite's own servers.
    if (const char* ca = std::getenv("KELVANE_TEST_CA_FILE"); ca && *ca) set(CURLOPT_CAINFO, ca);
    set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connect.count()));
    if (limits.total.count() > 0) set(CURLOPT_TIMEOUT_MS, static_cast<long>(limits.total.count()));
    // A transfer that stalls for a whole step ends; a slow one that moves goes on.
    set(CURLOPT_LOW_SPEED_LIMIT, 1L);
    set(CURLOPT_LOW_SPEED_TIME, whole_seconds(limits.step));
    set(CURLOPT_FOLLOWLOCATION, 0L);
    set(CURLOPT_FORBID_REUSE, 1L);
  }
  ~Transfer() {
    curl_easy_cleanup(h_);
    curl_slist_free_all(headers_);
    curl_slist_free_all(recipients_);
    curl_mime_free(mime_);
  }
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  template <class T>
  void set(CURLoption option, T value) {
    curl_easy_setopt(h_, option, value);
  }
  void header(const std::string& line) { headers_ = curl_slist_append(headers_, line.c_str()); }
  void recipient(const std::string& address) { recipients_ = curl_slist_append(recipients_, address.c_str()); }
  curl_mime* mime() {
    if (!mime_) mime_ = curl_mime_init(h_);
    return mime_;
  }

  // Runs the transfer; a failure throws the client's own text, cleaned of the secrets.
  void perform(const std::string& title, const std::vector<std::string>& secrets) {
    if (headers_) set(CURLOPT_HTTPHEADER, headers_);
    if (recipients_) set(CURLOPT_MAIL_RCPT, recipients_);
    if (mime_) set(CURLOPT_MIMEPOST, mime_);
    CURLcode rc = curl_easy_perform(h_);
    if (rc != CURLE_OK) fail(title, error_[0] ? std::string(error_) : curl_easy_strerror(rc), secrets);
  }
  long status() const {
    long code = 0;
    curl_easy_getinfo(h_, CURLINFO_RESPONSE_CODE, &code);
    return code;
  }

  std::string reply;   // the reply body, when kept
  std::string reason;  // the reason phrase of the last status line
  bool keep_reply = false;

  // An HTTPS POST of a JSON body; the reply is kept only when asked for.
  void post_json(const std::string& url, const std::string& body) {
    set(CURLOPT_URL, url.c_str());
    set(CURLOPT_PROTOCOLS_STR, "https");
    set(CURLOPT_POST, 1L);
    set(CURLOPT_POSTFIELDS, body.c_str());
    set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    header("Content-Type: application/json");
    header("Expect:");  // no 100-continue round trip
    set(CURLOPT_WRITEFUNCTION, &Transfer::on_body);
    set(CURLOPT_WRITEDATA, this);
    set(CURLOPT_HEADERFUNCTION, &Transfer::on_header);
    set(CURLOPT_HEADERDATA, this);
  }

 private:
  static size_t on_body(char* data, size_t size, size_t n, void* self) {
    auto* t = static_cast<Transfer*>(self);
    if (t->keep_reply) t->reply.append(data, size * n);
    return size * n;
  }
  static size_t on_header(char* data, size_t size, size_t n, void* self) {
    std::string_view line(data, size * n);
    if (line.substr(0, 5) == "HTTP/") {
      auto first = line.find(' ');
      auto second = first == std::string_view::npos ? first : line.find(' ', first + 1);
      std::string_view r = second == std::string_view::npos ? std::string_view() : line.substr(second + 1);
      while (!r.empty() && (r.back() == '\r' || r.back() == '\n')) r.remove_suffix(1);
      static_cast<Transfer*>(self)->reason = std::string(r);
    }
    return size * n;
  }

  CURL* h_ = nullptr;
  char error_[CURL_ERROR_SIZE];
  curl_slist* headers_ = nullptr;
  curl_slist* recipients_ = nullptr;
  curl_mime* mime_ = nullptr;
};

std::string http_error_text(long status, const std::string& reason) {
  std::string text = "HTTP error " + std::to_string(status);
  if (!reason.empty()) text += " " + reason;
  return text;
}

bool is_https(const std::string& url) { return to_lower_ascii(url.substr(0, 8)) == "https://"; }

// A header whose value may be empty: libcurl sends "Name:" with nothing after it only when
// given "Name;".
std::string header_line(const std::string& name, const std::string& value) {
  return value.empty() ? name + ";" : name + ": " + value;
}

std::string read_whole(const std::filesystem::path& path, const std::string& title) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  if (in) bytes << in.rdbuf();
  if (!in || in.bad()) throw Error(title, "The file cannot be read: " + path.filename().string());
  return bytes.str();
}

std::string content_type_for(const std::filesystem::path& file) {
  static const std::pair<const char*, const char*> TYPES[] = {
      {".pdf", "application/pdf"}, {".png", "image/png"},   {".jpg", "image/jpeg"}, {".jpeg", "image/jpeg"},
      {".txt", "text/plain"},      {".html", "text/html"},  {".csv", "text/csv"},
      {".xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
      {".zip", "application/zip"}};
  std::string ext = to_lower_ascii(file.extension().string());
  for (const auto& [e, type] : TYPES)
    if (ext == e) return type;
  return "application/pdf";
}

// The body of a mail without attachment: plain text, Base64 in lines of 76.
std::string plain_mail(const std::string& from, const std::string& to, const std::string& subject,
                       const std::string& body) {
  std::string msg = "From: " + from + "\r\nTo: " + to + "\r\nSubject: " + mail_header_text(subject) +
                    "\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n"
                    "Content-Transfer-Encoding: base64\r\n\r\n";
  std::string encoded = base64(body);
  for (size_t i = 0; i < encoded.size(); i += 76) msg += encoded.substr(i, 76) + "\r\n";
  return msg;
}

struct Upload {
  std::string data;
  size_t at = 0;
  static size_t read(char* buffer, size_t size, size_t n, void* self) {
    auto* u = static_cast<Upload*>(self);
    size_t count = std::min(size * n, u->data.size() - u->at);
    std::copy_n(u->data.data() + u->at, count, buffer);
    u->at += count;
    return count;
  }
};

}  // namespace

void send_email(Database& db, const std::string& to_email, const std::string& subject, const std::string& body,
                const std::filesystem::path& attachment, const Limits& limits) {
  std::string host = setting_or(db, "smtp_host", "");
  std::string user = setting_or(db, "smtp_user", "");
  std::string password = setting_or(db, "smtp_password", "");
  std::string sender = setting_or(db, "smtp_sender", "");
  std::string port_text = trim(setting_or(db, "smtp_port", "465"));
  const std::vector<std::string> secrets = {password};
  if (sender.empty()) sender = user;

  long port = 465;
  if (!port_text.empty()) {
    bool digits = std::all_of(port_text.begin(), port_text.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (!digits || port_text.size() > 5) fail("Email", "The SMTP port is not a whole number: " + port_text, secrets);
    port = std::stol(port_text);
    if (port < 1 || port > 65535) fail("Email", "The SMTP port is out of range: " + port_text, secrets);
  }
  if (host.empty() || sender.empty() || to_email.empty()) throw Error("Email", "Email/SMTP settings are incomplete.");
  // A line break would let a value start a header of its own (a Bcc, say) or a new SMTP command.
  if (breaks_header(to_email)) throw Error("Email", "The recipient address holds a line break; the mail was not sent.");
  if (breaks_header(sender)) throw Error("Email", "The sender address holds a line break; the mail was not sent.");
  if (breaks_header(subject)) throw Error("Email", "The subject holds a line break; the mail was not sent.");
  if (breaks_header(host)) throw Error("Email", "The SMTP host holds a line break; the mail was not sent.");

  Transfer t(limits);
  std::string url = "smtps://" + host + ":" + std::to_string(port);
  t.set(CURLOPT_URL, url.c_str());
  t.set(CURLOPT_PROTOCOLS_STR, "smtps");
  t.set(CURLOPT_SERVER_RESPONSE_TIMEOUT, whole_seconds(limits.step));
  if (!user.empty()) {
    t.set(CURLOPT_USERNAME, user.c_str());
    t.set(CURLOPT_PASSWORD, password.c_str());
  }
  std::string mail_from = "<" + sender + ">";
  t.set(CURLOPT_MAIL_FROM, mail_from.c_str());
  t.recipient("<" + to_email + ">");

  Upload upload;
  std::string file_name;
  std::string type;
  if (!attachment.empty()) {
    if (!std::filesystem::is_regular_file(attachment))
      throw Error("Email", "The attachment cannot be read: " + attachment.filename().string());
    file_name = attachment.filename().string();
    type = content_type_for(attachment);
    t.header("From: " + sender);
    t.header("To: " + to_email);
    t.header("Subject: " + mail_header_text(subject));
    curl_mimepart* text = curl_mime_addpart(t.mime());
    curl_mime_data(text, body.data(), body.size());
    curl_mime_type(text, "text/plain; charset=utf-8");
    curl_mime_encoder(text, "quoted-printable");
    curl_mimepart* file = curl_mime_addpart(t.mime());
    if (curl_mime_filedata(file, attachment.c_str()) != CURLE_OK)
      throw Error("Email", "The attachment cannot be read: " + file_name);
    curl_mime_filename(file, file_name.c_str());
    curl_mime_type(file, type.c_str());
    curl_mime_encoder(file, "base64");
  } else {
    upload.data = plain_mail(sender, to_email, subject, body);
    t.set(CURLOPT_UPLOAD, 1L);
    t.set(CURLOPT_READFUNCTION, &Upload::read);
    t.set(CURLOPT_READDATA, &upload);
    t.set(CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(upload.data.size()));
  }
  t.perform("Email", secrets);
}

void send_webhook(Database& db, const std::string& channel, const std::string& phone, const std::string& message,
                  const std::string& document_url, const Limits& limits) {
  std::string name = to_lower_ascii(channel);
  if (!name.empty()) name[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])));
  std::string url = setting_or(db, channel + "_webhook_url", "");
  std::string token = setting_or(db, channel + "_api_token", "");
  const std::vector<std::string> secrets = {token};
  if (url.empty()) throw Error(name, "The " + name + " provider webhook is not configured.");
  // Tokens and patients' messages travel only over verified TLS.
  if (!is_https(url)) throw Error(name, "The " + name + " provider webhook must be an https:// address.");
  if (breaks_header(token)) throw Error(name, "The " + name + " API token holds a line break; nothing was sent.");

  std::string body = ascii_json_object(
      {{"channel", channel}, {"to", phone}, {"message", message}, {"document_url", document_url}});
  Transfer t(limits);
  t.post_json(url, body);
  t.header(token.empty() ? header_line("Authorization", "") : header_line("Authorization", "Bearer " + token));
  t.perform(name, secrets);
  long status = t.status();
  if (status >= 400) fail(name, http_error_text(status, t.reason), secrets);
  if (status >= 300) fail(name, "Provider error " + std::to_string(status), secrets);
}

std::string whatsapp_link(const std::string& phone, const std::string& message) {
  std::string digits;
  for (char c : phone)
    if (c >= '0' && c <= '9') digits += c;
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
                                 const std::filesystem::path& report_path, const Limits& limits) {
  std::string base = setting_or(db, "portal_api_url", "");
  std::string key = setting_or(db, "portal_api_key", "");
  const std::vector<std::string> secrets = {key};
  while (!base.empty() && base.back() == '/') base.pop_back();
  if (base.empty()) throw Error("Portal", "The portal API URL is not configured.");
  if (!is_https(base)) throw Error("Portal", "The portal API URL must be an https:// address.");
  if (breaks_header(key)) throw Error("Portal", "The portal API key holds a line break; nothing was sent.");

  std::string pdf = read_whole(report_path, "Portal");
  std::string body = ascii_json_object({{"invoice_no", invoice_no},
                                        {"patient_name", patient_name},
                                        {"access_id", access_id},
                                        {"pin", pin},
                                        {"filename", report_path.filename().string()},
                                        {"pdf_base64", base64(pdf)}});
  pdf.clear();
  Transfer t(limits);
  t.keep_reply = true;
  t.post_json(base + "/api/publish", body);
  t.header(header_line("X-API-Key", key));
  t.perform("Portal", secrets);
  long status = t.status();
  if (status >= 400) fail("Portal", http_error_text(status, t.reason), secrets);
  if (trim(t.reply).empty()) return nlohmann::json::object();
  try {
    return nlohmann::json::parse(t.reply);
  } catch (const nlohmann::json::exception& e) {
    fail("Portal", e.what(), secrets);
  }
}

}  // namespace kelvane::communications
