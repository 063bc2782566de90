// Lets CTest tell a test program whose every test was skipped (no print spooler, say) from one
// that passed: such a run ends with exit status 77, which kelvane_test() names as the test's
// SKIP_RETURN_CODE, so CTest's summary counts it as not run. Linked into every test program.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

namespace {

bool every_test_skipped = false;

class SkipStatus : public testing::EmptyTestEventListener {
  void OnTestProgramEnd(const testing::UnitTest& unit) override {
    every_test_skipped = unit.Passed() && unit.successful_test_count() == 0 && unit.skipped_test_count() > 0;
  }
};

// Runs only when main returned normally: a failed or crashed run keeps its own status.
void end_as_skipped() {
  if (!every_test_skipped) return;
  std::fflush(nullptr);
  std::_Exit(77);
}

const bool registered = [] {
  testing::UnitTest::GetInstance()->listeners().Append(new SkipStatus);
  std::atexit(end_as_skipped);
  return true;
}();

}  // namespace
