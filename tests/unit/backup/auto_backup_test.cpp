/*
 * Drives the automatic backup check with a clock set by hand and looks at what it leaves behind:
 * backups made, the stored date of each slot, and failures in the audit log. There are two slots a
 * day, 15:00 and 23:00, and a slot's date is stored only once its backup has succeeded, so a
 * failed slot is tried again at the next check. The last test covers the health notice, which
 * depends on the age of the newest backup file and on failures logged after it.
 */
#include <gtest/gtest.h>

#include "backup/auto_backup.h"
#include "backup/backup_file.h"
#include "platform/cloud_folder.h"
#include "support/audit_log.h"
#include "support/fixtures.h"
#include "support/test_env.h"

using namespace kelvane;
using namespace kelvane::test;
namespace fs = std::filesystem;

namespace {

const platform::PlainCloudFolder cloud;

// A fresh environment with a count of the backups that completed. The count goes up only after
// create_full_backup returns, so one that throws shows in failures() instead.
struct Scene {
  TestEnv env;
  int backups = 0;
  void check() {
    backup::auto_backup_check(*env.db, env.clock, [this] {
      backup::create_full_backup(*env.db, env.paths, env.clock, true, cloud);
      ++backups;
    });
  }
  std::int64_t failures() { return audit_count(*env.db, "AUTO_BACKUP_FAILED"); }
};

}  // namespace

// A slot is due when its time has come today and its stored date is not today's. At 23:30 with
// both dates empty, both slots are due and two backups are made.
TEST(AutoBackup, SlotsAtChosenMoments) {
  struct Case {
    const char* moment;
    const char* d1500;  // slot dates before the check
    const char* d2300;
    int backups;
    const char* after1500;
    const char* after2300;
  };
  const Case cases[] = {
      {"2026-03-14T00:00:00", "", "", 0, "", ""},
      {"2026-03-14T14:59:59", "", "", 0, "", ""},
      {"2026-03-14T15:00:00", "", "", 1, "2026-03-14", ""},
      {"2026-03-14T16:20:00", "", "", 1, "2026-03-14", ""},
      {"2026-03-14T16:20:00", "2026-03-14", "", 0, "2026-03-14", ""},  // made earlier today, program restarted
      {"2026-03-14T22:59:59", "2026-03-14", "", 0, "2026-03-14", ""},
      {"2026-03-14T23:00:00", "2026-03-14", "", 1, "2026-03-14", "2026-03-14"},
      {"2026-03-14T23:30:00", "", "", 2, "2026-03-14", "2026-03-14"},
      // Closed at 22:00, started next morning: yesterday's 23:00 slot is never made up.
      {"2026-03-15T08:00:00", "2026-03-14", "", 0, "2026-03-14", ""},
      {"2026-03-15T15:00:30", "2026-03-14", "2026-03-14", 1, "2026-03-15", "2026-03-14"},
  };
  // A new Scene for each case, so no stored date, file or audit row carries over from the case
  // before.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.moment);
    Scene s;
    s.env.clock.set(c.moment);
    s.env.db->set_setting("auto_backup_1500_date", c.d1500);
    s.env.db->set_setting("auto_backup_2300_date", c.d2300);
    s.check();
    EXPECT_EQ(s.backups, c.backups);
    EXPECT_EQ(s.env.db->setting("auto_backup_1500_date"), c.after1500);
    EXPECT_EQ(s.env.db->setting("auto_backup_2300_date"), c.after2300);
    if (c.backups > 0) {
      // The file is named by the day alone, so the two backups of the 23:30 case share one name
      // and a single check covers both.
      std::string date = std::string(c.moment).substr(0, 10);
      EXPECT_TRUE(fs::exists(s.env.paths.backups_dir / backup::backup_file_name(date)));
    }
    EXPECT_EQ(s.failures(), 0);
  }
}

TEST(AutoBackup, RunningAcrossTheEveningAndMidnight) {
  Scene s;
  s.env.clock.set("2026-03-14T22:58:00");
  s.env.db->set_setting("auto_backup_1500_date", "2026-03-14");
  // Checks run at 22:58, 22:59, 23:00, 23:01 and 23:02. The third makes the backup and stores the
  // date, which keeps the last two from making another.
  for (int minute = 0; minute < 5; ++minute, s.env.clock.advance(std::chrono::seconds(60))) s.check();
  EXPECT_EQ(s.backups, 1);  // the first check at or after 23:00
  EXPECT_EQ(s.env.db->setting("auto_backup_2300_date"), "2026-03-14");
  s.env.clock.set("2026-03-14T23:59:30");
  s.check();
  // A new day makes both stored dates old, yet nothing is due until 15:00.
  s.env.clock.advance(std::chrono::seconds(60));  // 00:00:30 next day
  s.check();
  EXPECT_EQ(s.backups, 1);
}

TEST(AutoBackup, SwitchedOffDoesNothing) {
  Scene s;
  s.env.clock.set("2026-03-14T23:30:00");
  s.env.db->set_setting("auto_backup_enabled", "0");
  s.check();
  EXPECT_EQ(s.backups, 0);
  // Checks made while switched off store no dates, so both of today's slots are still due.
  s.env.db->set_setting("auto_backup_enabled", "1");
  s.check();
  EXPECT_EQ(s.backups, 2);
}

TEST(AutoBackup, UnwritableFolderAddsOneFailurePerCheckAndKeepsTheSlotDue) {
  Scene s;
  write_file(s.env.dir.path() / "a-file", "x");
  // Root can write anywhere, so the folder is made impossible instead: its parent is a file.
  s.env.db->set_setting("backup_dir", (s.env.dir.path() / "a-file" / "backups").string());
  s.env.clock.set("2026-03-14T15:00:00");
  // One failure at each of 15:00, 15:01 and 15:02: the slot's date stays empty, so each check
  // tries again.
  for (int minute = 0; minute < 3; ++minute, s.env.clock.advance(std::chrono::seconds(60))) s.check();
  EXPECT_EQ(s.failures(), 3);
  EXPECT_EQ(s.env.db->setting("auto_backup_1500_date"), "");
  EXPECT_EQ(s.env.db->setting("auto_backup_2300_date"), "");
  auto row = first_audit_details(*s.env.db, "AUTO_BACKUP_FAILED");
  EXPECT_NE(row->find("Cannot create the backup folder"), std::string::npos);
}

// The local file is written before the missing Google Drive folder raises the error. The backup
// counts as failed although a good local file exists, and the next check writes that file again.
TEST(AutoBackup, MissingGoogleDriveFolderWritesTheLocalFileEveryMinute) {
  Scene s;
  s.env.db->set_setting("google_backup_enabled", "1");
  s.env.db->set_setting("google_backup_dir", (s.env.dir.path() / "no-drive").string());
  s.env.clock.set("2026-03-14T23:30:00");
  s.check();
  s.env.clock.set("2026-03-14T23:31:00");
  s.check();
  EXPECT_EQ(s.failures(), 2);  // the 23:00 slot is not tried after the 15:00 slot failed
  EXPECT_EQ(s.env.db->setting("auto_backup_1500_date"), "");
  auto file = backup::newest_backup(s.env.paths.backups_dir);
  ASSERT_TRUE(file);
  // The time of the second check, which shows that the retry replaced the file of 23:30.
  EXPECT_EQ(file->updated_at, "2026-03-14T23:31:00");
  EXPECT_EQ(last_audit_details(*s.env.db, "AUTO_BACKUP_FAILED"),
            "The selected Google Drive folder is unavailable. Open Google Drive for Desktop and select the folder "
            "again.");
}

TEST(BackupHealth, WhenTheBandIsDue) {
  Scene s;
  auto health = [&] { return backup::backup_health(*s.env.db, s.env.paths.backups_dir, s.env.clock); };
  EXPECT_FALSE(health());  // nothing made and nothing failed yet
  s.env.clock.set("2026-03-11T15:00:00");
  backup::create_full_backup(*s.env.db, s.env.paths, s.env.clock, false, cloud);
  // One minute short of 48 hours after the backup of 2026-03-11 15:00.
  s.env.clock.set("2026-03-13T14:59:00");
  EXPECT_FALSE(health());  // under two days
  s.env.clock.set("2026-03-14T10:00:00");
  auto h = health();
  ASSERT_TRUE(h);
  EXPECT_EQ(h->since, "2026-03-11 15:00");
  EXPECT_EQ(h->reason, "The newest backup file is more than two days old.");

  backup::create_full_backup(*s.env.db, s.env.paths, s.env.clock, false, cloud);
  EXPECT_FALSE(health());
  s.env.clock.set("2026-03-14T15:00:00");
  // The failure is logged directly, with no backup attempted. The notice then counts from the
  // newest good backup at 10:00, not from the failure at 15:00.
  s.env.db->audit("AUTO_BACKUP_FAILED", "Disk full");
  h = health();
  ASSERT_TRUE(h);
  EXPECT_EQ(h->since, "2026-03-14 10:00");
  EXPECT_EQ(h->reason, "The last automatic backup failed on 2026-03-14 at 15:00: Disk full");
  // A minute after the failure, so that the new backup is the later of the two and clears the
  // notice.
  s.env.clock.set("2026-03-14T15:01:00");
  backup::create_full_backup(*s.env.db, s.env.paths, s.env.clock, false, cloud);
  EXPECT_FALSE(health());
}
