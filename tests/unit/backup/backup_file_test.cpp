#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "backup/auto_backup.h"
#include "backup/backup_file.h"
#include "backup/restore.h"
#include "core/error.h"
#include "core/files.h"
#include "platform/cloud_folder.h"
#include "support/audit_log.h"
#include "support/backup_support.h"
#include "support/fixtures.h"
#include "support/os_files.h"

using namespace kelvane;
using namespace kelvane::test;
namespace fs = std::filesystem;

namespace {

const platform::PlainCloudFolder cloud;

fs::path backup_now(TestEnv& env) { return backup::create_full_backup(*env.db, env.paths, env.clock, true, cloud); }

// The domain half of a restore, as the screen runs it: aside, unpack, close, install, reopen.
void restore_into(TestEnv& env, const fs::path& file) {
  backup::RestoreJob job(file, env.paths.root);
  job.set_aside();
  job.unpack({env.paths.backups_dir});
  job.bring_up_to_date(env.clock, env.secrets, env.paths.backups_dir);
  env.db.reset();
  job.install();
  env.reopen();
}

// A backup under way or killed half-way shows as its working file in the backup folder.
bool has_work_file(const fs::path& folder) {
  for (auto& e : fs::directory_iterator(folder))
    if (is_work_file_name(e.path().filename().string())) return true;
  return false;
}

// True once some process waits for an flock on `file` (the kernel lists such a waiter in
// /proc/locks as "-> FLOCK ... <major>:<minor>:<inode> ...").
bool someone_waits_for_lock_on(const fs::path& file) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) return false;
  std::ifstream locks("/proc/locks");
  std::string line;
  const std::string inode = ":" + std::to_string(st.st_ino) + " ";
  while (std::getline(locks, line))
    if (line.find("-> FLOCK") != std::string::npos && line.find(inode) != std::string::npos) return true;
  return false;
}

std::string restore_error(TestEnv& env, const fs::path& file) {
  try {
    backup::RestoreJob job(file, env.paths.root);
    job.set_aside();
    job.unpack({env.paths.backups_dir});
    job.bring_up_to_date(env.clock, env.secrets, env.paths.backups_dir);
  } catch (const Error& e) {
    return e.what();
  }
  return "";
}

}  // namespace

TEST(BackupFile, RoundTripIntoAnotherDataFolder) {
  TestEnv a;
  fill_data_folder(a);
  fs::path file = backup_now(a);
  EXPECT_EQ(file, a.paths.backups_dir / "TAVRO_Kelvane_Backup_2026-03-14.json");

  // The wrapper: compact, five members in order, one line of standard Base64.
  std::string text = read_file(file);
  EXPECT_EQ(text.rfind("{\"format\":\"TAVRO_KELVANE_BACKUP\",\"version\":2,\"backup_date\":\"2026-03-14\","
                       "\"updated_at\":\"2026-03-14T10:00:00\",\"archive_base64\":\"",
                       0),
            0u);
  EXPECT_EQ(text.substr(text.size() - 2), "\"}");
  EXPECT_EQ(text.find('\n'), std::string::npos);
  auto names = zip_names(archive_of(file));
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"center_logo.png", "invoices/INV-20260314-00001.pdf", "radiology.db",
                                             "reports/copies/report_1_branded.pdf", "reports/report_1.pdf"}));

  TestEnv b;
  make_patient(*b.db, "Someone Else");
  write_file(b.paths.root / "only_here.txt", "kept");
  // A temporary folder of this test's own: other tests restore at the same time in /tmp.
  TempDir tmp;
  std::string old_tmpdir = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "";
  setenv("TMPDIR", tmp.path().c_str(), 1);
  restore_into(b, file);
  if (old_tmpdir.empty())
    unsetenv("TMPDIR");
  else
    setenv("TMPDIR", old_tmpdir.c_str(), 1);
  auto want = snapshot(a.paths.root, a.paths.backups_dir);
  auto got = snapshot(b.paths.root, b.paths.backups_dir);
  for (const auto& [rel, bytes] : want) {
    // The database is checked by asking it; its write-ahead log and index are SQLite's working
    // files of the open connection, which a backup leaves out.
    if (rel == "radiology.db" || rel == "radiology.db-wal" || rel == "radiology.db-shm") continue;
    ASSERT_TRUE(got.count(rel)) << rel;
    EXPECT_EQ(got[rel], bytes) << rel;
  }
  EXPECT_EQ(got["only_here.txt"], "kept");  // files the archive does not hold survive
  auto names_b = b.db->q("SELECT name FROM patients ORDER BY id");
  ASSERT_EQ(names_b.size(), 1u);
  EXPECT_EQ(names_b[0].text("name"), "Ayesha Khan");
  EXPECT_EQ(b.db->setting("center_logo"), (a.paths.root / "center_logo.png").string());
  // The restore's work folder is gone.
  for (auto& e : fs::directory_iterator(tmp.path())) ADD_FAILURE() << "left behind: " << e.path();
}

TEST(BackupFile, TwoBackupsOnOneDayLeaveOneFileWithTheLaterContent) {
  TestEnv env;
  fill_data_folder(env);
  fs::path first = backup_now(env);
  write_file(env.paths.reports_dir / "later.pdf", "later");
  env.clock.set("2026-03-14T23:00:05");
  fs::path second = backup_now(env);
  EXPECT_EQ(first, second);
  std::vector<std::string> files;
  for (auto& e : fs::directory_iterator(env.paths.backups_dir)) files.push_back(e.path().filename().string());
  EXPECT_EQ(files, std::vector<std::string>{"TAVRO_Kelvane_Backup_2026-03-14.json"});
  EXPECT_EQ(nlohmann::json::parse(read_file(second))["updated_at"], "2026-03-14T23:00:05");
  auto names = zip_names(archive_of(second));
  EXPECT_NE(std::find(names.begin(), names.end(), "reports/later.pdf"), names.end());
}

TEST(BackupFile, BackupFolderInsideOrEnclosingTheDataFolder) {
  struct Case {
    const char* name;
    std::function<fs::path(TestEnv&)> folder;
    size_t entries;  // 0: every file left out
  };
  const Case cases[] = {
      {"default folder inside", [](TestEnv& e) { return e.paths.backups_dir; }, 5},
      {"the data folder itself", [](TestEnv& e) { return e.paths.root; }, 0},
      {"a folder enclosing it", [](TestEnv& e) { return e.paths.root.parent_path(); }, 0},
      // Only the backup folder in use is left out: the earlier file in the default folder is data now.
      {"outside", [](TestEnv& e) { return e.dir.path() / "elsewhere"; }, 6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestEnv env;
    fill_data_folder(env);
    backup_now(env);  // an earlier backup in the default folder must never be taken in
    env.db->set_setting("backup_dir", c.folder(env).string());
    if (c.entries == 0) {
      // A backup that could not hold the database is a failure, never a file that restores nothing.
      try {
        backup_now(env);
        ADD_FAILURE() << "no failure";
      } catch (const Error& e) {
        EXPECT_NE(std::string(e.what()).find("cannot contain it"), std::string::npos) << e.what();
      }
      EXPECT_FALSE(fs::exists(c.folder(env) / "TAVRO_Kelvane_Backup_2026-03-14.json"));
      continue;
    }
    fs::path file = backup_now(env);
    EXPECT_EQ(file.parent_path(), c.folder(env));
    auto names = zip_names(archive_of(file));
    EXPECT_EQ(names.size(), c.entries);
    for (const auto& n : names) {
      if (c.entries == 5) {
        EXPECT_EQ(n.find("TAVRO_Kelvane_Backup"), std::string::npos) << n;
      }
    }
  }
}

TEST(BackupFile, AFolderThatIsNoFullPathHereMeansTheDefaultFolder) {
  for (const char* typed : {"backups-typed", "C:\\Users\\Reception\\backups"}) {
    SCOPED_TRACE(typed);
    TestEnv env;
    env.db->set_setting("backup_dir", typed);
    fs::path file = backup_now(env);
    EXPECT_EQ(file.parent_path(), env.paths.backups_dir);
    EXPECT_FALSE(fs::exists(fs::current_path() / typed));
  }
}

TEST(BackupFile, RestoreRefusalsLeaveTheDataFolderUnchanged) {
  std::string db_bytes;
  {
    TestEnv src;
    fill_data_folder(src);
    src.db.reset();
    db_bytes = read_file(src.paths.db_path);
  }
  std::string corrupt = db_bytes;
  for (size_t i = 4096; i < corrupt.size() && i < 4096 * 3; ++i) corrupt[i] = static_cast<char>(corrupt[i] ^ 0x5a);
  const std::string zip_ok = make_zip({{"radiology.db", db_bytes}});
  TempDir work;
  const std::string foreign = foreign_database(work.path());
  struct Case {
    const char* name;
    const char* file_name;
    std::string bytes;
    std::string message;
  };
  const std::string not_json = "The selected file is not a valid TAVRO JSON backup.";
  const Case cases[] = {
      {"wrong format", "b.json", wrapper(zip_ok, "OTHER_BACKUP"), not_json},
      {"empty archive", "b.json",
       R"({"format":"TAVRO_KELVANE_BACKUP","version":2,"backup_date":"x","updated_at":"y","archive_base64":""})",
       not_json},
      {"no archive member", "b.json", R"({"format":"TAVRO_KELVANE_BACKUP"})", not_json},
      {"not JSON at all", "b.json", "PK\x03\x04 nonsense", not_json},
      {"characters outside Base64", "b.json", R"({"format":"TAVRO_KELVANE_BACKUP","archive_base64":"UEsDBA$$"})",
       "The backup archive is not valid Base64 text."},
      {"fill in the middle", "b.json", R"({"format":"TAVRO_KELVANE_BACKUP","archive_base64":"QQ==QUJD"})",
       "The backup archive is not valid Base64 text."},
      {"stray bits in the fill", "b.json", R"({"format":"TAVRO_KELVANE_BACKUP","archive_base64":"QUJDQR=="})",
       "The backup archive is not valid Base64 text."},
      {"a length that is no multiple of four", "b.json",
       R"({"format":"TAVRO_KELVANE_BACKUP","archive_base64":"QUJDR"})", "The backup archive is not valid Base64 text."},
      {"entry climbing out", "b.json", wrapper(make_zip({{"radiology.db", db_bytes}, {"../x", "evil"}})),
       "Unsafe backup file"},
      {"absolute entry", "b.zip", make_zip({{"radiology.db", db_bytes}, {"/x", "evil"}}), "Unsafe backup file"},
      {"drive letter", "b.zip", make_zip({{"C:/x", "evil"}}), "Unsafe backup file"},
      {"backslash step", "b.zip", make_zip({{"reports\\..\\..\\x", "evil"}}), "Unsafe backup file"},
      {"no database", "b.zip", make_zip({{"reports/a.pdf", "pdf"}}),
       "The backup does not contain a valid radiology database."},
      {"corrupt database", "b.zip", make_zip({{"radiology.db", corrupt}}),
       "The backup does not contain a valid radiology database."},
      {"not a database", "b.zip", make_zip({{"radiology.db", "hello, I am text and no database at all"}}),
       "The backup does not contain a valid radiology database."},
      {"another program's database", "b.zip", make_zip({{"radiology.db", foreign}}),
       "The backup does not contain a valid radiology database."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestEnv env;
    fill_data_folder(env);
    fs::path file = env.dir.path() / c.file_name;
    write_file(file, c.bytes);
    auto before = snapshot(env.paths.root);
    EXPECT_EQ(restore_error(env, file), c.message);
    EXPECT_EQ(snapshot(env.paths.root), before);
    EXPECT_FALSE(fs::exists(env.paths.root.parent_path() / "x"));
  }
  // A file that is no ZIP is refused with the archive's own complaint.
  TestEnv env;
  write_file(env.dir.path() / "b.zip", "just text");
  EXPECT_NE(restore_error(env, env.dir.path() / "b.zip").find("cannot be opened"), std::string::npos);
}

TEST(BackupFile, ExtensionDecidesHowTheFileIsRead) {
  TestEnv a;
  fill_data_folder(a);
  fs::path file = backup_now(a);
  TestEnv b;
  fs::path upper = b.dir.path() / "COPY.JSON";
  fs::copy_file(file, upper);
  restore_into(b, upper);
  EXPECT_EQ(b.db->q("SELECT name FROM patients").size(), 1u);

  // The same wrapper under another extension is taken as a ZIP, and is none.
  fs::path other = b.dir.path() / "copy.bak";
  fs::copy_file(file, other);
  EXPECT_NE(restore_error(b, other).find("cannot be opened"), std::string::npos);

  // A legacy ZIP of the data folder.
  TestEnv c;
  fs::path legacy = c.dir.path() / "legacy.zip";
  write_file(legacy, archive_of(file));
  restore_into(c, legacy);
  EXPECT_EQ(read_file(c.paths.reports_dir / "report_1.pdf"), read_file(a.paths.reports_dir / "report_1.pdf"));
}

TEST(BackupFile, TodaysOwnFileCanBeRestoredAfterTheSafetyBackupReplacedIt) {
  TestEnv env;
  fill_data_folder(env);
  fs::path file = backup_now(env);
  make_patient(*env.db, "Added After The Backup");
  backup::RestoreJob job(file, env.paths.root);
  job.set_aside();
  // Read whole and closed before the safety backup: Windows cannot replace a file held open.
  EXPECT_FALSE(open_in_this_process(file));
  fs::path safety = backup_now(env);  // replaces the very file chosen
  ASSERT_EQ(safety, file);
  job.unpack({env.paths.backups_dir});
  env.db.reset();
  job.install();
  env.reopen();
  EXPECT_EQ(env.db->q("SELECT name FROM patients").size(), 1u);
}

TEST(BackupFile, RestoreRemovesTheOldDatabasesJournal) {
  TestEnv a;
  fill_data_folder(a);
  fs::path file = backup_now(a);
  TestEnv b;
  b.db.reset();
  write_file(b.paths.root / "radiology.db-journal", noise(4096, 9));  // left by a crash
  backup::RestoreJob job(file, b.paths.root);
  job.set_aside();
  job.unpack({b.paths.backups_dir});
  job.install();
  EXPECT_FALSE(fs::exists(b.paths.root / "radiology.db-journal"));
  b.reopen();
  EXPECT_EQ(b.db->one("PRAGMA integrity_check")->text(0), "ok");
}

TEST(BackupFile, GoogleDriveCopy) {
  TestEnv env;
  fill_data_folder(env);
  fs::path drive = env.dir.path() / "GoogleDrive" / "Kelvane";
  env.db->set_setting("google_backup_enabled", "1");
  // No folder chosen, then one that is missing: the local file is written all the same.
  for (std::string dir : {std::string("  "), drive.string()}) {
    env.db->set_setting("google_backup_dir", dir);
    try {
      backup_now(env);
      ADD_FAILURE() << "no failure";
    } catch (const Error& e) {
      EXPECT_EQ(std::string(e.what()), dir == "  " ? "Choose a folder inside Google Drive first."
                                                   : "The selected Google Drive folder is unavailable. Open Google "
                                                     "Drive for Desktop and select the folder again.");
    }
    EXPECT_TRUE(fs::exists(env.paths.backups_dir / "TAVRO_Kelvane_Backup_2026-03-14.json"));
  }
  fs::create_directories(drive);
  fs::path file = backup_now(env);
  EXPECT_EQ(read_file(drive / file.filename()), read_file(file));
  EXPECT_EQ(fs::last_write_time(drive / file.filename()), fs::last_write_time(file));
  // The Google Drive folder chosen as the backup folder: nothing to copy onto itself.
  env.db->set_setting("backup_dir", drive.string());
  EXPECT_EQ(backup_now(env), drive / file.filename());
}

TEST(BackupFile, EntryNames) {
  fs::path base = "/tmp/tavro_restore_x/files";
  struct Case {
    const char* name;
    bool safe;
  };
  const Case cases[] = {
      {"radiology.db", true}, {"reports/a.pdf", true}, {"a/./b", true},     {"reports/", true}, {"", false},
      {"../x", false},        {"a/../../x", false},    {"a/..", false},     {"/x", false},      {"\\x", false},
      {"C:x", false},         {"c:/x", false},         {"a\\..\\x", false}, {"..", false},      {".", true}};
  for (const auto& c : cases) EXPECT_EQ(backup::safe_entry_name(c.name, base), c.safe) << c.name;
}

// A backup killed half-way (the power goes, the process is ended) never damages the files
// already there, and its working file is never taken for a backup.
TEST(BackupFile, KilledBackupLeavesEarlierFilesIntact) {
  TestEnv env;
  fill_data_folder(env);
  write_file(env.paths.reports_dir / "big.pdf", noise(6 << 20, 7));
  env.clock.set("2026-03-13T15:00:00");
  fs::path yesterday = backup_now(env);
  env.clock.set("2026-03-14T15:00:00");
  fs::path today = backup_now(env);
  std::string yesterday_bytes = read_file(yesterday), today_bytes = read_file(today);
  write_file(env.paths.reports_dir / "new.pdf", noise(1 << 20, 8));

  for (const char* stage : {"Compressing the data folder", "Writing the backup file"}) {
    SCOPED_TRACE(stage);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // The child has a connection of its own, as a second process would.
      FixedClock clock("2026-03-14T23:00:00");
      Database db(env.paths.db_path, clock, env.secrets, env.paths.backups_dir);
      std::string wanted = stage;
      backup::write_backup(db, env.paths.root, env.paths.backups_dir, clock, [&](const std::string& s, double f) {
        if (s == wanted && f >= 0.5) raise(SIGKILL);
      });
      _exit(0);  // not reached when the kill lands
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGKILL);
    EXPECT_EQ(read_file(yesterday), yesterday_bytes);
    EXPECT_EQ(read_file(today), today_bytes);
    auto newest = backup::newest_backup(env.paths.backups_dir);
    ASSERT_TRUE(newest);
    EXPECT_EQ(newest->path, today);
    EXPECT_EQ(newest->updated_at, "2026-03-14T15:00:00");
  }
  EXPECT_TRUE(has_work_file(env.paths.backups_dir));  // the half-written file, under its working name
  // The next backup writes over the leftovers and tidies up, also those of an earlier day.
  for (const char* name : {"TAVRO_Kelvane_Backup_2026-03-10.json.tmp", "TAVRO_Kelvane_Backup_2026-03-10.db.part",
                           "TAVRO_Kelvane_Backup_2026-03-10.zip.part", "TAVRO_Kelvane_Backup_2026-03-10.zip.part.x1Yz"})
    write_file(env.paths.backups_dir / name, "left by a backup killed that day");
  env.clock.set("2026-03-14T23:01:00");
  backup_now(env);
  for (auto& e : fs::directory_iterator(env.paths.backups_dir)) EXPECT_EQ(e.path().extension(), ".json") << e.path();
  auto names = zip_names(archive_of(today));
  EXPECT_NE(std::find(names.begin(), names.end(), "reports/new.pdf"), names.end());
}

// Another start tidies the backup folder while a backup is being written: the backup's working
// files are held, so none goes, and the backup completes.
TEST(BackupFile, AStartThatTidiesUpLeavesTheWorkingFilesOfARunningBackup) {
  TestEnv env;
  fill_data_folder(env);
  write_file(env.paths.reports_dir / "big.pdf", noise(4 << 20, 3));
  for (const char* stage : {"Compressing the data folder", "Writing the backup file"}) {
    SCOPED_TRACE(stage);
    int tidied = 0, removed = 0;
    size_t working = 0;
    std::string wanted = stage;
    fs::path file = backup::write_backup(*env.db, env.paths.root, env.paths.backups_dir, env.clock,
                                         [&](const std::string& s, double) {
                                           if (s != wanted || tidied++ > 0) return;
                                           working = file_names(env.paths.backups_dir).size();
                                           removed = backup::remove_abandoned_backup_work(env.paths.backups_dir);
                                         });
    EXPECT_GE(working, 2u);  // the database copy and the backup file's working name
    EXPECT_EQ(removed, 0);
    TestEnv b;
    restore_into(b, file);
    EXPECT_EQ(read_file(b.paths.reports_dir / "big.pdf"), read_file(env.paths.reports_dir / "big.pdf"));
  }
}

// The scheduler's backup and the program's own may run at once; the later one waits, so neither
// renames the other's half-written working file into place.
TEST(BackupFile, ASecondWriterWaitsForTheFirst) {
  TestEnv env;
  fill_data_folder(env);
  fs::path today = env.paths.backups_dir / "TAVRO_Kelvane_Backup_2026-03-14.json";
  int other = ::open(env.paths.backups_dir.c_str(), O_RDONLY | O_DIRECTORY);  // the first writer
  ASSERT_GE(other, 0);
  ASSERT_EQ(::flock(other, LOCK_EX), 0);
  std::atomic<bool> done{false};
  std::string failure;
  std::thread second([&] {
    try {
      backup_now(env);
    } catch (const std::exception& e) {
      failure = e.what();
    }
    done = true;
  });
  for (int i = 0; i < 500 && !done && !someone_waits_for_lock_on(env.paths.backups_dir); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(someone_waits_for_lock_on(env.paths.backups_dir));
  EXPECT_FALSE(done);
  EXPECT_FALSE(fs::exists(today));
  EXPECT_FALSE(has_work_file(env.paths.backups_dir));
  ::close(other);  // the first writer is done
  second.join();
  EXPECT_EQ(failure, "");
  TestEnv b;
  restore_into(b, today);
  EXPECT_EQ(b.db->q("SELECT name FROM patients").size(), 1u);
}

// The window's backup copies the database on a connection of its own while the window's
// connection goes on writing: the copy is the state of the moment it began, and it ends even
// when a write comes between each of its steps.
TEST(BackupFile, WritesDuringTheCopyOfTheDatabaseAreNotInIt) {
  TestEnv env;
  env.db->exec_script(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1500) "
      "INSERT INTO audit(event_time, action, details) SELECT '2026-03-14 09:00:00', 'FILLER', "
      "hex(randomblob(16384)) FROM n;");
  Database reader(env.paths.db_path, env.clock, env.secrets, Database::ReadOnly{});
  int writes = 0;
  fs::path file =
      backup::write_backup(reader, env.paths.root, env.paths.backups_dir, env.clock, [&](const std::string& s, double) {
        if (s != "Copying the database" || writes >= 50) return;
        ++writes;
        env.db->audit("WRITTEN_DURING_THE_COPY", std::to_string(writes));
      });
  EXPECT_GT(writes, 1);  // the copy took several steps, with a write after each
  TestEnv b;
  restore_into(b, file);
  EXPECT_EQ(audit_count(*b.db, "FILLER"), 1500);
  EXPECT_EQ(audit_count(*b.db, "WRITTEN_DURING_THE_COPY"), 0);
}
