#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

#include "core/stored_paths.h"
#include "support/test_env.h"

using namespace kelvane;
using namespace kelvane::test;
namespace fs = std::filesystem;

TEST(StoredPaths, NamesFromStoredTextStayInTheirFolder) {
  struct Case {
    const char* stored;
    const char* name;
  };
  const Case cases[] = {{"INV-20260314-00001", "INV-20260314-00001"},
                        {"MR-000001", "MR-000001"},
                        {"../../etc/passwd", "_.._.._etc_passwd"},
                        {"..", "_.."},
                        {"a\\b:c", "a_b_c"},
                        {"", "_"},
                        {".hidden", "_.hidden"},
                        {"line\nbreak", "line_break"}};
  for (const auto& c : cases) EXPECT_EQ(file_name_from(c.stored), c.name) << c.stored;
}

// A restored database may name any file; only files of this data folder are used, one elsewhere
// is looked up by its name here, and is missing otherwise.
TEST(StoredPaths, StoredFilesAreLookedUpInsideTheDataFolder) {
  TempDir dir;
  fs::path root = dir.path() / "Corvana", reports = root / "reports";
  write_file(reports / "report_1.pdf", "ours");
  write_file(reports / "report_2.pdf", "ours too");
  write_file(dir.path() / "elsewhere" / "report_2.pdf", "theirs");
  write_file(dir.path() / "elsewhere" / "secret.pdf", "theirs");
  // Windows lets only a privileged user (or developer mode) make a link.
  std::error_code no_link;
  fs::create_symlink(dir.path() / "elsewhere" / "secret.pdf", reports / "link.pdf", no_link);
  struct Case {
    std::string stored;
    fs::path found;
  };
  // A Windows path is split at its backslashes on Windows alone: elsewhere it is one odd name.
  const std::string windows_path = "C:\\Users\\x\\Corvana\\reports\\report_1.pdf";
  const bool split = fs::path(windows_path).filename() == "report_1.pdf";
  std::vector<Case> cases = {
      {(reports / "report_1.pdf").string(), reports / "report_1.pdf"},
      {(dir.path() / "elsewhere" / "report_2.pdf").string(), reports / "report_2.pdf"},  // the other computer's path
      {windows_path, split ? reports / "report_1.pdf" : fs::path()},
      {(dir.path() / "elsewhere" / "secret.pdf").string(), {}},
      {(reports / ".." / ".." / "elsewhere" / "secret.pdf").string(), {}},
      {"report_1.pdf", reports / "report_1.pdf"},
      {"", {}},
  };
  if (!no_link)
    cases.push_back({(reports / "link.pdf").string(), {}});  // inside by name, outside in truth
  else
    std::printf("[ NOTE     ] not checked: a link out of the folder (%s)\n", no_link.message().c_str());
  for (const auto& c : cases) EXPECT_EQ(stored_file(root, c.stored, reports), c.found) << c.stored;
}
