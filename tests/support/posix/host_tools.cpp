/*
 * Starts a program found on PATH, waits for it to end and returns its exit status and output. Both
 * output streams go to files in a temporary folder, read once the program is done, so that no full
 * pipe can stall it.
 */
#include "support/host_tools.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "support/test_env.h"

extern char** environ;

namespace kelvane::test {

ToolRun run_host_tool(const std::string& program, const std::vector<std::string>& args) {
  TempDir dir;
  const std::string out = (dir.path() / "out").string(), err = (dir.path() / "err").string();
  // The argument list holds pointers into the caller's strings, which outlive the call, and must
  // end with a null pointer.
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&files, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&files, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ToolRun run;
  pid_t pid = 0;
  if (posix_spawnp(&pid, program.c_str(), &files, nullptr, argv.data(), environ) == 0) {
    int status = 0;
    // A signal can interrupt the wait, which is then taken up again.
    while (waitpid(pid, &status, 0) < 0) {
    }
    // A program killed by a signal reports 128 plus its number, as shells do: signal 9 gives 137.
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    run.out = read_file(out);
    run.err = read_file(err);
  } else {
    run.err = program + " could not be started";
  }
  posix_spawn_file_actions_destroy(&files);
  return run;
}

std::string host_path(const std::filesystem::path& p) { return p.string(); }

}  // namespace kelvane::test
