#include <gtest/gtest.h>

#include "platform/os_facts.h"

// The support details name the system as uname does, in small letters.
TEST(OsFacts, VersionRecordIsTheSystemsName) { EXPECT_EQ(kelvane::platform::os_version_text(), "linux"); }
