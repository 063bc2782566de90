// `kelvane --backup` as the system's scheduler runs it: no display, a data folder, an exit code.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "backup/data_folder_lock.h"
#include "backup/restore.h"
#include "core/clock.h"
#include "core/key_file_secret_store.h"
#include "support/backup_support.h"
#include "support/database_file.h"
#include "support/test_env.h"

namespace fs = std::filesystem;
using kelvane::test::TempDir;

extern char** environ;

namespace {

// Exit code and full text of both streams of a finished run. A child that did not exit by itself,
// such as one ended by a signal, is given status 128, so a check for 0 fails for it too.
struct Outcome {
  int status;
  std::string out, err;
};

// `kelvane --backup` on the data folder below `home`, under way.
struct Running {
  pid_t pid;
  fs::path out, err;
  // Blocks until the child ends and reaps it, then reads the output files, so the text is
  // complete. It fits one call per child, since the exit code can be collected once.
  Outcome finish() {
    int status = 0;
    waitpid(pid, &status, 0);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : 128, kelvane::test::read_file(out),
            kelvane::test::read_file(err)};
  }
  // With WNOHANG, waitpid returns 0 while the child is alive. A call that meets an ended child
  // reaps it and takes the exit code away from finish(), so ask only while the child is expected
  // to be held up.
  bool running() const { return waitpid(pid, nullptr, WNOHANG) == 0; }
};

// The environment is built from nothing rather than inherited, which is what keeps DISPLAY out of
// the child. The key file is `home`/key, the path a test must open to share the program's secrets.
// KELVANE_BIN has to be set for the test run.
Running start_backup(const fs::path& home) {
  std::vector<std::string> env = {"HOME=" + home.string(), "LOCALAPPDATA=" + home.string(),
                                  "KELVANE_KEY_FILE=" + (home / "key").string(), "PATH=/usr/bin:/bin"};
  // These pointers lead into the strings of `env`, so `env` must not grow or go away before the
  // spawn. The list ends with a null pointer, as exec expects.
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string prog = std::getenv("KELVANE_BIN");
  std::string arg = "--backup";
  char* argv[] = {prog.data(), arg.data(), nullptr};
  fs::path out = home / "out.txt", err = home / "err.txt";
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // Descriptors 1 and 2 of the child go to files in `home`, outside the data folder. O_TRUNC makes
  // a second run on the same home start with empty files, so its Outcome holds nothing of the
  // first run.
  posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = 0;
  EXPECT_EQ(posix_spawn(&pid, argv[0], &fa, nullptr, argv, envp.data()), 0);
  posix_spawn_file_actions_destroy(&fa);
  return {pid, out, err};
}

Outcome run_backup(const fs::path& home) { return start_backup(home).finish(); }

// Polls up to 200 times with 50 ms between, so about 10 seconds plus the time `done` takes. The
// first look comes before any sleep.
bool eventually(const std::function<bool()>& done) {
  for (int i = 0; i < 200; ++i, std::this_thread::sleep_for(std::chrono::milliseconds(50)))
    if (done()) return true;
  return false;
}

// Changes the database through a connection of its own, while no program runs on it. sqlite3_exec
// runs several statements separated by semicolons, which the Google Drive case relies on. A failed
// ASSERT leaves this helper, not the calling test.
void sql(const fs::path& db, const std::string& statement) {
  sqlite3* h = nullptr;
  ASSERT_EQ(sqlite3_open(db.c_str(), &h), SQLITE_OK);
  EXPECT_EQ(sqlite3_exec(h, statement.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(h);
  sqlite3_close(h);
}

}  // namespace

TEST(ScheduledBackup, WritesTodaysFileWithoutADisplay) {
  TempDir home;
  Outcome r = run_backup(home.path());
  ASSERT_EQ(r.status, 0) << r.err;
  // Standard output is the path of the backup and a newline, so the last character is cut off to
  // get the path.
  fs::path file = r.out.substr(0, r.out.size() - 1);
  EXPECT_EQ(r.out.back(), '\n');
  EXPECT_EQ(file.parent_path(), home.path() / "Corvana" / "backups");
  EXPECT_EQ(file.filename().string().rfind("TAVRO_Kelvane_Backup_", 0), 0u);
  auto j = nlohmann::json::parse(kelvane::test::read_file(file));
  EXPECT_EQ(j["format"], "TAVRO_KELVANE_BACKUP");
  // The name is compared with the date inside the file, not with the test's own clock, so a run
  // across midnight still agrees.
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
  // A regular file where a parent folder is needed: "a-file/b" cannot be created below it,
  // whatever rights the test runs with.
  kelvane::test::write_file(scratch.path() / "a-file", "x");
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
    // Removes the file of the first, good run, which would otherwise count as written below. The
    // second run must also make this folder again, as directory_iterator throws on a missing one.
    fs::remove_all(home.path() / "Corvana" / "backups");
    sql(db, c.settings);
    Outcome r = run_backup(home.path());
    EXPECT_NE(r.status, 0);
    EXPECT_TRUE(r.out.empty());
    EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
    // Exactly one record: the failing run adds it, and the good run before it must not have added
    // any.
    EXPECT_EQ(kelvane::test::number_in_file(db, "SELECT COUNT(*) FROM audit WHERE action = 'AUTO_BACKUP_FAILED'"), 1);
    bool written = false;
    for (auto& e : fs::directory_iterator(home.path() / "Corvana" / "backups"))
      written = written || e.path().extension() == ".json";
    EXPECT_EQ(written, c.local_file);
  }
}

namespace {

// Two data folders made by the program: the one restored into ("Old Centre", reports "old …")
// and the one whose backup is restored ("New Centre", reports "new …").
struct TwoCentres {
  // The order matters: `root` is initialised from `old_home`, so `old_home` has to be declared
  // before it.
  TempDir old_home, new_home;
  fs::path root = old_home.path() / "Corvana", backup_of_new;
  TwoCentres() {
    // The first run of the program creates each data folder; the name and the 40 reports are then
    // changed behind its back. Report r7.pdf, for example, holds "old 7" in one centre and "new 7"
    // in the other.
    for (auto [home, word] : {std::pair{&old_home, "old"}, std::pair{&new_home, "new"}}) {
      EXPECT_EQ(run_backup(home->path()).status, 0);
      fs::path data = home->path() / "Corvana";
      sql(data / "radiology.db", std::string("UPDATE settings SET value = '") + (word[0] == 'o' ? "Old" : "New") +
                                     " Centre' WHERE key = 'center_name'");
      for (int i = 0; i < 40; ++i)
        kelvane::test::write_file(data / "reports" / ("r" + std::to_string(i) + ".pdf"),
                                  std::string(word) + " " + std::to_string(i));
    }
    // A second run is needed for the new centre, because the backup of the first one was made
    // before its name and reports were set.
    Outcome made = run_backup(new_home.path());
    EXPECT_EQ(made.status, 0) << made.err;
    // The copy lies beside the old centre's data folder, not in it, so the restore does not
    // replace its own source.
    backup_of_new = old_home.path() / "new.json";
    fs::copy_file(made.out.substr(0, made.out.size() - 1), backup_of_new);
  }
};

// Which centre a backup file holds, or "mixed" when its files come from both.
std::string state_in(const fs::path& backup_file) {
  std::string db_bytes, words;
  for (const auto& [name, bytes] : kelvane::test::zip_entries(kelvane::test::archive_of(backup_file))) {
    if (name == "radiology.db") db_bytes = bytes;
    // Keeps the first three bytes of each report, "new 12" giving "new,". The words are alike
    // within one centre, so the order of the archive's entries does not matter.
    if (name.rfind("reports/r", 0) == 0) words += bytes.substr(0, 3) + ",";
  }
  TempDir work;
  kelvane::test::write_file(work.path() / "db", db_bytes);
  std::string centre =
      kelvane::test::value_in_file(work.path() / "db", "SELECT value FROM settings WHERE key = 'center_name'")
          .value_or("");
  std::string all_old, all_new;
  // The text must match in full, so 39 or 41 reports, or a single one from the other centre, give
  // "mixed", as does a centre name that cannot be read.
  for (int i = 0; i < 40; ++i) all_old += "old,", all_new += "new,";
  if (centre == "Old Centre" && words == all_old) return "old";
  if (centre == "New Centre" && words == all_new) return "new";
  return "mixed";
}

}  // namespace

// A backup sees one state of the data folder. `kelvane --backup` started while a restore runs
// waits for the restore and holds the restored data; a restore started while `--backup` writes
// waits for the backup, which holds the data from before.
TEST(ScheduledBackup, ABackupAndARestoreOfOneDataFolderKeepApart) {
  kelvane::SystemClock clock;
  struct Case {
    const char* name;
    bool restore_first;
    const char* backup_holds;
  };
  const Case cases[] = {{"the backup starts while the restore runs", true, "new"},
                        {"the restore starts while the backup is written", false, "old"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TwoCentres centres;
    kelvane::KeyFileSecretStore secrets(centres.old_home.path() / "key");
    fs::path backups = centres.root / "backups";
    // Written by the restoring thread and read by the test's thread, hence atomic.
    std::atomic<bool> restore_waited{false}, restore_began{false};
    auto restore = [&] {
      kelvane::backup::RestoreJob job(centres.backup_of_new, centres.root);
      job.set_aside([&](const std::string& stage, double) {
        if (stage == "Waiting for the running backup to finish") restore_waited = true;
      });
      // Reached only after set_aside() has returned, so it stays false for as long as the restore
      // waits there for the backup.
      restore_began = true;
      job.unpack({backups});
      job.bring_up_to_date(clock, secrets, backups);
      job.install();
    };
    Outcome written;
    if (c.restore_first) {
      // An optional, so that the job can be destroyed before finish() blocks on a backup that is
      // itself waiting for the restore.
      std::optional<kelvane::backup::RestoreJob> job;
      job.emplace(centres.backup_of_new, centres.root);
      job->set_aside();
      Running running = start_backup(centres.old_home.path());
      // The restore goes on only after the child has said that it waits; otherwise the backup
      // might start after the restore and the case would prove nothing.
      ASSERT_TRUE(eventually(
          [&] { return kelvane::test::read_file(running.err).find("the backup waits") != std::string::npos; }));
      EXPECT_TRUE(running.running());
      job->unpack({backups});
      job->bring_up_to_date(clock, secrets, backups);
      job->install();
      job.reset();  // the restore has ended
      written = running.finish();
    } else {
      // The backup is held up in its folder (as by another writer there) once it has the data folder.
      int folder = ::open(backups.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      // The lock belongs to the open file description. O_CLOEXEC keeps the child from inheriting
      // it, so the close below really releases the lock and lets the backup continue.
      ASSERT_EQ(::flock(folder, LOCK_EX), 0);
      Running running = start_backup(centres.old_home.path());
      // When the restore's lock can no longer be taken, the backup holds the data folder. Starting
      // the restorer earlier could let it win the race.
      ASSERT_TRUE(eventually([&] {
        return !kelvane::backup::DataFolderLock::try_take(centres.root, kelvane::backup::DataFolderLock::Use::restore);
      }));
      std::thread restorer(restore);
      // Gives the restorer half a second in which it could wrongly get past set_aside().
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      EXPECT_FALSE(restore_began);
      ::close(folder);
      written = running.finish();
      restorer.join();
      EXPECT_TRUE(restore_waited);
    }
    ASSERT_EQ(written.status, 0) << written.err;
    EXPECT_EQ(state_in(written.out.substr(0, written.out.size() - 1)), c.backup_holds);
    EXPECT_EQ(kelvane::test::read_file(centres.root / "reports" / "r7.pdf"), "new 7");  // the restore went through
  }
}
