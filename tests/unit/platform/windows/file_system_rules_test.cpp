
#include <windows.h>

#include <gtest/gtest.h>

#include "platform/file_system.h"
#include "support/os_files.h"
#include "support/test_env.h"

using namespace kelvane;
namespace fs = std::filesystem;

// Windows' rule that Linux does not have: a file another program holds open (without letting
// others delete it, as most programs open files) cannot be replaced. The save says so in words a
// user can act on, and the file stays as it was.
TEST(WindowsFiles, AFileOpenInAnotherProgramIsNotReplaced) {
  test::TempDir dir;
  fs::path target = dir.path() / "INV-7.pdf", fresh = dir.path() / ".INV-7.pdf.a1b2c3.tmp";
  test::write_file(target, "old");
  test::write_file(fresh, "new");
  HANDLE viewer = CreateFileW(target.wstring().c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(viewer, INVALID_HANDLE_VALUE);
  platform::Failure why = platform::replace_file(fresh, target);
  CloseHandle(viewer);
  EXPECT_NE(why.find("open in another program"), std::string::npos) << why;
  EXPECT_EQ(test::read_file(target), "old");
  EXPECT_EQ(platform::replace_file(fresh, target), "");
  EXPECT_EQ(test::read_file(target), "new");
}

// Names past MAX_PATH (260) reach the system whole.
TEST(WindowsFiles, PathsLongerThanMaxPath) {
  test::TempDir dir;
  fs::path deep = dir.path();
  for (int i = 0; i < 6; ++i) deep /= std::string(60, static_cast<char>('a' + i));
  ASSERT_GT(deep.wstring().size(), static_cast<size_t>(MAX_PATH));
  fs::create_directories(deep);
  platform::Failure why;
  auto f = platform::create_unique_file(deep, ".report.pdf.", ".tmp", why);
  ASSERT_GE(f.fd, 0) << why;
  platform::close_file(f.fd);
  EXPECT_EQ(platform::make_private_and_flush(f.path), "");
  EXPECT_EQ(platform::replace_file(f.path, deep / "report.pdf"), "");
  EXPECT_TRUE(fs::exists(deep / "report.pdf"));
}
