/*
 * Turns the privacy checks of a file or folder into test expectations whose failure shows the path
 * and its rights; under Wine a printed note takes their place.
 */
#include "support/os_files.h"

#include <gtest/gtest.h>

#include <cstdio>

// The checks of either system, written once over its own `is_private_*` and `under_wine`.
namespace kelvane::test {

void note_not_checked_under_wine(const std::string& what, const std::string& why) {
  std::printf("[ WINE     ] not checked: %s (%s)\n", what.c_str(), why.c_str());
}

void expect_private_file(const std::filesystem::path& p) {
  // Returning here skips the expectation, so under Wine the test goes on without a failure.
  if (under_wine()) return note_not_checked_under_wine("who may read " + p.filename().string(), "Wine keeps no ACLs");
  EXPECT_TRUE(is_private_file(p)) << p << ": " << rights_text(p);
}

void expect_private_folder(const std::filesystem::path& p) {
  if (under_wine()) return note_not_checked_under_wine("who may read " + p.filename().string(), "Wine keeps no ACLs");
  EXPECT_TRUE(is_private_folder(p)) << p << ": " << rights_text(p);
}

}  // namespace kelvane::test
