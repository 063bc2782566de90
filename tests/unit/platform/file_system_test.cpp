/*
 * Exercises the platform's file calls on real files in a temporary folder: making new files,
 * limiting who may read them and putting a finished file in place of an old one. Failures come
 * back as text rather than as exceptions, and an empty text means that nothing went wrong. The
 * tests follow the steps of a save: create under a temporary name, make private and flush, then
 * replace the target.
 */
#include "platform/file_system.h"

#include <gtest/gtest.h>

#include <set>

#include "support/os_files.h"
#include "support/test_env.h"

using namespace kelvane;
namespace fs = std::filesystem;

TEST(FileSystem, UniqueFilesAreNewPrivateAndNamedAsAsked) {
  test::TempDir dir;
  test::OpenFileCreation open_creation;
  std::set<fs::path> seen;
  for (int i = 0; i < 20; ++i) {
    platform::Failure why;
    auto f = platform::create_unique_file(dir.path(), ".ledger.pdf.", ".tmp", why);
    ASSERT_GE(f.fd, 0) << why;
    EXPECT_EQ(platform::write_some(f.fd, "x", 1), 1);
    platform::close_file(f.fd);
    std::string name = f.path.filename().string();
    EXPECT_EQ(name.rfind(".ledger.pdf.", 0), 0u) << name;
    // The X's only stand for length: six characters come between the prefix and the suffix.
    EXPECT_EQ(name.size(), std::string(".ledger.pdf.XXXXXX.tmp").size()) << name;
    EXPECT_EQ(f.path.parent_path(), dir.path());
    test::expect_private_file(f.path);
    // The earlier files are still in the folder, so a repeated name would show up here as a failed
    // insert.
    EXPECT_TRUE(seen.insert(f.path).second) << name;
  }
  platform::Failure why;
  auto none = platform::create_unique_file(dir.path() / "gone", ".x.", ".tmp", why);
  EXPECT_EQ(none.fd, -1);
  EXPECT_FALSE(why.empty());
}

TEST(FileSystem, APrivateFileIsMadeOnlyWhereNothingIs) {
  test::TempDir dir;
  fs::path db = dir.path() / "radiology.db";
  platform::Failure why;
  EXPECT_TRUE(platform::create_private_file(db, why)) << why;
  test::expect_private_file(db);
  test::write_file(db, "the centre's data");
  // False has two meanings, told apart by the reason: empty when a file is already there, as here,
  // and filled in when the file could not be made, as in the missing folder below.
  EXPECT_FALSE(platform::create_private_file(db, why));
  EXPECT_TRUE(why.empty()) << why;
  EXPECT_EQ(test::read_file(db), "the centre's data");
  EXPECT_FALSE(platform::create_private_file(dir.path() / "gone" / "radiology.db", why));
  EXPECT_FALSE(why.empty());
}

TEST(FileSystem, ReplacingPutsTheNewFileInPlaceWithItsOwnRights) {
  test::TempDir dir;
  fs::path target = dir.path() / "INV-7.pdf", fresh = dir.path() / ".INV-7.pdf.a1b2c3.tmp";
  test::write_file(target, "old");
  // The old file is opened to everyone first, so the private result at the end can only come from
  // the new file's own rights.
  test::share_with_everyone(target);
  test::write_file(fresh, "new");
  EXPECT_EQ(platform::make_private_and_flush(fresh), "");
  EXPECT_EQ(platform::replace_file(fresh, target), "");
  EXPECT_EQ(test::read_file(target), "new");
  EXPECT_FALSE(fs::exists(fresh));
  test::expect_private_file(target);
  // A failed replacement must leave the target with its content.
  EXPECT_NE(platform::replace_file(dir.path() / "missing", target), "");
  EXPECT_EQ(test::read_file(target), "new");
}

TEST(FileSystem, PrivateFoldersAndTheirFiles) {
  test::TempDir dir;
  fs::path folder = dir.path() / "Corvana";
  fs::create_directory(folder);
  platform::make_private(folder, true);
  test::expect_private_folder(folder);
  test::write_file(folder / "startup-error.txt", "x");
  platform::make_private(folder / "startup-error.txt", false);
  test::expect_private_file(folder / "startup-error.txt");
}
