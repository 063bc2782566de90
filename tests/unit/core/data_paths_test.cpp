#include "core/data_paths.h"

#include <gtest/gtest.h>

#include <string>

#include "core/error.h"
#include "platform/file_lock.h"
#include "platform/file_system.h"
#include "support/test_env.h"

using namespace kelvane;
namespace fs = std::filesystem;

namespace {

// A folder below `base` whose path is `length` characters long (in the system's own units).
fs::path folder_of_length(const fs::path& base, std::size_t length) {
  fs::path p = base;
  while (p.native().size() + 1 + 200 < length) p /= std::string(200, 'd');
  const std::size_t rest = length - p.native().size() - 1;
  return p / std::string(rest, 'e');
}

}  // namespace

// A data folder too deep for the system (MAX_PATH on Windows) would start and then fail its
// first backup; it is refused before anything is made, with the reason and what to do.
TEST(DataPaths, ADataFolderTooDeepForTheSystemIsRefusedBeforeAnythingIsMade) {
  const std::size_t longest = platform::longest_path() - DataPaths::ROOM_FOR_NAMES_INSIDE;
  struct Case {
    std::size_t length;
    bool refused;
  } cases[] = {{longest, false}, {longest + 1, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    test::TempDir dir;
    fs::path root = folder_of_length(dir.path(), c.length);
    ASSERT_EQ(root.native().size(), c.length);
    DataPaths paths = DataPaths::under(root, dir.path());
    if (!c.refused) {
      paths.prepare_dirs();
      EXPECT_TRUE(fs::is_directory(paths.backups_dir));
      continue;
    }
    try {
      paths.prepare_dirs();
      ADD_FAILURE() << "no error";
    } catch (const Error& e) {
      EXPECT_EQ(e.title(), "Data Folder Path Too Long");
      const std::string text = e.what();
      EXPECT_NE(text.find(std::to_string(c.length) + " characters"), std::string::npos) << text;
      EXPECT_NE(text.find("Nothing was changed."), std::string::npos) << text;
    }
    EXPECT_FALSE(fs::exists(root));
  }
}

// A data folder left read-only. Its owner's own folder is made the owner's again (mode 0700 on
// Linux) and the start goes on; where the system still refuses the write (a read-only drive, a
// folder of another user), the start is refused by name. Either way the data stays as it was.
// Refused under Wine on a read-only mount: "The data folder Z:\...\Corvana cannot be written
// to: Access denied."
TEST(DataPaths, AReadOnlyDataFolderIsMadeWritableOrRefusedByName) {
  test::TempDir dir;
  DataPaths paths = DataPaths::under(dir.path() / "Corvana", dir.path());
  paths.prepare_dirs();
  test::write_file(paths.db_path, "the centre's data");
  fs::permissions(paths.root, fs::perms::owner_read | fs::perms::owner_exec);
  struct Restore {
    fs::path p;
    ~Restore() { fs::permissions(p, fs::perms::owner_all); }
  } restore{paths.root};
  try {
    paths.prepare_dirs();
    platform::Failure why;
    platform::CreatedFile probe = platform::create_unique_file(paths.root, ".probe.", ".tmp", why);
    EXPECT_GE(probe.fd, 0) << "started on a folder it cannot write to: " << why;
    if (probe.fd >= 0) platform::close_file(probe.fd);
  } catch (const Error& e) {
    EXPECT_EQ(e.title(), "Data Folder Cannot Be Written");
    const std::string text = e.what();
    EXPECT_NE(text.find(paths.root.string()), std::string::npos) << text;
    EXPECT_NE(text.find("Nothing was changed."), std::string::npos) << text;
  }
  EXPECT_EQ(test::read_file(paths.db_path), "the centre's data");
}
