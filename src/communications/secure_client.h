#pragma once
#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

typedef void CURL;
struct curl_slist;
struct curl_mime;

namespace kelvane::communications {

// Whom a connection trusts. Certificates and host names are always verified; by default
// against the system's trusted roots. `ca_file`, when set, names the one authority to trust
// instead: the test suite hands its own through the application context, so that its servers
// on 127.0.0.1 can be reached. Nothing in the shipped program sets it.
struct TlsOptions {
  std::filesystem::path ca_file;
};

// How long a connection may wait.
struct Limits {
  std::chrono::milliseconds connect{30000};  // connection, TLS handshake and server greeting
  std::chrono::milliseconds step{30000};     // each SMTP reply; a stalled upload or download
  std::chrono::milliseconds total{0};        // the whole call (0: no overall cap)
};

// What a caller hands to every call besides its own values: trust, and a flag that, once set
// (by another thread), ends the transfer within about a second with "The transfer was
// cancelled.".
struct Connection {
  TlsOptions tls;
  const std::atomic<bool>* cancel = nullptr;
};

// The one libcurl client of the program (SMTPS and HTTPS). One object is one transfer; its
// lists and buffers are released on every path. The security options (protocols, certificate
// and host verification, redirects) are checked as they are set: a library that refuses one
// fails the call before anything is sent.
class SecureTransfer {
 public:
  // `protocol`: "https" or "smtps", the only one the transfer may use.
  SecureTransfer(const std::string& title, const std::string& protocol, const Limits& limits,
                 const Connection& connection);
  ~SecureTransfer();
  SecureTransfer(const SecureTransfer&) = delete;
  SecureTransfer& operator=(const SecureTransfer&) = delete;

  // Follows up to `max` redirects, to https:// addresses only. Off unless called.
  void follow_redirects(long max);

  void url(const std::string& address);
  void header(const std::string& line);
  // Sends `body` by POST.
  void post(const std::string& body);
  // Keeps the reply body, up to `max_bytes`; more fails the call.
  void keep_reply(std::size_t max_bytes);
  // Hands the reply body to `sink` in the pieces libcurl delivers; a false return ends the
  // transfer as failed.
  using Sink = bool (*)(const char* data, std::size_t size, void* user);
  void reply_to(Sink sink, void* user);

  // SMTP: the server's reply time-out is the step limit; login only when `user` is non-empty.
  void mail(const std::string& user, const std::string& password, const std::string& from,
            const std::vector<std::string>& recipients);
  // SMTP: the message as given, sent whole.
  void upload(std::string message);
  // SMTP: a MIME message built by the caller on mime().
  curl_mime* mime();

  // Runs the transfer; a failure throws kelvane::Error(title, the client's text without the
  // secrets).
  void perform(const std::vector<std::string>& secrets);
  long status() const;
  const std::string& reason() const { return reason_; }  // of the last status line
  const std::string& reply() const { return reply_; }
  // The size the server announced for the body, or 0.
  std::uint64_t announced_size() const;

  bool cancelled() const { return connection_.cancel && connection_.cancel->load(); }

 private:
  template <class T>
  void set(int option, T value);
  template <class T>
  void require(int option, T value);
  static std::size_t on_body(char* data, std::size_t size, std::size_t n, void* self);
  static std::size_t on_header(char* data, std::size_t size, std::size_t n, void* self);
  static std::size_t on_upload(char* buffer, std::size_t size, std::size_t n, void* self);

  std::string title_;
  Connection connection_;
  CURL* h_ = nullptr;
  char error_[256];
  curl_slist* headers_ = nullptr;
  curl_slist* recipients_ = nullptr;
  curl_mime* mime_ = nullptr;
  std::string post_body_, upload_, reply_, reason_;
  std::string from_, user_, password_, ca_file_, url_;
  std::size_t upload_at_ = 0;
  std::size_t reply_max_ = 0;
  bool keep_ = false;
  Sink sink_ = nullptr;
  void* sink_user_ = nullptr;
  bool sink_failed_ = false;
};

// "HTTP error {status} {reason}".
std::string http_error_text(long status, const std::string& reason);
bool is_https(const std::string& url);

}  // namespace kelvane::communications
