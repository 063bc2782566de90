/*
 * Runs one HTTPS or SMTPS transfer per object on a libcurl easy handle. The constructor sets
 * protocol, certificate checks and time-outs, the setters store request data in members and pass
 * it on, and perform() blocks until libcurl is done and turns a failure into an Error. Meanwhile
 * libcurl calls back through static functions that receive the object as a plain pointer. Status,
 * reason and reply are to be read after perform() has returned.
 */
#include "communications/secure_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <mutex>

#include "communications/wire_text.h"
#include "core/error.h"
#include "core/formats.h"

namespace kelvane::communications {

namespace {

static_assert(CURL_ERROR_SIZE <= 256);

// Rounds up, because the options fed from it count whole seconds: 1500 ms gives 2. The floor of 1
// matters since a low-speed time of 0 would switch the stall check off.
long whole_seconds(std::chrono::milliseconds ms) {
  return std::max<long>(1, static_cast<long>((ms.count() + 999) / 1000));
}

const char* CANCELLED = "The transfer was cancelled.";

int on_progress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<const SecureTransfer*>(self)->cancelled() ? 1 : 0;
}

}  // namespace

// curl_easy_setopt is variadic, so T must be exactly the type the option expects; hence the 1L
// literals and the casts to long and curl_off_t at the calls.
template <class T>
void SecureTransfer::set(int option, T value) {
  curl_easy_setopt(h_, static_cast<CURLoption>(option), value);
}

// A security option the library does not take would leave the transfer less safe than asked
// for: nothing goes out then.
template <class T>
void SecureTransfer::require(int option, T value) {
  if (curl_easy_setopt(h_, static_cast<CURLoption>(option), value) != CURLE_OK)
    throw Error(title_, "The network library refused a security setting; nothing was sent.");
}

SecureTransfer::SecureTransfer(const std::string& title, const std::string& protocol, const Limits& limits,
                               const Connection& connection)
    : title_(title), connection_(connection) {
  // The global set-up of libcurl runs once per process, even when several threads build their
  // first transfer together. A failure is remembered, so later constructors throw too.
  static std::once_flag once;
  static bool initialised = false;
  std::call_once(once, [] { initialised = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; });
  h_ = initialised ? curl_easy_init() : nullptr;
  if (!h_) throw Error(title_, "The network library could not be started.");
  error_[0] = '\0';
  set(CURLOPT_ERRORBUFFER, error_);
  set(CURLOPT_NOSIGNAL, 1L);
  require(CURLOPT_PROTOCOLS_STR, protocol.c_str());
  require(CURLOPT_REDIR_PROTOCOLS_STR, "https");
  require(CURLOPT_FOLLOWLOCATION, 0L);
  require(CURLOPT_SSL_VERIFYPEER, 1L);
  require(CURLOPT_SSL_VERIFYHOST, 2L);
  if (!connection.tls.ca_file.empty()) {
    ca_file_ = connection.tls.ca_file.string();
    require(CURLOPT_CAINFO, ca_file_.c_str());
  }
  set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connect.count()));
  if (limits.total.count() > 0) set(CURLOPT_TIMEOUT_MS, static_cast<long>(limits.total.count()));
  // A transfer that stalls for a whole step ends; a slow one that moves goes on.
  set(CURLOPT_LOW_SPEED_LIMIT, 1L);
  set(CURLOPT_LOW_SPEED_TIME, whole_seconds(limits.step));
  set(CURLOPT_SERVER_RESPONSE_TIMEOUT, whole_seconds(limits.step));
  set(CURLOPT_FORBID_REUSE, 1L);
  set(CURLOPT_HEADERFUNCTION, &SecureTransfer::on_header);
  set(CURLOPT_HEADERDATA, this);
  set(CURLOPT_WRITEFUNCTION, &SecureTransfer::on_body);
  set(CURLOPT_WRITEDATA, this);
  // libcurl calls this about once a second even while it waits, so a cancel is seen in time.
  if (connection.cancel) {
    set(CURLOPT_XFERINFOFUNCTION, &on_progress);
    set(CURLOPT_XFERINFODATA, this);
    set(CURLOPT_NOPROGRESS, 0L);
  }
}

SecureTransfer::~SecureTransfer() {
  curl_easy_cleanup(h_);
  curl_slist_free_all(headers_);
  curl_slist_free_all(recipients_);
  curl_mime_free(mime_);
}

void SecureTransfer::follow_redirects(long max) {
  require(CURLOPT_FOLLOWLOCATION, 1L);
  require(CURLOPT_MAXREDIRS, max);
}

void SecureTransfer::url(const std::string& address) {
  url_ = address;
  set(CURLOPT_URL, url_.c_str());
}

void SecureTransfer::header(const std::string& line) { headers_ = curl_slist_append(headers_, line.c_str()); }

// libcurl keeps a pointer to POSTFIELDS rather than a copy, so the body stays in post_body_ until
// the transfer is over. The explicit size lets it contain zero bytes.
void SecureTransfer::post(const std::string& body) {
  post_body_ = body;
  set(CURLOPT_POST, 1L);
  set(CURLOPT_POSTFIELDS, post_body_.c_str());
  set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(post_body_.size()));
  header("Expect:");  // no 100-continue round trip
}

void SecureTransfer::keep_reply(std::size_t max_bytes) {
  keep_ = true;
  reply_max_ = max_bytes;
}

void SecureTransfer::reply_to(Sink sink, void* user) {
  sink_ = sink;
  sink_user_ = user;
}

void SecureTransfer::mail(const std::string& user, const std::string& password, const std::string& from,
                          const std::vector<std::string>& recipients) {
  if (!user.empty()) {
    user_ = user;
    password_ = password;
    set(CURLOPT_USERNAME, user_.c_str());
    set(CURLOPT_PASSWORD, password_.c_str());
  }
  from_ = from;
  set(CURLOPT_MAIL_FROM, from_.c_str());
  for (const auto& r : recipients) recipients_ = curl_slist_append(recipients_, r.c_str());
}

void SecureTransfer::upload(std::string message) {
  upload_ = std::move(message);
  upload_at_ = 0;
  set(CURLOPT_UPLOAD, 1L);
  set(CURLOPT_READFUNCTION, &SecureTransfer::on_upload);
  set(CURLOPT_READDATA, this);
  set(CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(upload_.size()));
}

// Created on first use and tied to this handle; later calls return the same tree. The destructor
// frees it, so callers must not.
curl_mime* SecureTransfer::mime() {
  if (!mime_) mime_ = curl_mime_init(h_);
  return mime_;
}

void SecureTransfer::perform(const std::vector<std::string>& secrets) {
  // The lists are attached this late because the first append replaces a null head pointer;
  // header() may therefore be called at any point before perform().
  if (headers_) set(CURLOPT_HTTPHEADER, headers_);
  if (recipients_) set(CURLOPT_MAIL_RCPT, recipients_);
  if (mime_) set(CURLOPT_MIMEPOST, mime_);
  if (cancelled()) throw Error(title_, CANCELLED);
  CURLcode rc = curl_easy_perform(h_);
  if (rc == CURLE_ABORTED_BY_CALLBACK) throw Error(title_, CANCELLED);
  // An HTTP 404 still counts as CURLE_OK, so it does not throw here and callers have to look at
  // status() themselves.
  if (rc != CURLE_OK)
    throw Error(title_, without_secrets(error_[0] ? std::string(error_) : curl_easy_strerror(rc), secrets));
}

long SecureTransfer::status() const {
  long code = 0;
  curl_easy_getinfo(h_, CURLINFO_RESPONSE_CODE, &code);
  return code;
}

std::uint64_t SecureTransfer::announced_size() const {
  curl_off_t len = -1;
  curl_easy_getinfo(h_, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &len);
  return len > 0 ? static_cast<std::uint64_t>(len) : 0;
}

// Returning a count other than len makes libcurl end the transfer with a write error; that is how
// a refusing sink or an oversized reply fails perform(). A sink takes precedence over
// keep_reply().
std::size_t SecureTransfer::on_body(char* data, std::size_t size, std::size_t n, void* self) {
  auto* t = static_cast<SecureTransfer*>(self);
  std::size_t len = size * n;
  if (t->sink_) return t->sink_(data, len, t->sink_user_) ? len : 0;
  if (t->keep_) {
    if (t->reply_.size() + len > t->reply_max_) return 0;
    t->reply_.append(data, len);
  }
  return len;
}

std::size_t SecureTransfer::on_header(char* data, std::size_t size, std::size_t n, void* self) {
  std::string_view line(data, size * n);
  // Each response in a redirect chain brings its own status line, and the last one wins. "HTTP/1.1
  // 404 Not Found" yields "Not Found"; a line without a second space yields an empty reason.
  if (line.substr(0, 5) == "HTTP/") {
    auto first = line.find(' ');
    auto second = first == std::string_view::npos ? first : line.find(' ', first + 1);
    std::string_view r = second == std::string_view::npos ? std::string_view() : line.substr(second + 1);
    while (!r.empty() && (r.back() == '\r' || r.back() == '\n')) r.remove_suffix(1);
    static_cast<SecureTransfer*>(self)->reason_ = std::string(r);
  }
  return size * n;
}

std::size_t SecureTransfer::on_upload(char* buffer, std::size_t size, std::size_t n, void* self) {
  auto* t = static_cast<SecureTransfer*>(self);
  // A 10-byte message read through a 4-byte buffer goes out as 4, 4 and 2; after that the count is
  // 0, which libcurl takes as the end.
  std::size_t count = std::min(size * n, t->upload_.size() - t->upload_at_);
  std::copy_n(t->upload_.data() + t->upload_at_, count, buffer);
  t->upload_at_ += count;
  return count;
}

std::string http_error_text(long status, const std::string& reason) {
  std::string text = "HTTP error " + std::to_string(status);
  if (!reason.empty()) text += " " + reason;
  return text;
}

bool is_https(const std::string& url) { return to_lower_ascii(url.substr(0, 8)) == "https://"; }

}  // namespace kelvane::communications
