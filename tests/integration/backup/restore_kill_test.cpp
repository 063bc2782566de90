// A real restore in a child process, killed (SIGKILL) at random moments: after the next start
// the data folder holds either the old data or the restored data, never a mix, and no working
// file of the restore is left anywhere.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <random>
#include <thread>

#include "backup/backup_file.h"
#include "backup/restore.h"
#include "core/database.h"
#include "platform/cloud_folder.h"
#include "support/backup_support.h"
#include "support/database_file.h"
#include "support/fixtures.h"
#include "support/test_env.h"

using namespace kelvane;
using namespace kelvane::test;
namespace fs = std::filesystem;

namespace {

// A data folder as the next start sees it: every file but the database by its bytes, and the
// database by what it holds.
struct State {
  std::map<std::string, std::string> files;
  std::string patients;
  bool operator==(const State&) const = default;
};

State state_of(const fs::path& root) {
  State s;
  for (auto& e : fs::recursive_directory_iterator(root)) {
    if (!e.is_regular_file()) continue;
    std::string rel = e.path().lexically_relative(root).generic_string();
    // The lock files hold no data; the first restore or backup makes them.
    if (rel == "radiology.db" || rel == backup::DATA_LOCK_FILE || rel == backup::WINDOW_LOCK_FILE) continue;
    s.files[rel] = read_file(e.path());
  }
  s.patients = value_in_file(root / "radiology.db",
                             "SELECT group_concat(name, ',') FROM (SELECT name FROM patients ORDER BY id)")
                   .value_or("");
  return s;
}

void copy_tree(const fs::path& from, const fs::path& to) {
  fs::create_directories(to);
  fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
}

// The restore as the program runs it, in this (child) process; `hook` sees every progress step.
void run_restore(const fs::path& file, const DataPaths& paths, const platform::SecretStore& secrets,
                 const backup::Progress& hook) {
  FixedClock clock("2026-03-14T12:00:00");
  backup::RestoreJob job(file, paths.root);
  job.set_aside(hook);
  job.unpack({paths.backups_dir}, hook);
  job.bring_up_to_date(clock, secrets, paths.backups_dir);
  job.install(hook);
}

bool no_restore_temp_folders(const fs::path& temp) {
  for (auto& e : fs::directory_iterator(temp))
    if (e.path().filename().string().rfind("tavro_restore_", 0) == 0) return false;
  return true;
}

}  // namespace

TEST(RestoreKilled, LeavesTheOldOrTheNewDataAfterTheNextStart) {
  TempDir temp;  // the system's temporary folder for this test, to see what restores leave there
  setenv("TMPDIR", temp.path().c_str(), 1);
  const platform::PlainCloudFolder cloud;

  // The backup: a centre with many report files.
  fs::path backup_file;
  TestEnv source;
  make_patient(*source.db, "Restored Patient");
  for (int i = 0; i < 120; ++i)
    write_file(source.paths.reports_dir / ("r" + std::to_string(i) + ".pdf"), noise(24 << 10, 100 + i));
  write_file(source.paths.invoices_dir / "INV-20260314-00001.pdf", noise(9000, 7));
  backup_file = backup::create_full_backup(*source.db, source.paths, source.clock, false, cloud);

  // The data folder before the restore: other patients, the same names with other bytes, files
  // the backup does not hold, an earlier backup.
  TestEnv old;
  make_patient(*old.db, "Old Patient");
  make_patient(*old.db, "Another Old Patient");
  for (int i = 0; i < 60; ++i)
    write_file(old.paths.reports_dir / ("r" + std::to_string(i) + ".pdf"), noise(16 << 10, 900 + i));
  write_file(old.paths.reports_dir / "only_old.pdf", "old");
  write_file(old.paths.backups_dir / "TAVRO_Kelvane_Backup_2026-03-01.json", "earlier");
  old.db.reset();
  const State old_state = state_of(old.paths.root);

  // The restore run to its end once: the new state, its length and its number of steps.
  TempDir full_dir;
  fs::path full_root = full_dir.path() / "Corvana";
  copy_tree(old.paths.root, full_root);
  DataPaths full = DataPaths::under(full_root, source_dir());
  int steps = 0, switch_step = -1;
  auto started = std::chrono::steady_clock::now();
  run_restore(backup_file, full, old.secrets, [&](const std::string& stage, double) {
    if (switch_step < 0 && stage == "Switching to the restored files") switch_step = steps;
    ++steps;
  });
  auto length = std::chrono::steady_clock::now() - started;
  {
    FixedClock clock("2026-03-14T12:00:00");
    Database next_start(full.db_path, clock, old.secrets, full.backups_dir);
  }
  const State new_state = state_of(full_root);
  ASSERT_NE(old_state, new_state);
  ASSERT_EQ(new_state.patients, "Restored Patient");
  ASSERT_GT(steps, 100);
  ASSERT_GT(switch_step, 0);

  std::mt19937 random(20260314);
  int old_seen = 0, new_seen = 0;
  for (int run = 0; run < 40; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    TempDir dir;
    fs::path root = dir.path() / "Corvana";
    copy_tree(old.paths.root, root);
    DataPaths paths = DataPaths::under(root, source_dir());
    // Half the runs die at a chosen step, half at a moment on the clock. Every other chosen step
    // lies in the short switch; one run dies on its first rename and one while it tidies up.
    bool by_step = run % 2 == 0 || run < 4;
    int kill_at = run % 4 == 2 ? switch_step + static_cast<int>(random() % static_cast<unsigned>(steps - switch_step))
                               : static_cast<int>(random() % static_cast<unsigned>(steps));
    if (run == 1) kill_at = steps - 1;
    if (run == 3) kill_at = switch_step + 1;
    auto delay =
        std::chrono::duration_cast<std::chrono::microseconds>(length) * static_cast<double>(random() % 1500) / 1000.0;
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      int step = 0;
      try {
        run_restore(backup_file, paths, old.secrets, [&](const std::string&, double) {
          if (by_step && step++ == kill_at) raise(SIGKILL);
        });
      } catch (...) {
        _exit(2);
      }
      _exit(0);
    }
    if (!by_step) {
      std::this_thread::sleep_for(delay);
      kill(child, SIGKILL);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) == 0));

    // The next start.
    backup::recover_interrupted_restore(root);
    {
      FixedClock clock("2026-03-14T12:00:00");
      Database next_start(paths.db_path, clock, old.secrets, paths.backups_dir);
      EXPECT_EQ(next_start.one("PRAGMA integrity_check")->text(0), "ok");
    }
    State now = state_of(root);
    bool is_old = now == old_state, is_new = now == new_state;
    EXPECT_TRUE(is_old || is_new) << "patients: " << now.patients << ", files: " << now.files.size();
    old_seen += is_old;
    new_seen += is_new;
    EXPECT_FALSE(fs::exists(root / ".restore"));
    EXPECT_TRUE(no_restore_temp_folders(temp.path()));
  }
  // Both outcomes were met, or the kills did not land where it matters.
  EXPECT_GT(old_seen, 0);
  EXPECT_GT(new_seen, 0);
  unsetenv("TMPDIR");
}
