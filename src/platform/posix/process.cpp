/*
 * Starts programs with posix_spawn and keeps their process ids until they have ended. Each
 * start_program call first collects finished children, then spawns and records the new one, all
 * under started_mutex, which guards the list. A program that ends is therefore collected at the
 * next start, not at once.
 */
#include "platform/process.h"

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <stdexcept>

extern char** environ;

namespace kelvane::platform {

namespace {

std::mutex started_mutex;
std::vector<pid_t> started;

// The programs we started are our children until they end; those that have ended are
// collected here, so that none stays behind as a zombie of ours.
void reap_finished() {
  for (auto it = started.begin(); it != started.end();) {
    int status = 0;
    // WNOHANG gives 0 for a child still running, which stays in the list. ECHILD means there is no
    // such child left to wait for, so its entry goes too.
    pid_t r = waitpid(*it, &status, WNOHANG);
    if (r == *it || (r < 0 && errno == ECHILD))
      it = started.erase(it);
    else
      ++it;
  }
}

struct SpawnAttributes {
  posix_spawnattr_t attr;
  SpawnAttributes() {
    posix_spawnattr_init(&attr);
    sigset_t none, all_defaults;
    sigemptyset(&none);
    sigemptyset(&all_defaults);
    // Ignored signals stay ignored across exec, unlike handlers, so these two are put back to
    // their defaults for the new program. The empty mask likewise keeps it from inheriting blocked
    // signals.
    sigaddset(&all_defaults, SIGPIPE);
    sigaddset(&all_defaults, SIGCHLD);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all_defaults);
    // The mask and defaults set above take effect only with their flags.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  }
  ~SpawnAttributes() { posix_spawnattr_destroy(&attr); }
};

}  // namespace

void start_program(const std::string& program, const std::vector<std::string>& args, bool search_path,
                   const std::string& what) {
  std::vector<char*> argv;
  // The array borrows the strings' own memory, which `program` and `args` keep alive during the
  // call, and must end with a null pointer.
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  SpawnAttributes attributes;
  std::lock_guard<std::mutex> lock(started_mutex);
  reap_finished();
  pid_t pid = 0;
  int rc = search_path ? posix_spawnp(&pid, program.c_str(), nullptr, &attributes.attr, argv.data(), environ)
                       : posix_spawn(&pid, program.c_str(), nullptr, &attributes.attr, argv.data(), environ);
  // posix_spawn returns its error code, so the text is made from `rc` and not from errno.
  if (rc != 0) throw std::runtime_error("Cannot start " + what + ": " + std::strerror(rc));
  started.push_back(pid);
}

std::string make_runnable(const std::filesystem::path& path) {
  if (::chmod(path.c_str(), 0700) != 0) return std::strerror(errno);
  return {};
}

}  // namespace kelvane::platform
