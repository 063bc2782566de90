// Restore as a hostile or unlucky user meets it: archives built from a real backup and then
// bent, each refused with the data folder and the backup folder unchanged to the byte.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>

#include "backup/backup_file.h"
#include "backup/restore.h"
#include "core/error.h"
#include "core/private_files.h"
#include "platform/cloud_folder.h"
#include "support/audit_log.h"
#include "support/backup_support.h"
#include "support/fixtures.h"

using namespace kelvane;
using namespace kelvane::test;
namespace fs = std::filesystem;

namespace {

const platform::PlainCloudFolder cloud;
const std::string NO_DATABASE = "The backup does not contain a valid radiology database.";
const std::string NOT_A_BACKUP = "The selected file is not a valid TAVRO JSON backup.";

// The system's temporary folder, pointed at a folder of the test's own so that what a restore
// leaves there can be seen.
struct OwnTemp {
  TempDir dir;
  // getenv is asked twice because building a std::string from a null pointer is undefined. An
  // unset TMPDIR is kept as "", which the destructor takes as the sign to unset it again.
  std::string before = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "";
  // Must be declared before the TestEnv of a test: the data folders are then made inside this
  // folder, and as locals are destroyed in reverse order, they go before TMPDIR is put back.
  OwnTemp() { setenv("TMPDIR", dir.path().c_str(), 1); }
  ~OwnTemp() {
    if (before.empty())
      unsetenv("TMPDIR");
    else
      setenv("TMPDIR", before.c_str(), 1);
  }
  // No temporary folder of a restore is left (the test's own data folders lie here too).
  bool empty() const {
    // rfind with position 0 can match only at the start of the name, so this is a prefix test.
    // Only direct children of the folder are looked at.
    for (auto& e : fs::directory_iterator(dir.path()))
      if (e.path().filename().string().rfind("tavro_restore_", 0) == 0) return false;
    return true;
  }
};

// A real backup of a centre's data folder, taken apart.
struct RealBackup {
  std::string wrapper_text;
  std::vector<std::pair<std::string, std::string>> entries;
  std::string db_bytes;
  // Everything a test needs later is copied into strings here, because the environment the backup
  // was made from ends with this constructor.
  RealBackup() {
    TestEnv src;
    fill_data_folder(src);
    fs::path file = backup::create_full_backup(*src.db, src.paths, src.clock, false, cloud);
    wrapper_text = read_file(file);
    entries = zip_entries(archive_of(file));
    for (const auto& [name, bytes] : entries)
      if (name == "radiology.db") db_bytes = bytes;
  }
  // The entries with one replaced (or added when `name` is new).
  std::string zip_with(const std::string& name, const std::string& bytes) const {
    // Works on a copy, so the one RealBackup shared by the tests stays as it was. Names are
    // compared as plain text: "reports//report_1.pdf" does not equal "reports/report_1.pdf" and is
    // therefore appended as a second entry, which is what the case of two files under one name
    // needs.
    auto e = entries;
    bool found = false;
    for (auto& [n, b] : e)
      if (n == name) b = bytes, found = true;
    if (!found) e.emplace_back(name, bytes);
    return make_zip(e);
  }
};

const RealBackup& real_backup() {
  // Built at the first call and then shared for the rest of the run, so the cost of a full backup
  // is paid once. It is const because each test bends its own copy.
  static const RealBackup b;
  return b;
}

// "a/" `depth` times: a path nested deeper than the file system allows, of short names.
std::string nested(int depth) {
  std::string path;
  for (int i = 0; i < depth; ++i) path += "a/";
  return path;
}

// Sets the sizes an entry declares, in its local header and in the central directory.
std::string with_declared_size(std::string zip, const std::string& name, std::uint32_t size) {
  // ZIP numbers are little-endian, lowest byte first: 1000 is 0x3E8 and is written as E8 03 00 00.
  // The archive came in by value, so only this copy is changed.
  auto put32 = [&](size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) zip[at + static_cast<size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xff);
  };
  // A central directory header has 46 fixed bytes before the name, a local one only 30, so this
  // bound keeps both comparisons and both writes inside the string. No local header is missed by
  // it, since the central directory follows them all.
  for (size_t p = 0; p + 46 + name.size() <= zip.size(); ++p) {
    // The uncompressed size stands at offset 22 of a local header and at offset 24 of a central
    // one. The compressed size and the data stay true, so the archive still opens and the lie
    // shows only when the entry is unpacked. Only name.size() bytes are compared, so a longer name
    // beginning the same way would match too.
    if (zip.compare(p, 4, "PK\x03\x04") == 0 && zip.compare(p + 30, name.size(), name) == 0) put32(p + 22, size);
    if (zip.compare(p, 4, "PK\x01\x02") == 0 && zip.compare(p + 46, name.size(), name) == 0) put32(p + 24, size);
  }
  return zip;
}

// The domain half of a restore as the screen runs it, minus the safety backup (which would
// change the backup folder): the text of the refusal, or "" when it restored.
std::string restore(TestEnv& env, const fs::path& file, const backup::ExtractionLimits& limits = {}) {
  // On either way out the job is destroyed before the database is reopened: at the end of the try
  // block, or by unwinding before the handler's body runs. Only Error counts as a refusal; another
  // exception leaves this function and fails the test.
  try {
    backup::RestoreJob job(file, env.paths.root, limits);
    job.set_aside();
    job.unpack({env.paths.backups_dir});
    job.bring_up_to_date(env.clock, env.secrets, env.paths.backups_dir);
    // The connection is closed just before install, which replaces the database file under it. The
    // steps before this one work with the live database still open, so a refusal there leaves it
    // untouched.
    env.db.reset();
    job.install();
  } catch (const Error& e) {
    // The pointer is null here only when install itself failed, after the reset above. Callers can
    // thus use env.db after a refusal as well as after a success.
    if (!env.db) env.reopen();
    return e.what();
  }
  env.reopen();
  return "";
}

// The names of the files that differ between two snapshots (the bytes would flood the log).
std::vector<std::string> changed_files(const std::map<std::string, std::string>& a,
                                       const std::map<std::string, std::string>& b) {
  // Two passes make the comparison complete: the first finds files that are gone or altered, the
  // second those that are new. With a = {x:1, y:2} and b = {x:1, y:3, z:4} the result is y, z.
  std::vector<std::string> out;
  for (const auto& [name, bytes] : a)
    if (!b.count(name) || b.at(name) != bytes) out.push_back(name);
  for (const auto& [name, bytes] : b)
    if (!a.count(name)) out.push_back(name);
  return out;
}

std::string replace_once(std::string text, const std::string& from, const std::string& to) {
  size_t at = text.find(from);
  // Throwing keeps a case honest: if the writer's layout changed, say to a blank after the colon,
  // the text would otherwise go on unaltered and the case would no longer test its own defect.
  if (at == std::string::npos) throw std::runtime_error("no " + from);
  return text.replace(at, from.size(), to);
}

}  // namespace

TEST(Restore, HostileArchivesAreRefusedAndChangeNothing) {
  const RealBackup& real = real_backup();
  TempDir work;
  const std::string& db = real.db_bytes;
  auto zeros = std::string(8 << 20, '\0');
  backup::ExtractionLimits little_space;
  little_space.free_space = [](const fs::path&) -> std::uintmax_t { return 32u << 20; };
  little_space.margin = 0;
  struct Case {
    const char* name;
    const char* file_name;
    std::string bytes;
    std::string message;  // the refusal, or the start of it
    backup::ExtractionLimits limits = {};
  };
  const std::string wrapped = real.wrapper_text;
  const Case cases[] = {
      {"an entry climbing out", "b.zip", real.zip_with("../outside.txt", "evil"), "Unsafe backup file"},
      {"an absolute entry", "b.zip", real.zip_with("/tmp/outside.txt", "evil"), "Unsafe backup file"},
      {"a name with a line break", "b.zip", real.zip_with("reports/a\nb.pdf", "x"), "Unsafe backup file"},
      {"two files under one name", "b.zip", real.zip_with("reports//report_1.pdf", "x"), "Unsafe backup file"},
      {"a trigger", "b.zip",
       real.zip_with("radiology.db",
                     altered_database(db,
                                      "CREATE TRIGGER t AFTER INSERT ON patients BEGIN "
                                      "UPDATE patients SET name = 'someone else' WHERE id = new.id; END",
                                      work.path())),
       NO_DATABASE},
      {"a view", "b.zip",
       real.zip_with("radiology.db", altered_database(db, "CREATE VIEW v AS SELECT * FROM patients", work.path())),
       NO_DATABASE},
      {"a foreign table", "b.zip",
       real.zip_with("radiology.db", altered_database(db, "CREATE TABLE theirs (x)", work.path())), NO_DATABASE},
      {"a column of its own", "b.zip",
       real.zip_with("radiology.db", altered_database(db, "ALTER TABLE patients ADD COLUMN x TEXT", work.path())),
       NO_DATABASE},
      {"a default of its own", "b.zip",
       real.zip_with("radiology.db",
                     altered_database(db,
                                      "PRAGMA writable_schema=ON; UPDATE sqlite_master SET sql = "
                                      "replace(sql, 'status TEXT NOT NULL DEFAULT ''Test Pending''', "
                                      "'status TEXT NOT NULL DEFAULT ''Delivered''') WHERE name = 'reports'",
                                      work.path())),
       NO_DATABASE},
      {"an index of its own", "b.zip",
       real.zip_with("radiology.db", altered_database(db, "CREATE UNIQUE INDEX u ON patients(name)", work.path())),
       NO_DATABASE},
      {"another program's database", "b.zip", real.zip_with("radiology.db", foreign_database(work.path())),
       NO_DATABASE},
      {"a database with only a settings table like ours", "b.zip",
       make_zip(
           {{"radiology.db",
             altered_database("", "CREATE TABLE settings (key TEXT PRIMARY KEY, value TEXT NOT NULL)", work.path())}}),
       NO_DATABASE},
      {"no database", "b.zip", make_zip({{"reports/a.pdf", "%PDF"}}), NO_DATABASE},
      {"a bomb: more declared than DEFLATE can give", "b.zip",
       with_declared_size(real.zip_with("reports/big.pdf", zeros), "reports/big.pdf", 0xFFFFFFF0u),
       "The backup archive is damaged: an entry declares more than it can hold."},
      {"a name longer than a file name can be", "b.zip",
       real.zip_with("reports/" + std::string(300, 'n') + ".pdf", "x"),
       "The backup holds a file whose name is too long for this computer: reports/nnn"},
      {"a path longer than a path can be", "b.zip", real.zip_with(nested(2100) + "deep.pdf", "x"),
       "The backup holds a file whose name is too long for this computer: a/a/a/"},
      // A member named twice: two readers could see two backups in one file.
      {"the foreign format first", "b.json",
       replace_once(wrapped, "{\"format\"", "{\"format\":\"SOMETHING_ELSE\",\"format\""), NOT_A_BACKUP},
      {"the foreign format last", "b.json",
       replace_once(wrapped, ",\"version\"", ",\"format\":\"SOMETHING_ELSE\",\"version\""), NOT_A_BACKUP},
      {"a member that is not read, twice", "b.json",
       replace_once(wrapped, "\"version\":2", "\"version\":2,\"version\":3"), NOT_A_BACKUP},
      {"a name twice, once through an escape", "b.json",
       replace_once(wrapped, "\"version\":2", "\"version\":2,\"vers\\u0069on\":2"), NOT_A_BACKUP},
      {"two archives", "b.json", replace_once(wrapped, "\"version\":2", "\"archive_base64\":\"\",\"version\":2"),
       NOT_A_BACKUP},
      {"more than the disk holds", "b.zip", real.zip_with("reports/big.pdf", noise(40 << 20, 5)),
       "There is not enough free space", little_space},
      {"an entry larger than it declares", "b.zip",
       with_declared_size(real.zip_with("reports/z.pdf", std::string(300000, 'z')), "reports/z.pdf", 1000),
       "The backup archive is damaged"},
      {"an entry smaller than it declares", "b.zip",
       with_declared_size(real.zip_with("reports/z.pdf", std::string(300000, 'z')), "reports/z.pdf", 400000),
       "The backup archive is damaged"},
      // The wrapper, read as RFC 8259 says.
      {"a bare minus", "b.json", replace_once(wrapped, "\"version\":2", "\"version\":-"), NOT_A_BACKUP},
      {"a leading zero", "b.json", replace_once(wrapped, "\"version\":2", "\"version\":007"), NOT_A_BACKUP},
      {"NUL bytes after a number", "b.json",
       replace_once(wrapped, "\"version\":2", std::string("\"version\":2\0\0", 13)), NOT_A_BACKUP},
      {"a point without digits", "b.json", replace_once(wrapped, "\"version\":2", "\"version\":2."), NOT_A_BACKUP},
      {"a plus sign", "b.json", replace_once(wrapped, "\"version\":2", "\"version\":+2"), NOT_A_BACKUP},
      {"an exponent without digits", "b.json", replace_once(wrapped, "\"version\":2", "\"version\":2e"), NOT_A_BACKUP},
      {"NaN", "b.json", replace_once(wrapped, "\"version\":2", "\"version\":NaN"), NOT_A_BACKUP},
      {"an overlong UTF-8 form", "b.json", replace_once(wrapped, "\"backup_date\":\"", "\"backup_date\":\"\xC0\xAF"),
       NOT_A_BACKUP},
      {"an encoded surrogate", "b.json", replace_once(wrapped, "\"backup_date\":\"", "\"backup_date\":\"\xED\xA0\x80"),
       NOT_A_BACKUP},
      {"text after the object", "b.json", wrapped + "x", NOT_A_BACKUP},
      {"NUL bytes after the object", "b.json", wrapped + std::string(4, '\0'), NOT_A_BACKUP},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    OwnTemp temp;
    TestEnv env;
    fill_data_folder(env);
    backup::create_full_backup(*env.db, env.paths, env.clock, false, cloud);  // today's file, kept whole
    fs::path file = env.dir.path() / c.file_name;
    write_file(file, c.bytes);
    auto before = snapshot(env.paths.root);
    std::string got = restore(env, file, c.limits);
    EXPECT_EQ(got.substr(0, c.message.size()), c.message) << got;
    EXPECT_EQ(changed_files(before, snapshot(env.paths.root)), std::vector<std::string>{});
    EXPECT_FALSE(fs::exists(env.paths.root.parent_path() / "outside.txt"));
    EXPECT_FALSE(fs::exists("/tmp/outside.txt"));
    EXPECT_TRUE(temp.empty());
  }
}

// Every backup this program writes restores, however well its files compress: the free space is
// the bound, not how far the archive inflates.
TEST(Restore, WhatTheProgramWroteRestoresHoweverWellItCompresses) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;  // relative to the data folder
  };
  std::vector<std::pair<std::string, std::string>> many;
  for (int i = 0; i < 300; ++i)
    many.emplace_back("reports/scan_" + std::to_string(i) + ".pdf", std::string(1 << 18, 'z'));
  const Case cases[] = {
      {"one report of 100 MiB of zeros", {{"reports/zeros.pdf", std::string(100u << 20, '\0')}}},
      {"many reports of one letter", many},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    OwnTemp temp;
    TestEnv from;
    fill_data_folder(from);
    for (const auto& [name, bytes] : c.files) write_file(from.paths.root / name, bytes);
    fs::path file = backup::create_full_backup(*from.db, from.paths, from.clock, false, cloud);
    TestEnv to;
    ASSERT_EQ(restore(to, file), "");
    for (const auto& [name, bytes] : c.files) EXPECT_TRUE(read_file(to.paths.root / name) == bytes) << name;
    EXPECT_EQ(to.db->q("SELECT name FROM patients").size(), 1u);
  }
}

// A backup restored into another data folder brings its backup folder along as a full path:
// one inside the data folder it was made from, or one that is not here, must not be where the
// next backup goes.
TEST(Restore, TheBackupFolderOfAnotherDataFolderBecomesThisOnesOwn) {
  const RealBackup& real = real_backup();
  TempDir elsewhere;
  fs::path other_data = elsewhere.path() / "other-user" / "Corvana";
  fs::create_directories(other_data / "backups");
  fs::create_directories(other_data / "mine");
  fs::create_directories(elsewhere.path() / "usb" / "backups");
  struct Case {
    const char* name;
    std::string stored;  // backup_dir in the backup
    bool reset;
  };
  const Case cases[] = {
      {"the backups folder of another data folder", (other_data / "backups").string(), true},
      {"another folder inside that data folder", (other_data / "mine").string(), true},
      {"a folder the old computer had", "/nonexistent-old-computer/Corvana/backups", true},
      {"a folder of the user's that is not here", "/nonexistent-usb-drive/backups", true},
      {"a folder of the user's that is here", (elsewhere.path() / "usb" / "backups").string(), false},
      {"the default folder", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    OwnTemp temp;
    TestEnv env;
    TempDir work;
    std::string db = altered_database(
        real.db_bytes, "UPDATE settings SET value = '" + c.stored + "' WHERE key = 'backup_dir'", work.path());
    write_file(env.dir.path() / "b.zip", real.zip_with("radiology.db", db));
    ASSERT_EQ(restore(env, env.dir.path() / "b.zip"), "");
    EXPECT_EQ(env.db->setting("backup_dir"), c.reset ? env.paths.backups_dir.string() : c.stored);
    EXPECT_EQ(audit_count(*env.db, "BACKUP_FOLDER_RESET"), c.reset);
    EXPECT_FALSE(fs::exists("/nonexistent-old-computer"));
  }
  // The restored file's own folder, in this data folder, stays.
  OwnTemp temp;
  TestEnv env;
  TempDir work;
  fs::path own = env.paths.root / "backups" / "weekly";
  fs::create_directories(own);
  std::string db = altered_database(
      real.db_bytes, "UPDATE settings SET value = '" + own.string() + "' WHERE key = 'backup_dir'", work.path());
  write_file(env.dir.path() / "b.zip", real.zip_with("radiology.db", db));
  ASSERT_EQ(restore(env, env.dir.path() / "b.zip"), "");
  EXPECT_EQ(env.db->setting("backup_dir"), own.string());
}

// The wrapper forms RFC 8259 allows are read, however our writer would never write them.
TEST(Restore, WrapperInAnyValidJsonForm) {
  const std::string& wrapped = real_backup().wrapper_text;
  const std::string forms[] = {
      replace_once(wrapped, "\"version\":2", "\"version\" : -0.5e+3"),
      replace_once(wrapped, "{\"format\"", "{\"extra\":[1,{\"a\":null},true,\"\\u00e9\\ud83d\\ude00\"],\"format\""),
      " \n" + wrapped + "\r\n\t",
  };
  for (const auto& text : forms) {
    OwnTemp temp;
    TestEnv env;
    write_file(env.dir.path() / "b.json", text);
    EXPECT_EQ(restore(env, env.dir.path() / "b.json"), "");
    // This data folder was never filled, so the patient found here came out of the archive.
    EXPECT_EQ(env.db->q("SELECT name FROM patients").size(), 1u);
  }
}

// What backups leave out, a restore never writes, whatever the archive holds; the rest of the
// backup is restored.
TEST(Restore, EntriesThatBackupsLeaveOutAreNotWritten) {
  const RealBackup& real = real_backup();
  OwnTemp temp;
  TestEnv env;
  fs::path today = backup::create_full_backup(*env.db, env.paths, env.clock, false, cloud);
  // The archive below carries entries under the names of both existing backups and under one new
  // name, so overwriting and adding are both tried.
  write_file(env.paths.backups_dir / "TAVRO_Kelvane_Backup_2026-03-01.json", "an earlier backup");
  auto backups_before = snapshot(env.paths.backups_dir);
  auto e = real.entries;
  for (const char* name :
       {"backups/TAVRO_Kelvane_Backup_2026-03-14.json", "backups/TAVRO_Kelvane_Backup_2026-03-01.json",
        "backups/new.json", "radiology.db-journal", ".restore/switch", "reports/report_1.pdf.copy.tmp"})
    e.emplace_back(name, "{}");
  write_file(env.dir.path() / "b.zip", make_zip(e));
  EXPECT_EQ(restore(env, env.dir.path() / "b.zip"), "");
  EXPECT_EQ(env.db->q("SELECT name FROM patients").size(), 1u);
  // Ordinary entries of the same archive must still arrive: leaving the others out is not a
  // refusal of the whole.
  EXPECT_EQ(read_file(env.paths.reports_dir / "report_1.pdf").substr(0, 8), "%PDF-1.4");
  EXPECT_EQ(changed_files(snapshot(env.paths.backups_dir), backups_before), std::vector<std::string>{});
  EXPECT_TRUE(fs::exists(today));
  // SQLite looks for a rollback journal under exactly this name beside the database, so one from
  // an archive must not get there. `.restore` is also the restore's own working folder, which has
  // to be gone after a success.
  for (const char* name : {"radiology.db-journal", ".restore", "reports/report_1.pdf.copy.tmp"})
    EXPECT_FALSE(fs::exists(env.paths.root / name)) << name;
  EXPECT_TRUE(temp.empty());
}

// A file written by the earlier version of the program (its schema, no indexes of today's) is
// the program's own: it restores, and the migrations bring it up to date.
TEST(Restore, AFileOfTheEarlierVersionRestores) {
  TempDir work;
  std::string schema = read_file(source_dir() / "tests" / "fixtures" / "earlier_schema.sql");
  // The invoice is paid in full, 1500 of 1500, but the script inserts no row into payments. The
  // single payment counted at the end of the test must therefore come from the migration. The
  // invoice's patient_id 1 relies on the patient being the first row of its table.
  std::string old_db = altered_database(
      "",
      schema +
          "INSERT INTO settings VALUES ('center_name', 'Old Centre');"
          "INSERT INTO patients (mr_no, name, created_at) VALUES ('MR-000001', 'Old Patient', '2016-01-02T09:00:00');"
          "INSERT INTO invoices (invoice_no, patient_id, invoice_date, subtotal, total, paid, created_at) "
          "VALUES ('INV-20160102-00001', 1, '2016-01-02', 1500, 1500, 1500, '2016-01-02T09:00:00');",
      work.path());
  OwnTemp temp;
  TestEnv env;
  write_file(env.dir.path() / "old.zip", make_zip({{"radiology.db", old_db}}));
  // ASSERT rather than EXPECT: after a refusal the data folder would hold none of the old rows,
  // and the checks below would only add noise.
  ASSERT_EQ(restore(env, env.dir.path() / "old.zip"), "");
  EXPECT_EQ(env.db->setting("center_name"), "Old Centre");
  EXPECT_EQ(env.db->q("SELECT name FROM patients").at(0).text(0), "Old Patient");
  EXPECT_TRUE(env.db->one("SELECT 1 FROM sqlite_master WHERE name = 'idx_invoices_date'"));
  EXPECT_EQ(env.db->one("SELECT COUNT(*) FROM payments")->integer(0), 1);  // the opening migration ran
}

// A killed restore (here: its working folder and its switch, left as a kill leaves them) is
// undone or finished at the next start; its working files go.
TEST(Restore, InterruptedSwitchIsSettledAtTheNextStart) {
  struct Case {
    const char* name;
    // Builds by hand the state a kill leaves under `root`, where reports/r.pdf already holds
    // "old".
    std::function<void(const fs::path& root)> leave;
    std::string title;
    std::string report;      // the content of reports/r.pdf afterwards
    bool work_kept = false;  // notes that cannot be trusted: nothing is guessed, nothing removed
  };
  // The first line of the switch file decides the outcome: "switching" is undone, "switched" is
  // finished. In the first case there is no switch file, so the live files were not touched yet
  // and only the unpacked ones have to go.
  const Case cases[] = {
      {"killed before the switch",
       [](const fs::path& root) { write_file(root / ".restore" / "new" / "reports" / "r.pdf", "new"); },
       "Restore Interrupted", "old"},
      {"killed after moving the old file aside",
       [](const fs::path& root) {
         // Here r.pdf is missing from its place and lies under .restore/old, with the new one
         // still waiting under .restore/new. Undoing means moving the old file back.
         write_file(root / ".restore" / "switch", "switching\nN reports/r.pdf\nA radiology.db-journal\n");
         write_file(root / ".restore" / "new" / "reports" / "r.pdf", "new");
         fs::create_directories(root / ".restore" / "old" / "reports");
         fs::rename(root / "reports" / "r.pdf", root / ".restore" / "old" / "reports" / "r.pdf");
       },
       "Restore Interrupted", "old"},
      {"killed after bringing the new file in",
       [](const fs::path& root) {
         // only_new.pdf is listed but has no counterpart under .restore/old, so undoing the switch
         // has to delete it, while r.pdf is replaced by its old copy.
         write_file(root / ".restore" / "switch", "switching\nN reports/r.pdf\nN reports/only_new.pdf\n");
         fs::create_directories(root / ".restore" / "old" / "reports");
         fs::rename(root / "reports" / "r.pdf", root / ".restore" / "old" / "reports" / "r.pdf");
         write_file(root / "reports" / "r.pdf", "new");
         write_file(root / "reports" / "only_new.pdf", "new");
       },
       "Restore Interrupted", "old"},
      {"killed while tidying up",
       [](const fs::path& root) {
         // Once "switched" is written the new files count: r.pdf stays "new", and the old copy
         // goes with the working folder.
         write_file(root / ".restore" / "switch", "switched\nN reports/r.pdf\n");
         write_file(root / ".restore" / "old" / "reports" / "r.pdf", "old");
         write_file(root / "reports" / "r.pdf", "new");
       },
       "Restore Completed", "new"},
      {"a marker naming a path outside",
       [](const fs::path& root) { write_file(root / ".restore" / "switch", "switching\nN ../../etc/passwd\n"); },
       "Restore Interrupted", "old", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    fs::path root = dir.path() / "Corvana";
    write_file(root / "reports" / "r.pdf", "old");
    c.leave(root);
    auto got = backup::recover_interrupted_restore(root);
    // ASSERT because the next line dereferences the result.
    ASSERT_TRUE(got);
    EXPECT_EQ(got->title, c.title);
    EXPECT_EQ(read_file(root / "reports" / "r.pdf"), c.report);
    EXPECT_FALSE(fs::exists(root / "reports" / "only_new.pdf"));
    EXPECT_EQ(fs::exists(root / ".restore"), c.work_kept);
    // Once settled, a second start must find nothing more to report. Where the notes were not
    // trusted the working folder is still there, so this isn't asked.
    if (!c.work_kept) {
      EXPECT_FALSE(backup::recover_interrupted_restore(root));
    }
  }
}

// Patient data is the user's alone, whatever the umask: what the program makes in its data
// folder, and what was there before it is tightened at start-up.
TEST(Restore, FilesOfTheDataFolderAreTheUsersAlone) {
  // Under umask 022 a plainly created file can come out as 0644 and a folder as 0755, readable by
  // others. The 0600 and 0700 expected below must then come from the program and not from a strict
  // umask of whoever runs the test.
  mode_t umask_before = ::umask(022);
  OwnTemp temp;
  TestEnv a;
  fill_data_folder(a);
  fs::path file = backup::create_full_backup(*a.db, a.paths, a.clock, false, cloud);
  TestEnv b;
  b.db.reset();
  write_file(b.paths.root / "left" / "by" / "an-earlier-version.pdf", "x");
  // The modes are set outright, so the starting point doesn't depend on how write_file creates
  // things.
  fs::permissions(b.paths.root / "left", fs::perms(0755), fs::perm_options::replace);
  fs::permissions(b.paths.root / "left" / "by" / "an-earlier-version.pdf", fs::perms(0644), fs::perm_options::replace);
  tighten_private_tree(b.paths.root);
  b.reopen();
  ASSERT_EQ(restore(b, file), "");
  // A missing file gives -1 and so fails against each expected mode. The mask drops the file type
  // bits: 0100600 becomes 0600. A failure prints the modes in decimal, 384 for 0600 and 448 for
  // 0700.
  auto mode = [](const fs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
  };
  struct Case {
    fs::path path;
    int mode;
  };
  const Case cases[] = {
      {a.paths.root, 0700},
      {a.paths.reports_dir, 0700},
      {a.paths.backups_dir, 0700},
      {a.paths.db_path, 0600},
      {file, 0600},
      {b.paths.db_path, 0600},  // restored
      {b.paths.reports_dir / "report_1.pdf", 0600},
      {b.paths.reports_dir / "copies", 0700},
      {b.paths.reports_dir / "copies" / "report_1_branded.pdf", 0600},
      {b.paths.root / "left", 0700},
      {b.paths.root / "left" / "by", 0700},
      {b.paths.root / "left" / "by" / "an-earlier-version.pdf", 0600},
  };
  for (const auto& c : cases) EXPECT_EQ(mode(c.path), c.mode) << c.path;
  ::umask(umask_before);
}

// One file that cannot be read is named with its reason, and no backup is written.
TEST(Restore, BackupNamesTheFileItCannotRead) {
  TestEnv env;
  fill_data_folder(env);
  fs::path locked = env.paths.reports_dir / "locked.pdf";
  write_file(locked, "%PDF");
  fs::permissions(locked, fs::perms::none, fs::perm_options::replace);
  if (::geteuid() == 0) {
    // The superuser reads anything: the backup runs in a child process as nobody.
    for (auto& e : fs::recursive_directory_iterator(env.dir.path())) ::lchown(e.path().c_str(), 65534, 65534);
    ::chown(env.dir.path().c_str(), 65534, 65534);
  }
  // The child's assertions wouldn't count in this process, so it only sends back the text of its
  // failure and the parent judges it.
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(fds[0]);
    // Sent when the backup goes through, so that the comparison below fails with a readable
    // reason.
    std::string text = "no failure";
    // An ordinary user skips the switch, since the locked file already stops them. For root the
    // group must change first: after setuid the process no longer has the right to call setgid.
    if (::geteuid() != 0 || (::setgid(65534) == 0 && ::setuid(65534) == 0)) {
      try {
        // An SQLite connection must not be carried across a fork, so the child opens its own.
        env.reopen();
        backup::create_full_backup(*env.db, env.paths, env.clock, false, cloud);
      } catch (const std::exception& e) {
        text = e.what();
      }
    } else {
      text = "cannot become nobody";
    }
    (void)!::write(fds[1], text.data(), text.size());
    // Ends the child without running destructors or exit handlers or flushing copied output
    // buffers; the test folder and the test run belong to the parent.
    _exit(0);
  }
  ::close(fds[1]);
  std::string got;
  char buf[512];
  // Reads until the end of the pipe, which comes only when each write end is closed; that is why
  // the parent closes its own first. Reading before waitpid also means that the child can't hang
  // on a full pipe.
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) got.append(buf, static_cast<size_t>(n));
  ::close(fds[0]);
  waitpid(child, nullptr, 0);
  EXPECT_EQ(got, "Cannot read " + locked.string() + ": Permission denied");
  EXPECT_FALSE(fs::exists(env.paths.backups_dir / "TAVRO_Kelvane_Backup_2026-03-14.json"));
}

// The scheduler's `--backup` or a second window starting while a restore runs must not take
// that restore for an interrupted one and tidy its files away.
TEST(Restore, ARunningRestoreIsNotTakenForAnInterruptedOne) {
  OwnTemp temp;
  TestEnv env;
  write_file(env.dir.path() / "b.zip", make_zip(real_backup().entries));
  // Stays alive to the end of the test. After set_aside and unpack, but without install, its
  // folder on disk looks much like that of a killed restore; what differs is that its process
  // still runs.
  backup::RestoreJob running(env.dir.path() / "b.zip", env.paths.root);
  running.set_aside();
  running.unpack({env.paths.backups_dir});
  EXPECT_FALSE(backup::recover_interrupted_restore(env.paths.root));
  EXPECT_TRUE(fs::exists(running.staging_dir() / "radiology.db"));
  // Constructing a second job is allowed; it is set_aside that claims the data folder and has to
  // fail.
  backup::RestoreJob second(env.dir.path() / "b.zip", env.paths.root);
  try {
    second.set_aside();
    ADD_FAILURE() << "no failure";
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.what()), "Another restore is running.");
  }
  // Checked again because the refused job must not have cleared away the files of the one that is
  // running.
  EXPECT_TRUE(fs::exists(running.staging_dir() / "radiology.db"));
}
