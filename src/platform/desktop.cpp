#include "platform/desktop.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

extern char** environ;

namespace kelvane::platform {

namespace {

// Starts `program arg` without waiting for it. The intermediate child spawns the program and
// exits at once, so the program is re-parented and never left as a zombie of ours; its exit
// status carries the spawn error back.
void spawn_detached(const char* program, const std::string& arg) {
  const char* argv[] = {program, arg.c_str(), nullptr};
  pid_t child = fork();
  if (child < 0) throw std::runtime_error(std::string("Cannot start ") + program + ": " + std::strerror(errno));
  if (child == 0) {
    setsid();
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, program, nullptr, nullptr, const_cast<char* const*>(argv), environ);
    _exit(rc == 0 ? 0 : (rc & 0x7f));
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) != 0)
    throw std::runtime_error(std::string("Cannot start ") + program + ": " + std::strerror(WEXITSTATUS(status)));
}

}  // namespace

void XdgDesktop::open_file(const std::string& path) { spawn_detached("xdg-open", path); }
void XdgDesktop::open_url(const std::string& url) { spawn_detached("xdg-open", url); }

}  // namespace kelvane::platform
