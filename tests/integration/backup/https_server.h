#pragma once
#include <sys/types.h>

#include <filesystem>
#include <string>

namespace kelvane::test {

// A local HTTPS server (Debian's python3, 127.0.0.1, a port the OS picks) that answers every
// GET and POST for "/name" with the file `name` of its folder, with the status in
// "name.status" when there is one (404 for a missing file), and logs each request as a JSON
// line in "requests.log". Its certificate is made for this run; `ca_file()` trusts it.
class HttpsServer {
 public:
  explicit HttpsServer(const std::filesystem::path& folder);
  ~HttpsServer();
  HttpsServer(const HttpsServer&) = delete;
  HttpsServer& operator=(const HttpsServer&) = delete;

  std::string url(const std::string& name) const;
  void put(const std::string& name, const std::string& body, int status = 200) const;
  std::string requests() const;
  const std::filesystem::path& ca_file() const { return cert_; }

 private:
  std::filesystem::path folder_, cert_, key_;
  pid_t pid_ = -1;
  int stdin_fd_ = -1;
  int port_ = 0;
};

}  // namespace kelvane::test
