/*
 * Starts Python servers as child processes and reads back what they received. The certificates are
 * made with openssl on first use; a server object then passes their paths and an output place to
 * ServerProcess, which returns once the script has printed its port. From there on, client and
 * server meet over the network, and the test learns the result from files: a log of JSON lines for
 * HTTPS, one JSON file per mail for SMTP. Bodies and parts are stored as base64 and decoded here.
 */
#include "integration/delivery/test_servers.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <stdexcept>

#include <fcntl.h>
#include <sodium.h>
#include "support/test_env.h"

// POSIX leaves this declaration to the program; it hands the current environment on to the
// children.
extern char** environ;

namespace fs = std::filesystem;

namespace kelvane::test {

namespace {

// Runs a command to its end and throws unless it exits with 0; death by a signal counts as failure
// too. args needs at least two entries, as the error text reads the first two.
void run(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  // The spawn call wants writable char pointers, so they point into a copy that lives until the
  // function returns.
  std::vector<std::string> copy = args;
  for (auto& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  // Searches PATH for the program and returns the error number directly instead of setting errno.
  int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("cannot start " + args[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("failed: " + args[0] + " " + args[1]);
}

// An authority (self-signed) and a server certificate for 127.0.0.1 signed by it.
void make_authority(const fs::path& dir, const std::string& name, const fs::path& cert, const fs::path& key) {
  // Three steps that build on each other: the authority, then the server's key and signing
  // request, then the certificate signed with the authority's key.
  fs::path ca = dir / (name + "-ca.pem"), ca_key = dir / (name + "-ca.key"), csr = dir / (name + ".csr");
  fs::path ext = dir / (name + ".ext");
  write_file(ext, "subjectAltName=IP:127.0.0.1,DNS:localhost\n");
  // The option -nodes leaves the key unencrypted, so no passphrase is asked for. Two days are
  // enough, as each test process makes its own set.
  run({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
       ca_key.string(), "-out", ca.string(), "-days", "2", "-subj", "/CN=Kelvane " + name + " authority"});
  run({"openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", key.string(),
       "-out", csr.string(), "-subj", "/CN=127.0.0.1"});
  run({"openssl", "x509", "-req", "-in", csr.string(), "-CA", ca.string(), "-CAkey", ca_key.string(), "-CAcreateserial",
       "-out", cert.string(), "-days", "2", "-extfile", ext.string()});
}

// A file that does not exist yet gives an empty list, which is how a server without requests
// looks.
std::vector<nlohmann::json> read_lines(const fs::path& file) {
  std::vector<nlohmann::json> out;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) out.push_back(nlohmann::json::parse(line));
  return out;
}

std::string from_base64(const std::string& text) {
  // The text length is a sufficient buffer, since four characters yield at most three bytes: TWFu
  // becomes Man, and len = 3 then cuts the string to size.
  std::string out(text.size(), '\0');
  size_t len = 0;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                        &len, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0)
    throw std::runtime_error("bad base64 from the test server");
  out.resize(len);
  return out;
}

// Numbers the log files, so that several servers in one folder, as in a loop over cases, do not
// read each other's requests.
int server_count = 0;

}  // namespace

TestCertificates::TestCertificates(const fs::path& dir) {
  fs::create_directories(dir);
  cert = dir / "server.pem";
  key = dir / "server.key";
  make_authority(dir, "test", cert, key);
  // Must match the name that make_authority forms from "test". The path of the second authority is
  // not kept, since its certificate is there to be refused.
  ca = dir / "test-ca.pem";
  stranger_cert = dir / "stranger.pem";
  stranger_key = dir / "stranger.key";
  make_authority(dir, "stranger", stranger_cert, stranger_key);
}

// Built on the first call. The folder is declared first and so is destroyed last, after the object
// whose paths point into it.
const TestCertificates& shared_certificates() {
  static TempDir dir;
  static TestCertificates certs(dir.path());
  return certs;
}

ServerProcess::ServerProcess(const std::string& script, const std::vector<std::string>& args) {
  // fds: the server's output (its port); life: its input, held open by this process only, so
  // that the server ends by itself when the test process ends in any way.
  int fds[2], life[2];
  // Close-on-exec keeps the original pipe ends out of the child; dup2 clears the flag on its
  // copies at 0 and 1. If the child inherited the writing end of life, it would not see its input
  // close.
  if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  if (pipe2(life, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  std::vector<std::string> argv_s = {"/usr/bin/python3",
                                     (source_dir() / "tests" / "integration" / "delivery" / script).string()};
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, life[0], 0);
  int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // Our copy of the writing end has to go, otherwise a script that dies early would cause no end
  // of file and the loop below would sit out its timeout.
  close(fds[1]);
  close(life[0]);
  life_ = life[1];
  if (rc != 0) {
    close(fds[0]);
    throw std::runtime_error("cannot start " + script);
  }
  std::string line;
  pollfd p{fds[0], POLLIN, 0};
  // A read may return part of the line, so pieces are gathered until the newline. The 15 seconds
  // apply to each wait, and a timeout, an error or end of file leaves the loop.
  while (line.find('\n') == std::string::npos && poll(&p, 1, 15000) > 0) {
    char buf[64];
    ssize_t n = read(fds[0], buf, sizeof buf);
    if (n <= 0) break;
    line.append(buf, static_cast<size_t>(n));
  }
  close(fds[0]);
  // Gives 0 for empty text or text without a leading number, so one test covers silence, an early
  // exit and an unexpected message.
  port_ = std::atoi(line.c_str());
  if (port_ <= 0) {
    // Cleans up by hand, because the destructor does not run when the constructor throws.
    close(life_);
    life_ = -1;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
    throw std::runtime_error(script + " did not report its port");
  }
}

ServerProcess::~ServerProcess() {
  if (life_ >= 0) close(life_);
  // The guard matters: kill with -1 would signal every process the user may reach. The waitpid
  // call then collects the child, so no zombie remains.
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
}

// process_ is given the path in log_, so log_ has to be declared before it in the class; members
// are initialised in that order.
HttpsServer::HttpsServer(const TestCertificates& certs, const fs::path& dir, int status, const std::string& body,
                         bool hang, bool stranger)
    : log_(dir / ("requests-" + std::to_string(++server_count) + ".jsonl")),
      process_("https_server.py", {(stranger ? certs.stranger_cert : certs.cert).string(),
                                   (stranger ? certs.stranger_key : certs.key).string(), log_.string(),
                                   std::to_string(status), body, hang ? "hang" : "reply"}) {}

std::string HttpsServer::url(const std::string& path) const {
  return "https://127.0.0.1:" + std::to_string(process_.port()) + path;
}

std::vector<nlohmann::json> HttpsServer::requests() const { return read_lines(log_); }

// Matches the name with its exact case and returns the first hit. nullopt means that the header
// was absent, an empty string that it came without a value.
std::optional<std::string> HttpsServer::header(const nlohmann::json& request, const std::string& name) {
  for (const auto& h : request["headers"])
    if (h[0].get<std::string>() == name) return h[1].get<std::string>();
  return std::nullopt;
}

std::string HttpsServer::body(const nlohmann::json& request) { return from_base64(request["body"]); }

// The comma expression creates the folder before the script starts. Two mail servers given the
// same dir would share it, and so their mails.
SmtpServer::SmtpServer(const TestCertificates& certs, const fs::path& dir, bool hang)
    : out_((fs::create_directories(dir / "mail"), dir / "mail")),
      process_("smtp_server.py",
               {certs.cert.string(), certs.key.string(), (dir / "mail").string(), hang ? "hang" : "serve"}) {}

std::vector<nlohmann::json> SmtpServer::mails() const {
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(out_))
    if (e.path().extension() == ".json") files.push_back(e.path());
  // A directory is listed in no fixed order; sorting by file name makes the result repeatable, and
  // tests index into it.
  std::sort(files.begin(), files.end());
  std::vector<nlohmann::json> out;
  for (const auto& f : files) out.push_back(nlohmann::json::parse(read_file(f)));
  return out;
}

std::string SmtpServer::raw(const nlohmann::json& mail) { return from_base64(mail["content"]); }

std::optional<std::string> SmtpServer::header(const nlohmann::json& mail, const std::string& name) {
  for (const auto& h : mail["headers"])
    if (h[0].get<std::string>() == name) return h[1].get<std::string>();
  return std::nullopt;
}

std::string SmtpServer::part_data(const nlohmann::json& part) { return from_base64(part["data"]); }

}  // namespace kelvane::test
