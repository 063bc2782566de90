#include "platform/user_protected_store.h"

#include <windows.h>

#include <gtest/gtest.h>

using kelvane::platform::UserProtectedStore;

TEST(UserProtectedStore, SealsAndOpensAndRefusesWhatItDidNotSeal) {
  UserProtectedStore store;
  for (std::string clear : {std::string("s3cret-value"), std::string(""),
                            std::string("\xd9\x85\xd8\xb1\xdb\x8c\xd8\xb6"), std::string(5000, 'k')}) {
    std::string sealed = store.seal(clear);
    EXPECT_EQ(sealed.find(clear.empty() ? "\x01" : clear), std::string::npos);
    EXPECT_EQ(store.open(sealed), clear);
  }
  std::string sealed = store.seal("pw");
  std::string altered = sealed;
  altered[altered.size() / 2] = altered[altered.size() / 2] == 'A' ? 'B' : 'A';
  for (const std::string& bad : {altered, std::string("not base64 at all!"), std::string(""), sealed.substr(0, 20)})
    EXPECT_EQ(store.open(bad), std::nullopt) << bad;
}
