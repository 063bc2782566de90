/*
 * Runs a small Python HTTPS server as a child process that a test steers through the file system.
 * The constructor makes a certificate, writes the script, spawns it with its input and output on
 * pipes, and waits for the port the script prints. From then on both sides meet only in the
 * folder: put() writes files that the handler reads afresh for each request, and the handler
 * appends to the log that requests() returns. The input pipe stays open as long as the object
 * lives, and its closing tells the child to go.
 */
#include "https_server.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <vector>

#include "support/test_env.h"

extern char** environ;

namespace kelvane::test {

namespace fs = std::filesystem;

namespace {

// The handler reads the body even where it does not need it: HTTP/1.1 keeps the connection open,
// and unread bytes would be taken for the next request. For the same reason each answer carries a
// Content-Length, the 404 too. The log line is written before the answer, so a client that has its
// answer finds its request in the log.
const char* SERVER = R"PY(
import http.server, json, os, ssl, sys, threading
root, cert, key = sys.argv[1], sys.argv[2], sys.argv[3]

class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = 'HTTP/1.1'
    def serve(self):
        name = self.path.split('?')[0].lstrip('/')
        n = int(self.headers.get('Content-Length') or 0)
        body = self.rfile.read(n) if n else b''
        with open(os.path.join(root, 'requests.log'), 'a') as log:
            log.write(json.dumps({'method': self.command, 'path': self.path,
                                  'headers': {k.lower(): v for k, v in self.headers.items()},
                                  'body': body.decode('utf-8', 'replace')}) + '\n')
        path = os.path.join(root, 'files', name)
        if not name or '..' in name or not os.path.isfile(path):
            self.send_response(404)
            self.send_header('Content-Length', '0')
            self.end_headers()
            return
        status = 200
        if os.path.isfile(path + '.status'):
            status = int(open(path + '.status').read().strip())
        data = open(path, 'rb').read()
        self.send_response(status)
        self.send_header('Content-Length', str(len(data)))
        self.end_headers()
        self.wfile.write(data)
    do_GET = serve
    do_POST = serve
    def log_message(self, *args):
        pass

server = http.server.ThreadingHTTPServer(('127.0.0.1', 0), Handler)
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(cert, key)
server.socket = context.wrap_socket(server.socket, server_side=True)
print(server.server_address[1], flush=True)
# The test owns us: when its end of our input closes, we go too.
threading.Thread(target=lambda: (sys.stdin.read(), os._exit(0)), daemon=True).start()
server.serve_forever()
)PY";

}  // namespace

HttpsServer::HttpsServer(const fs::path& folder) : folder_(folder) {
  fs::create_directories(folder_ / "files");
  cert_ = folder_ / "cert.pem";
  key_ = folder_ / "key.pem";
  // The certificate is self-signed, so the same file serves as the authority a client is told to
  // trust. The IP entry in subjectAltName is needed because url() names the host as 127.0.0.1.
  std::string cmd =
      "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj "
      "/CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -keyout '" +
      key_.string() + "' -out '" + cert_.string() + "' >/dev/null 2>&1";
  if (std::system(cmd.c_str()) != 0) throw std::runtime_error("openssl could not make the test certificate");
  write_file(folder_ / "server.py", SERVER);

  int in[2], out[2];
  if (pipe(in) != 0 || pipe(out) != 0) throw std::runtime_error("pipe");
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in[0], 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  // The child must not keep the writing end of its own input, or its read would never see the end
  // of it.
  posix_spawn_file_actions_addclose(&fa, in[1]);
  posix_spawn_file_actions_addclose(&fa, out[0]);
  std::vector<std::string> args = {"/usr/bin/python3", (folder_ / "server.py").string(), folder_.string(),
                                   cert_.string(), key_.string()};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  int rc = posix_spawn(&pid_, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  // With the parent's copy of the writing end closed, a child that dies before it prints gives end
  // of file below instead of an endless wait.
  close(in[0]);
  close(out[1]);
  stdin_fd_ = in[1];
  if (rc != 0) throw std::runtime_error("cannot start python3");
  FILE* f = fdopen(out[0], "r");
  if (!f || std::fscanf(f, "%d", &port_) != 1) throw std::runtime_error("the test server did not start");
  std::fclose(f);
}

HttpsServer::~HttpsServer() {
  // The wait comes after the signal and reaps the child, so the folder is no longer in use when
  // the destructor returns.
  if (stdin_fd_ >= 0) close(stdin_fd_);
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
}

std::string HttpsServer::url(const std::string& name) const {
  return "https://127.0.0.1:" + std::to_string(port_) + "/" + name;
}

// A status of 200 removes the status file of an earlier call, so a name once served with 403 goes
// back to a plain answer.
void HttpsServer::put(const std::string& name, const std::string& body, int status) const {
  write_file(folder_ / "files" / name, body);
  fs::path st = folder_ / "files" / (name + ".status");
  std::error_code ec;
  if (status == 200)
    fs::remove(st, ec);
  else
    write_file(st, std::to_string(status));
}

// The log appears with the first request; until then the result is an empty string.
std::string HttpsServer::requests() const {
  std::error_code ec;
  return fs::exists(folder_ / "requests.log", ec) ? read_file(folder_ / "requests.log") : "";
}

}  // namespace kelvane::test
