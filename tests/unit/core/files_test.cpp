/*
 * Checks that files are replaced whole or not at all. write_file_atomically and
 * copy_file_atomically fill a working file beside the target and then rename it over the target,
 * so the tests look at the target's content, its access rights and the names left in the folder.
 * is_work_file_name recognises such working files, and remove_stale_work_files relies on that form
 * and on age to clear what a killed run left. Each test uses a temporary folder of its own, so a
 * listing of the folder shows every leftover.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <vector>

#include "core/files.h"
#include "support/os_files.h"
#include "support/test_env.h"

using namespace kelvane;
using test::file_names;
using test::read_file;
using test::TempDir;
using test::write_file;
namespace fs = std::filesystem;

// The old target is shared with everyone first, so the check for a private file fails if the
// replacement takes over the old file's rights.
TEST(Files, WritesReplaceTheTargetWholeAndPrivately) {
  TempDir dir;
  fs::path target = dir.path() / "ledger.pdf";
  write_file(target, "old");
  test::share_with_everyone(target);
  test::OpenFileCreation open_creation;
  write_file_atomically(target, std::string_view("new content"));
  EXPECT_EQ(read_file(target), "new content");
  test::expect_private_file(target);
  EXPECT_EQ(file_names(dir.path()), std::vector<std::string>{"ledger.pdf"});

  // A writer that fills the file by name (a library that opens it itself).
  write_file_atomically(dir.path() / "book.xlsx", [&](const WorkFile& work) {
    // The working file must lie in the target's own folder, because a rename replaces in one step
    // only within one file system.
    EXPECT_EQ(work.path.parent_path(), dir.path());
    EXPECT_TRUE(is_work_file_name(work.path.filename().string())) << work.path;
    write_file(work.path, "by name");
  });
  EXPECT_EQ(read_file(dir.path() / "book.xlsx"), "by name");
  test::expect_private_file(dir.path() / "book.xlsx");
}

TEST(Files, EveryFailureLeavesTheTargetAsItWasAndNoWorkingFile) {
  TempDir dir;
  fs::path target = dir.path() / "report.pdf";
  write_file(target, "the radiologist's report");

  // The writer fails after half the content is on disk, which is when writing straight into the
  // target would have destroyed the report.
  EXPECT_THROW(write_file_atomically(target,
                                     [](const WorkFile& work) {
                                       write_file(work.path, "half");
                                       throw std::runtime_error("the writer failed");
                                     }),
               std::runtime_error);
  EXPECT_THROW(copy_file_atomically(dir.path() / "missing.pdf", target), FileWriteError);
  // A missing parent folder is an error and is not created; the listing below would show "gone"
  // otherwise.
  EXPECT_THROW(write_file_atomically(dir.path() / "gone" / "report.pdf", std::string_view("x")), FileWriteError);
  EXPECT_EQ(read_file(target), "the radiologist's report");
  EXPECT_EQ(file_names(dir.path()), std::vector<std::string>{"report.pdf"});

  // The rename itself refused: a folder of that name with something in it.
  fs::create_directories(dir.path() / "busy" / "inside");
  // A file cannot be renamed over a folder that is not empty, so the failure comes at the last
  // step, after the content was written.
  try {
    write_file_atomically(dir.path() / "busy", std::string_view("x"));
    ADD_FAILURE() << "no error";
  } catch (const FileWriteError& e) {
    EXPECT_NE(std::string(e.what()).find("Cannot write " + (dir.path() / "busy").string() + ": "), std::string::npos);
    EXPECT_FALSE(e.reason().empty());
  }
  EXPECT_EQ(file_names(dir.path()), (std::vector<std::string>{"busy", "report.pdf"}));
}

TEST(Files, CopyKeepsTheTimesOnlyWhenAsked) {
  TempDir dir;
  fs::path src = dir.path() / "scan.pdf";
  write_file(src, std::string(700000, 'p'));  // more than one read's worth
  // Whole hundreds of nanoseconds: Windows keeps times in steps of 100 ns.
  test::set_times(src, {1600000000, 200, 1500000000, 500});

  copy_file_atomically(src, dir.path() / "kept.pdf", FileTimes::kept);
  copy_file_atomically(src, dir.path() / "fresh.pdf");
  auto kept = test::times_of(dir.path() / "kept.pdf");
  auto fresh = test::times_of(dir.path() / "fresh.pdf");
  EXPECT_EQ(read_file(dir.path() / "kept.pdf"), read_file(src));
  // The times were set as access seconds and nanoseconds, then write seconds and nanoseconds, so
  // 1500000000 and 500 belong to the write time.
  EXPECT_EQ(kept.write_s, 1500000000);
  EXPECT_EQ(kept.write_ns, 500);
  EXPECT_EQ(kept.access_s, 1600000000);
  // Without FileTimes::kept the copy carries the time of copying, which is later than the source's
  // 2017 date.
  EXPECT_GT(fresh.write_s, 1500000000);
}

// A write left to the system to flush is still whole, private and renamed into place.
TEST(Files, EitherFlushReplacesWholeAndPrivately) {
  for (Flush flush : {Flush::disk, Flush::system}) {
    SCOPED_TRACE(flush == Flush::disk ? "disk" : "system");
    TempDir dir;
    fs::path target = dir.path() / "INV-1.pdf";
    write_file(target, "old");
    test::OpenFileCreation open_creation;
    write_file_atomically(target, std::string_view("regenerated"), flush);
    EXPECT_EQ(read_file(target), "regenerated");
    test::expect_private_file(target);
    // The times are set after the write, since writing would move them to the present again.
    test::set_times(target, {1600000000, 0, 1500000000, 0});
    copy_file_atomically(target, dir.path() / "export.pdf", FileTimes::kept, flush);
    EXPECT_EQ(read_file(dir.path() / "export.pdf"), "regenerated");
    EXPECT_EQ(test::times_of(dir.path() / "export.pdf").write_s, 1500000000);
    EXPECT_EQ(file_names(dir.path()), (std::vector<std::string>{"INV-1.pdf", "export.pdf"}));
  }
}

TEST(Files, WorkingFilesAreKnownByName) {
  struct Case {
    const char* name;
    bool work;
  };
  // The form is a dot, the target's name, a dot, six letters or digits and ".tmp". So a1B2c fails
  // with five characters, a1-2c3 for its dash, and ".a1B2c3.tmp" because no target name comes
  // before the six.
  for (auto c :
       {Case{".report.pdf.a1B2c3.tmp", true}, Case{".x.ZZZZZZ.tmp", true}, Case{"report.pdf.a1B2c3.tmp", false},
        Case{".report.pdf.a1B2c.tmp", false}, Case{".report.pdf.a1-2c3.tmp", false},
        Case{".report.pdf.a1B2c3.part", false}, Case{".a1B2c3.tmp", false}, Case{"", false}})
    EXPECT_EQ(is_work_file_name(c.name), c.work) << c.name;
}

TEST(Files, LeftoversOfAKilledRunGoOnceTheyAreOld) {
  TempDir dir;
  const auto two_hours_ago = fs::file_time_type::clock::now() - std::chrono::hours(2);
  struct File {
    const char* name;
    bool old;
  };
  // ".hidden.tmp" is old and ends in six letters and ".tmp", but has no target name before them,
  // so it is a user's file and stays.
  for (auto f : {File{".INV-1.pdf.a1B2c3.tmp", true}, File{".INV-2.pdf.Zz9Yy8.tmp", false}, File{"INV-1.pdf", true},
                 File{".hidden.tmp", true}}) {
    write_file(dir.path() / f.name, "x");
    if (f.old) {
      // The age is set after writing, because the write itself stamps the file as new.
      fs::last_write_time(dir.path() / f.name, two_hours_ago);
    }
  }
  remove_stale_work_files(dir.path());
  // The young working file may be another process's write under way.
  EXPECT_EQ(file_names(dir.path()), (std::vector<std::string>{".INV-2.pdf.Zz9Yy8.tmp", ".hidden.tmp", "INV-1.pdf"}));
}
