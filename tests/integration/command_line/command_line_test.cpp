// The built program's answers to its arguments, run where there is no display at all.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/test_env.h"

namespace fs = std::filesystem;
using kelvane::test::TempDir;

namespace {

// The status starts at -1, which no finished child yields, so an `Outcome` that was never filled
// matches neither 0 nor 2.
struct Outcome {
  int status = -1;
  std::string out, err;
};

// Runs the program with HOME and LOCALAPPDATA inside `home` and neither a display nor a Qt
// platform set: anything that reached for the window or the data folder would show.
Outcome run(const std::vector<std::string>& args, const fs::path& home) {
  // These four variables are the child's whole environment. Nothing is inherited from the test
  // run, so a display set on a developer's machine cannot hide a use of the window.
  std::vector<std::string> env = {"HOME=" + home.string(), "LOCALAPPDATA=" + (home / "appdata").string(),
                                  "XDG_CONFIG_HOME=" + (home / "config").string(), "PATH=/usr/bin:/bin"};
  std::vector<char*> envp;
  // The pointers lead into the strings of `env`, so that vector must neither grow nor go away
  // before the spawn.
  for (auto& e : env) envp.push_back(e.data());
  // posix_spawn finds the end of both arrays by a null pointer.
  envp.push_back(nullptr);
  std::vector<std::string> argv_s = {std::getenv("KELVANE_BIN")};
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);

  // The output files get a folder of their own, because the test demands that `home` stays empty.
  TempDir io;
  fs::path out = io.path() / "out", err = io.path() / "err";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Descriptors 1 and 2 go to files, not pipes: a child with much to say cannot block on a full
  // pipe while the parent sits in waitpid.
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = -1;
  Outcome o;
  EXPECT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()), 0);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  waitpid(pid, &status, 0);
  // A child ended by a signal reports 128 plus its number, as shells do: an abort (6) gives 134,
  // which no case expects.
  o.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  o.out = kelvane::test::read_file(out);
  o.err = kelvane::test::read_file(err);
  return o;
}

struct Case {
  std::vector<std::string> args;
  int status;
  std::string out_begins;  // empty: nothing on standard output
  std::string err;         // the whole of standard error
};

}  // namespace

TEST(CommandLine, AnswersWithoutADisplayAndWithoutTouchingTheDataFolder) {
  const std::string version = "TAVRO Kelvane 2.2.3\n";
  const std::string hint = " (kelvane --help lists the options)\n";
  // Status 0 goes with an answer on standard output, 2 with a refused command line. A bad option
  // wins even after `--version`, while `--help` wins over `--backup`.
  const std::vector<Case> cases = {
      {{"--version"}, 0, version, ""},
      {{"--help"}, 0, "TAVRO Kelvane 2.2.3 - ", ""},
      {{"-h"}, 0, "TAVRO Kelvane 2.2.3 - ", ""},
      {{"--backup", "--help"}, 0, "TAVRO Kelvane 2.2.3 - ", ""},
      // The toolkit's own options and their values are not the program's business.
      {{"-platform", "offscreen", "--version"}, 0, version, ""},
      {{"--bogus"}, 2, "", "kelvane: unknown option '--bogus'" + hint},
      {{"--version", "--bogus"}, 2, "", "kelvane: unknown option '--bogus'" + hint},
      {{"--backup", "-x"}, 2, "", "kelvane: unknown option '-x'" + hint},
      {{"report.pdf"}, 2, "", "kelvane: unexpected argument 'report.pdf'" + hint},
      {{"--version", "-style"}, 2, "", "kelvane: option '-style' needs a value" + hint},
      {{"--move-to-server"}, 2, "", "kelvane: option '--move-to-server' needs a value" + hint},
      {{"--server-ca", "ca.crt"},
       2,
       "",
       "kelvane: option '--server-ca' goes with --move-to-server or --server-setup" + hint},
      {{"--server-setup", "dbname=a", "--move-to-server", "dbname=a"},
       2,
       "",
       "kelvane: --move-to-server and --server-setup go one at a time" + hint},
      {{"--backup", "--server-setup", "dbname=a"},
       2,
       "",
       "kelvane: --backup and the centre server's options go one at a time" + hint},
  };
  for (const auto& c : cases) {
    std::string name;
    for (const auto& a : c.args) name += a + " ";
    // Each case has a fresh home, so files left by one run are not blamed on the next.
    TempDir home;
    Outcome o = run(c.args, home.path());
    EXPECT_EQ(o.status, c.status) << name;
    // Every text begins with the empty string, so a prefix check would pass on any output; silence
    // needs the full comparison.
    if (c.out_begins.empty())
      EXPECT_EQ(o.out, "") << name;
    else
      EXPECT_EQ(o.out.substr(0, c.out_begins.size()), c.out_begins) << name;
    // The whole text is compared, so even a stray toolkit warning fails the case.
    EXPECT_EQ(o.err, c.err) << name;
    EXPECT_TRUE(fs::is_empty(home.path())) << name << "left files in the home folder";
  }
}
