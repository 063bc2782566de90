#pragma once
#include <sys/types.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace kelvane::test {

// A test authority and server certificates for 127.0.0.1, made with openssl in `dir`.
struct TestCertificates {
  std::filesystem::path ca, cert, key;                // `ca` is what the tests hand in as trusted
  std::filesystem::path stranger_cert, stranger_key;  // signed by an authority nobody trusts
  explicit TestCertificates(const std::filesystem::path& dir);
};

// One set of certificates per test process; removed when the process ends.
const TestCertificates& shared_certificates();

// A Python server started from the test as a child process; it prints its port first and is
// killed when this object goes.
class ServerProcess {
 public:
  ServerProcess(const std::string& script, const std::vector<std::string>& args);
  ~ServerProcess();
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;
  int port() const { return port_; }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
  int life_ = -1;
};

// The HTTPS server of https_server.py with its request log.
class HttpsServer {
 public:
  HttpsServer(const TestCertificates& certs, const std::filesystem::path& dir, int status, const std::string& body,
              bool hang = false, bool stranger = false);
  std::string url(const std::string& path = "") const;
  // The requests received so far, one JSON object each (method, path, headers, body).
  std::vector<nlohmann::json> requests() const;
  // The value of a header of a request, or nothing.
  static std::optional<std::string> header(const nlohmann::json& request, const std::string& name);
  static std::string body(const nlohmann::json& request);

 private:
  std::filesystem::path log_;
  ServerProcess process_;
};

// The SMTP server of smtp_server.py; each message received is one JSON file. With `hang` it
// accepts each connection and then never answers.
class SmtpServer {
 public:
  SmtpServer(const TestCertificates& certs, const std::filesystem::path& dir, bool hang = false);
  int port() const { return process_.port(); }
  std::vector<nlohmann::json> mails() const;
  static std::string raw(const nlohmann::json& mail);
  // A header as the mail reader decodes it, or nothing.
  static std::optional<std::string> header(const nlohmann::json& mail, const std::string& name);
  static std::string part_data(const nlohmann::json& part);

 private:
  std::filesystem::path out_;
  ServerProcess process_;
};

}  // namespace kelvane::test
