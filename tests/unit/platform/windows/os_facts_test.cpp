#include <gtest/gtest.h>

#include <regex>

#include "platform/os_facts.h"

// The support details carry the version record Windows keeps (under Wine, the version its prefix
// pretends to be, Windows 7 by default).
TEST(OsFacts, VersionRecordHasEveryField) {
  EXPECT_TRUE(std::regex_match(kelvane::platform::os_version_text(),
                               std::regex(R"(major=\d+, minor=\d+, build=\d+, platform=2, service_pack='.*')")))
      << kelvane::platform::os_version_text();
}
