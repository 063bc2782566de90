/*
 * Starts real programs through start_program and watches what they do. One test shows by the files
 * that appear that an argument reaches the program unsplit, the other that a failed start comes
 * back to the caller as an exception.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "platform/process.h"
#include "support/test_env.h"

using namespace kelvane;
namespace fs = std::filesystem;

namespace {

// Looks every 10 ms for up to 10 seconds, because the started program runs on its own and its file
// may come later than the call's return.
bool appears(const fs::path& file) {
  for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10); std::chrono::steady_clock::now() < end;
       std::this_thread::sleep_for(std::chrono::milliseconds(10)))
    if (fs::exists(file)) return true;
  return false;
}

}  // namespace

TEST(StartProgram, ArgumentsArriveAsGivenWithNoShellInBetween) {
  test::TempDir dir;
  // A shell would split this name and run the command inside it.
  fs::path odd = dir.path() / "report 1; touch $(echo pwned) `touch pwned2`.pdf";
  platform::start_program("touch", {odd.string()}, true, "touch");
  ASSERT_TRUE(appears(odd));
  EXPECT_FALSE(fs::exists(dir.path() / "pwned"));
  EXPECT_FALSE(fs::exists("pwned") || fs::exists("pwned2"));
}

TEST(StartProgram, AProgramThatCannotStartIsReported) {
  struct Case {
    const char* program;
    bool search_path;
  } cases[] = {{"/nonexistent/kelvane-setup", false}, {"touch", false}, {"no-such-program-here", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program);
    try {
      platform::start_program(c.program, {"x"}, c.search_path, "the installer");
      ADD_FAILURE() << "started";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "Cannot start the installer: No such file or directory");
    }
  }
}
