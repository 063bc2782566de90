// Starts the built program as a user would and looks at what it leaves on disk.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "support/database_file.h"
#include "support/test_env.h"

namespace fs = std::filesystem;
using kelvane::test::number_in_file;
using kelvane::test::TempDir;

extern char** environ;

namespace {

fs::path program() {
  const char* p = std::getenv("KELVANE_BIN");
  return p ? fs::path(p) : fs::path();
}

struct Child {
  pid_t pid = -1;
  // The exit status once it has ended, within about ten seconds; -1 when it is still running.
  int exit_within_seconds() {
    for (int i = 0; i < 200; ++i) {
      int status = 0;
      if (waitpid(pid, &status, WNOHANG) == pid) {
        pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return -1;
  }
  int wait_exit() {
    int status = 0;
    waitpid(pid, &status, 0);
    pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  ~Child() {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
};

// Runs the program with `args` and an environment of our own: HOME and LOCALAPPDATA as given
// (empty: unset), the Qt platform named (offscreen unless told), a private key file.
Child start(const std::vector<std::string>& args, const fs::path& home, const std::string& local_app_data,
            const std::string& platform = "offscreen", const fs::path& stderr_file = {}) {
  std::vector<std::string> env = {"HOME=" + home.string(), "QT_QPA_PLATFORM=" + platform,
                                  "KELVANE_KEY_FILE=" + (home / "key").string(), "PATH=/usr/bin:/bin"};
  if (!local_app_data.empty()) env.push_back("LOCALAPPDATA=" + local_app_data);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_s = {program().string()};
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);
  Child c;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!stderr_file.empty())
    posix_spawn_file_actions_addopen(&actions, 2, stderr_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  EXPECT_EQ(posix_spawn(&c.pid, argv[0], &actions, nullptr, argv.data(), envp.data()), 0);
  posix_spawn_file_actions_destroy(&actions);
  return c;
}

// Waits, a few seconds at most, until the program has started as far as `started` tells.
bool wait_until(const std::function<bool()>& started) {
  for (int i = 0; i < 200; ++i) {
    if (started()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

// Waits until the running program has finished its first opening of the database.
bool wait_for_seeded(const fs::path& db) {
  return wait_until([&] { return fs::exists(db) && number_in_file(db, "SELECT COUNT(*) FROM services") == 10; });
}

// True while the program's main thread waits for events (poll) and it holds `file` open: it has
// opened its database and built its window, and is idle.
bool idle_with_open(pid_t pid, const fs::path& file) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/syscall");
  long nr = -1;
  if (!(in >> nr)) return false;
  bool polling = false;
#ifdef SYS_poll
  polling = polling || nr == SYS_poll;
#endif
  polling = polling || nr == SYS_ppoll;
  if (!polling) return false;
  std::error_code ec;
  for (auto it = fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec);
       !ec && it != fs::directory_iterator(); it.increment(ec))
    if (fs::read_symlink(it->path(), ec) == file) return true;
  return false;
}

// A process of its own that holds the exclusive lock on `file` until it is killed, as a
// running backup holds its working file.
Child hold_lock_on(const fs::path& file) {
  int ready[2];
  EXPECT_EQ(::pipe(ready), 0);
  Child c;
  c.pid = fork();
  if (c.pid == 0) {
    int fd = ::open(file.c_str(), O_RDONLY);
    if (fd < 0 || ::flock(fd, LOCK_EX) != 0) _exit(1);
    (void)!::write(ready[1], "x", 1);
    for (;;) ::pause();
  }
  ::close(ready[1]);
  char x;
  EXPECT_EQ(::read(ready[0], &x, 1), 1);
  ::close(ready[0]);
  return c;
}

}  // namespace

TEST(Startup, VerifyRuntimeAnywhereAmongTheArgumentsRunsOnlyTheProbe) {
  TempDir home;
  fs::path marker = program().parent_path() / "runtime_verified.ok";
  fs::path failed = program().parent_path() / "runtime_failed.txt";
  fs::remove(marker);
  kelvane::test::write_file(failed, "an earlier failure");
  Child c = start({"--foo", "--verify-runtime", "bar"}, home.path(), (home.path() / "appdata").string());
  EXPECT_EQ(c.wait_exit(), 0);
  EXPECT_EQ(kelvane::test::read_file(marker), "Tk runtime OK");
  EXPECT_FALSE(fs::exists(failed));
  EXPECT_FALSE(fs::exists(home.path() / "appdata"));
  EXPECT_FALSE(fs::exists(home.path() / "Corvana"));
}

TEST(Startup, FirstStartCreatesAndSeedsAndASecondStartAddsNothing) {
  TempDir home;
  fs::path root = home.path() / "Corvana";  // LOCALAPPDATA unset: the home folder is used
  fs::create_directories(root);
  kelvane::test::write_file(root / "startup-error.txt", "old failure");
  for (int run = 0; run < 2; ++run) {
    Child c = start({}, home.path(), "");
    ASSERT_TRUE(wait_for_seeded(root / "radiology.db"));
    // The second start, too, has opened (and would have seeded) the database before it ends.
    ASSERT_TRUE(wait_until([&] { return idle_with_open(c.pid, fs::canonical(root / "radiology.db")); }));
    kill(c.pid, SIGTERM);
    c.wait_exit();
  }
  for (const char* d : {"reports", "invoices", "backups"}) EXPECT_TRUE(fs::is_directory(root / d)) << d;
  EXPECT_FALSE(fs::exists(root / "startup-error.txt"));
  auto db = root / "radiology.db";
  EXPECT_EQ(number_in_file(db,
                           "SELECT COUNT(*) FROM sqlite_master WHERE type='table' AND name NOT LIKE 'sqlite_%' "
                           "AND name NOT LIKE 'search_index%'"),
            14);
  EXPECT_EQ(number_in_file(db, "SELECT COUNT(*) FROM sqlite_master WHERE name='idx_invoice_portal_access'"), 1);
  EXPECT_EQ(number_in_file(db, "SELECT COUNT(*) FROM settings"), 27);
  EXPECT_EQ(number_in_file(db, "SELECT COUNT(*) FROM financial_accounts"), 6);
  EXPECT_EQ(number_in_file(db, "SELECT COUNT(*) FROM services"), 10);
}

TEST(Startup, ADatabaseThatCannotOpenEndsInTheStartupErrorFile) {
  TempDir home;
  fs::path root = home.path() / "appdata" / "Corvana";
  fs::create_directories(root / "radiology.db");  // a folder where the file should be
  Child c = start({}, home.path(), (home.path() / "appdata").string());
  EXPECT_NE(c.wait_exit(), 0);
  std::string log = kelvane::test::read_file(root / "startup-error.txt");
  EXPECT_NE(log.find("Kind:"), std::string::npos);
  EXPECT_NE(log.find("radiology.db"), std::string::npos);
  EXPECT_NE(log.find("Call stack:"), std::string::npos);
}

// A data folder that cannot be made leaves no log to point to: the reason goes to the terminal.
TEST(Startup, ADataFolderThatCannotBeMadeSaysWhyOnStandardError) {
  TempDir home;
  kelvane::test::write_file(home.path() / "appdata", "a file where the folder should be");
  fs::path err = home.path() / "stderr.txt";
  Child c = start({}, home.path(), (home.path() / "appdata").string(), "offscreen", err);
  EXPECT_NE(c.wait_exit(), 0);
  std::string text = kelvane::test::read_file(err);
  EXPECT_NE(text.find("TAVRO Kelvane could not start."), std::string::npos) << text;
  EXPECT_NE(text.find("appdata/Corvana"), std::string::npos) << text;
}

// The toolkit cannot start (here: a platform that does not exist; for a user, a display that
// cannot be reached). Qt ends the process itself, but the failure must still leave its file.
TEST(Startup, AToolkitThatCannotStartLeavesTheFailureFile) {
  TempDir home;
  fs::path appdata = home.path() / "appdata";
  {
    fs::path marker = program().parent_path() / "runtime_verified.ok";
    fs::path failed = program().parent_path() / "runtime_failed.txt";
    fs::remove(failed);
    kelvane::test::write_file(marker, "Tk runtime OK");  // from an earlier, good run
    Child c = start({"--verify-runtime"}, home.path(), appdata.string(), "no-such-platform");
    EXPECT_NE(c.wait_exit(), 0);
    EXPECT_FALSE(fs::exists(marker));
    std::string text = kelvane::test::read_file(failed);
    EXPECT_NE(text.find("no Qt platform plugin could be initialized"), std::string::npos) << text;
    EXPECT_NE(text.find("no-such-platform"), std::string::npos) << text;
    fs::remove(failed);
    EXPECT_FALSE(fs::exists(appdata));
  }
  fs::path err = home.path() / "stderr.txt";
  Child c = start({}, home.path(), appdata.string(), "no-such-platform", err);
  EXPECT_NE(c.wait_exit(), 0);
  EXPECT_NE(kelvane::test::read_file(err).find("TAVRO Kelvane could not start."), std::string::npos);
  std::string log = kelvane::test::read_file(appdata / "Corvana" / "startup-error.txt");
  EXPECT_NE(log.find("Kind: Qt fatal error"), std::string::npos) << log;
  EXPECT_NE(log.find("no Qt platform plugin could be initialized"), std::string::npos) << log;
  EXPECT_NE(log.find("Call stack:"), std::string::npos) << log;
}

// A disk that takes no more bytes (here: a file size limit of 0): the first start fails, says
// why on standard error although its log cannot be written, and leaves no empty database that
// the next start would take for the centre's data.
TEST(Startup, AFullDiskLeavesNoEmptyDatabaseAndSaysWhy) {
  TempDir home;
  fs::path appdata = home.path() / "appdata";
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);  // the limit holds for a file on standard error too
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::dup2(pipe_fds[1], 2);
    ::close(pipe_fds[0]);
    ::signal(SIGXFSZ, SIG_IGN);  // writes past the limit then fail with EFBIG, as on a full disk
    struct rlimit none {
      0, 0
    };
    ::setrlimit(RLIMIT_FSIZE, &none);
    std::string home_env = "HOME=" + home.path().string(), app_env = "LOCALAPPDATA=" + appdata.string(),
                key_env = "KELVANE_KEY_FILE=" + (home.path() / "key").string();
    char* envp[] = {home_env.data(),
                    app_env.data(),
                    key_env.data(),
                    const_cast<char*>("QT_QPA_PLATFORM=offscreen"),
                    const_cast<char*>("PATH=/usr/bin:/bin"),
                    nullptr};
    std::string bin = program().string();
    char* argv[] = {bin.data(), nullptr};
    ::execve(argv[0], argv, envp);
    _exit(127);
  }
  ::close(pipe_fds[1]);
  std::string text;
  char buf[4096];
  for (ssize_t n; (n = ::read(pipe_fds[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
  ::close(pipe_fds[0]);
  Child c;
  c.pid = pid;
  EXPECT_EQ(c.wait_exit(), 1);
  EXPECT_NE(text.find("TAVRO Kelvane could not start."), std::string::npos) << text;
  EXPECT_NE(text.find("could not be written: File too large"), std::string::npos) << text;
  EXPECT_NE(text.find("Message: "), std::string::npos) << text;  // the failure itself
  EXPECT_FALSE(fs::exists(appdata / "Corvana" / "radiology.db"));
  EXPECT_FALSE(fs::exists(appdata / "Corvana" / "startup-error.txt"));
}

// One window per data folder: a second one would keep the database open under the first one's
// restore. A second start says so and ends; the first stays. The scheduler's backup and a window
// on another data folder are not held up.
TEST(Startup, OneWindowPerDataFolder) {
  TempDir home;
  fs::path appdata = home.path() / "appdata", root = appdata / "Corvana";
  Child first = start({}, home.path(), appdata.string());
  ASSERT_TRUE(wait_for_seeded(root / "radiology.db"));
  ASSERT_TRUE(wait_until([&] { return idle_with_open(first.pid, fs::canonical(root / "radiology.db")); }));
  struct Case {
    const char* name;
    std::vector<std::string> args;
    fs::path appdata;
    int status;  // -1: it stays open
    const char* says;
  };
  const Case cases[] = {
      {"a second window on the same data folder", {}, appdata, 3, "TAVRO Kelvane is already open on the data folder "},
      {"the scheduler's backup beside the window", {"--backup"}, appdata, 0, ""},
      {"a window on another data folder", {}, home.path() / "other", -1, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path err = home.path() / "stderr.txt";
    Child second = start(c.args, home.path(), c.appdata.string(), "offscreen", err);
    if (c.status >= 0) {
      EXPECT_EQ(second.exit_within_seconds(), c.status);
    } else {
      fs::path db = c.appdata / "Corvana" / "radiology.db";
      EXPECT_TRUE(wait_for_seeded(db));
      EXPECT_TRUE(wait_until([&] { return fs::exists(db) && idle_with_open(second.pid, fs::canonical(db)); }));
    }
    std::string text = kelvane::test::read_file(err);
    EXPECT_NE(text.find(c.says), std::string::npos) << text;
    if (*c.says) {
      EXPECT_NE(text.find(root.string()), std::string::npos) << text;
    }
    EXPECT_EQ(::kill(first.pid, 0), 0) << "the first window has gone";
  }
  kill(first.pid, SIGTERM);
  first.wait_exit();

  // Two starts at the same moment on a new data folder: one window.
  fs::path fresh = home.path() / "fresh";
  Child a = start({}, home.path(), fresh.string()), b = start({}, home.path(), fresh.string());
  int ended = a.exit_within_seconds();
  if (ended < 0) ended = b.exit_within_seconds();
  EXPECT_EQ(ended, 3);
  Child& open = a.pid > 0 ? a : b;
  fs::path fresh_db = fresh / "Corvana" / "radiology.db";
  // The file may not be there yet when the first look is taken.
  EXPECT_TRUE(wait_until([&] { return fs::exists(fresh_db) && idle_with_open(open.pid, fs::canonical(fresh_db)); }));
}

// A backup killed half-way leaves its database copy and its working file, each as large as a
// backup. The next start, of the window or of the scheduler's backup, removes them, however
// young; a working file that a running backup holds stays.
TEST(Startup, WorkingFilesOfKilledBackupsGoAtTheNextStart) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
  };
  const Case cases[] = {{"the window", {}}, {"the scheduler's backup", {"--backup"}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir home;
    fs::path appdata = home.path() / "appdata", backups = appdata / "Corvana" / "backups";
    ASSERT_EQ(start({"--backup"}, home.path(), appdata.string()).wait_exit(), 0);  // the data folder
    const char* left[] = {"TAVRO_Kelvane_Backup_2026-01-02.db.part", ".TAVRO_Kelvane_Backup_2026-01-02.json.Ab12Cd.tmp",
                          "TAVRO_Kelvane_Backup_2025-06-30.json.tmp"};
    for (const char* name : left) kelvane::test::write_file(backups / name, std::string(1 << 20, 'b'));
    const char* held = ".TAVRO_Kelvane_Backup_2025-12-31.json.Zz99Yy.tmp";
    kelvane::test::write_file(backups / held, "being written");
    kelvane::test::write_file(backups / "notes.txt", "the user's");
    Child holder = hold_lock_on(backups / held);
    Child run = start(c.args, home.path(), appdata.string());
    if (c.args.empty()) {
      ASSERT_TRUE(
          wait_until([&] { return idle_with_open(run.pid, fs::canonical(appdata / "Corvana" / "radiology.db")); }));
    } else {
      ASSERT_EQ(run.wait_exit(), 0);
    }
    for (const char* name : left) EXPECT_FALSE(fs::exists(backups / name)) << name;
    EXPECT_TRUE(fs::exists(backups / held));
    EXPECT_TRUE(fs::exists(backups / "notes.txt"));
  }
}
