/*
 * Checks how version texts are split into numbers and ordered, which of them may name a file, and
 * how an update reply becomes a record. A reply can end in three ways: a record, no record, or an
 * exception when the body is not a JSON object.
 */
#include <gtest/gtest.h>

#include "communications/update_service.h"

using namespace kelvane;

TEST(UpdateVersions, NumberSequencesAndOrder) {
  using V = std::vector<std::int64_t>;
  EXPECT_EQ(communications::_version_tuple("2.2.3"), (V{2, 2, 3}));
  // Each run of digits counts wherever it stands, but only the first four are kept: the 7 of beta7
  // stays and the 9 is dropped.
  EXPECT_EQ(communications::_version_tuple("v2.2.3-beta7.9"), (V{2, 2, 3, 7}));
  // Text without digits becomes a single 0, which is why "none" equals "0" in the comparisons
  // below.
  EXPECT_EQ(communications::_version_tuple(""), (V{0}));
  EXPECT_EQ(communications::_version_tuple("beta"), (V{0}));
  struct Case {
    const char* a;
    const char* b;
    int sign;
  };
  // Parts compare as numbers, so 2.10 is above 2.9. If one sequence begins the other, the longer
  // is greater, even when the extra part is 0; "-beta" adds no number and so changes nothing.
  const Case cases[] = {{"2.10", "2.9", 1},      {"2.2.3.0", "2.2.3", 1}, {"2.2.3-beta", "2.2.3", 0},
                        {"2.2.3.1", "2.2.3", 1}, {"2.2.10", "2.2.9", 1},  {"2.2.2", "2.2.3", -1},
                        {"none", "0", 0},        {"3", "2.99.99", 1}};
  for (const auto& c : cases) {
    int r = communications::compare_versions(c.a, c.b);
    // Only the sign is compared, so the function may return any positive or negative value.
    EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.a << " vs " << c.b;
  }
}

TEST(UpdateVersions, OnlySafeTextNamesAFile) {
  for (const char* ok : {"2.2.4", "2.3.0-rc_1", "10"}) EXPECT_TRUE(communications::version_is_safe(ok)) << ok;
  for (const char* bad : {"", "../../evil", "2.3/../x", "2.3 beta", "2.3\n", "C:\\x", "2.3;rm"})
    EXPECT_FALSE(communications::version_is_safe(bad)) << bad;
}

TEST(UpdateReply, RecordMembers) {
  auto none = [](const char* body) { return !communications::parse_update_reply(body).has_value(); };
  EXPECT_TRUE(none("{}"));
  EXPECT_TRUE(none(R"({"latest_version":null})"));
  // An empty record counts as no record, not as an error.
  EXPECT_TRUE(none(R"({"latest_version":{}})"));
  EXPECT_THROW(communications::parse_update_reply("[1]"), std::exception);
  EXPECT_THROW(communications::parse_update_reply("<html>"), std::exception);

  auto r =
      communications::parse_update_reply(R"({"latest_version":{"version":" 2.3.0 ","download_url":" https://x/y "}})");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->version, "2.3.0");
  EXPECT_EQ(r->download_url, "https://x/y");
  // The reply has no notes, so a default text stands in for them.
  EXPECT_EQ(r->notes, "No release notes provided.");
  EXPECT_FALSE(r->mandatory);
  struct Case {
    const char* mandatory;
    bool yes;
  };
  // The value is judged by whether it is empty or zero, not by its meaning: the string "no" and
  // the list [0] both count as true.
  const Case cases[] = {{"false", false}, {"null", false}, {"0", false}, {"\"\"", false},  {"[]", false},
                        {"{}", false},    {"true", true},  {"1", true},  {"\"no\"", true}, {"[0]", true}};
  for (const auto& c : cases) {
    auto rec = communications::parse_update_reply(std::string(R"({"latest_version":{"version":"3","mandatory":)") +
                                                  c.mandatory + "}}");
    EXPECT_EQ(rec->mandatory, c.yes) << c.mandatory;
  }
}
