// `kelvane --backup` as the system's scheduler runs it: no display, a data folder, an exit code.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/test_env.h"

namespace fs = std::filesystem;
using kelvane::test::TempDir;

extern char** environ;

namespace {

// What one run of the program left: its exit code, and the full text of both output streams.
struct Outcome {
  int status;
  std::string out, err;
};

// Runs the program to its end with `home` as its whole world. The environment is built from
// nothing, not copied from the test, so no display variable and no real data folder can reach the
// child.
Outcome run_backup(const fs::path& home) {
  std::vector<std::string> env = {"HOME=" + home.string(), "LOCALAPPDATA=" + home.string(),
                                  "KELVANE_KEY_FILE=" + (home / "key").string(), "PATH=/usr/bin:/bin"};
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string prog = std::getenv("KELVANE_BIN");
  std::string arg = "--backup";
  char* argv[] = {prog.data(), arg.data(), nullptr};
  fs::path out = home / "out.txt", err = home / "err.txt";
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // Files take the output, not pipes, so the test can simply wait for the child without draining
  // anything. O_TRUNC matters because a test runs the program twice in one home: the second result
  // must not hold text of the first.
  posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = 0;
  EXPECT_EQ(posix_spawn(&pid, argv[0], &fa, nullptr, argv, envp.data()), 0);
  posix_spawn_file_actions_destroy(&fa);
  int status = 0;
  waitpid(pid, &status, 0);
  // A child ended by a signal is reported as 128, so a crash cannot pass for the exit code 0.
  return {WIFEXITED(status) ? WEXITSTATUS(status) : 128, kelvane::test::read_file(out), kelvane::test::read_file(err)};
}

// sqlite3_exec runs every statement in the string, which the Google Drive case relies on with its
// two updates.
void sql(const fs::path& db, const std::string& statement) {
  sqlite3* h = nullptr;
  ASSERT_EQ(sqlite3_open(db.c_str(), &h), SQLITE_OK);
  EXPECT_EQ(sqlite3_exec(h, statement.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(h);
  sqlite3_close(h);
}

// Counts the audit rows of failed backups. An aggregate without GROUP BY gives exactly one row, so
// a single step is enough, and no failures reads as 0.
long long failures(const fs::path& db) {
  sqlite3* h = nullptr;
  sqlite3_open(db.c_str(), &h);
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(h, "SELECT COUNT(*) FROM audit WHERE action = 'AUTO_BACKUP_FAILED'", -1, &st, nullptr);
  sqlite3_step(st);
  long long n = sqlite3_column_int64(st, 0);
  sqlite3_finalize(st);
  sqlite3_close(h);
  return n;
}

}  // namespace

TEST(ScheduledBackup, WritesTodaysFileWithoutADisplay) {
  TempDir home;
  Outcome r = run_backup(home.path());
  ASSERT_EQ(r.status, 0) << r.err;
  // The program prints the path of the backup and a newline; the last character is cut off to get
  // the path.
  fs::path file = r.out.substr(0, r.out.size() - 1);
  EXPECT_EQ(r.out.back(), '\n');
  EXPECT_EQ(file.parent_path(), home.path() / "Corvana" / "backups");
  EXPECT_EQ(file.filename().string().rfind("TAVRO_Kelvane_Backup_", 0), 0u);
  auto j = nlohmann::json::parse(kelvane::test::read_file(file));
  EXPECT_EQ(j["format"], "TAVRO_KELVANE_BACKUP");
  EXPECT_EQ(file.filename().string(), "TAVRO_Kelvane_Backup_" + std::string(j["backup_date"]) + ".json");
}

TEST(ScheduledBackup, FailuresAreRecordedAndExitNonZero) {
  struct Case {
    const char* name;
    std::string settings;  // SQL run on the database before the backup
    std::string reason;
    // Whether a backup file is still expected in the local folder although the run as a whole
    // fails.
    bool local_file;
  };
  TempDir scratch;
  kelvane::test::write_file(scratch.path() / "a-file", "x");
  // The first folder lies beneath a regular file, so it cannot be created whatever the user's
  // rights. In the second case only the Google Drive copy fails, and the local backup must still
  // be there.
  const Case cases[] = {
      {"folder cannot be made",
       "UPDATE settings SET value = '" + (scratch.path() / "a-file" / "b").string() + "' WHERE key = 'backup_dir'",
       "Cannot create the backup folder", false},
      {"Google Drive folder missing",
       "UPDATE settings SET value = '1' WHERE key = 'google_backup_enabled'; UPDATE settings SET value = '" +
           (scratch.path() / "no-drive").string() + "' WHERE key = 'google_backup_dir'",
       "The selected Google Drive folder is unavailable.", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir home;
    ASSERT_EQ(run_backup(home.path()).status, 0);  // the first run makes the data folder
    fs::path db = home.path() / "Corvana" / "radiology.db";
    // The first run left a good backup here. Without this removal the search below would find that
    // file and take it for the work of the second run.
    fs::remove_all(home.path() / "Corvana" / "backups");
    sql(db, c.settings);
    Outcome r = run_backup(home.path());
    EXPECT_NE(r.status, 0);
    EXPECT_TRUE(r.out.empty());
    EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
    // Exactly one: the good first run recorded no failure, and the failed one recorded itself
    // once.
    EXPECT_EQ(failures(db), 1);
    bool written = false;
    // The iterator throws on a missing folder, so the second run must also have made the backups
    // folder again, even when no file lands in it.
    for (auto& e : fs::directory_iterator(home.path() / "Corvana" / "backups"))
      written = written || e.path().extension() == ".json";
    EXPECT_EQ(written, c.local_file);
  }
}
