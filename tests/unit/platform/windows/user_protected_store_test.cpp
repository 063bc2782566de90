/*
 * Seals texts with the store and opens them again, then checks that damaged or foreign input opens
 * to nothing instead of throwing or giving back wrong text.
 */
#include "platform/user_protected_store.h"

#include <windows.h>

#include <gtest/gtest.h>

#include "support/os_files.h"

using kelvane::platform::UserProtectedStore;

TEST(UserProtectedStore, SealsAndOpensAndRefusesWhatItDidNotSeal) {
  UserProtectedStore store;
  for (std::string clear : {std::string("s3cret-value"), std::string(""),
                            std::string("\xd9\x85\xd8\xb1\xdb\x8c\xd8\xb6"), std::string(5000, 'k')}) {
    std::string sealed = store.seal(clear);
    // Searching for an empty text succeeds at position 0, so the empty case looks for another byte
    // instead.
    EXPECT_EQ(sealed.find(clear.empty() ? "\x01" : clear), std::string::npos);
    EXPECT_EQ(store.open(sealed), clear);
  }
  std::string sealed = store.seal("pw");
  for (const std::string& bad : {std::string("not base64 at all!"), std::string(""), sealed.substr(0, 20)})
    EXPECT_EQ(store.open(bad), std::nullopt) << bad;
  // Each byte of the sealed value is covered: one changed anywhere opens to nothing.
  if (kelvane::test::under_wine())
    return kelvane::test::note_not_checked_under_wine("a changed sealed value",
                                                      "Wine's CryptUnprotectData does not check all it sealed");
  for (size_t at : {sealed.size() / 4, sealed.size() / 2, sealed.size() - 8}) {
    std::string altered = sealed;
    // Both letters belong to the base64 alphabet, so the altered value still decodes and the
    // refusal has to come from the unsealing.
    altered[at] = altered[at] == 'A' ? 'B' : 'A';
    EXPECT_EQ(store.open(altered), std::nullopt) << at;
  }
}
