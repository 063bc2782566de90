#include <gtest/gtest.h>

#include "core/protected_settings.h"
#include "support/os_files.h"
#include "support/test_env.h"

using namespace kelvane;
using kelvane::test::TestEnv;

TEST(ProtectedSettings, StoredSealedAndReadInClear) {
  TestEnv env;
  for (const char* key : {"smtp_password", "whatsapp_api_token", "sms_api_token", "portal_api_key"}) {
    env.db->set_setting(key, "s3cret-value");
    std::string stored = env.db->one("SELECT value FROM settings WHERE key = ?", {key})->text(0);
    EXPECT_EQ(stored.rfind(PROTECTED_MARKER, 0), 0u) << key;
    EXPECT_EQ(stored.find("s3cret"), std::string::npos) << key;
    EXPECT_EQ(env.db->setting(key), "s3cret-value") << key;
  }
  env.db->set_setting("smtp_user", "frontdesk");
  EXPECT_EQ(env.db->one("SELECT value FROM settings WHERE key = 'smtp_user'")->text(0), "frontdesk");
}

TEST(ProtectedSettings, KeyFileIsPrivateAndOutsideTheDataFolder) {
  TestEnv env;
  env.db->set_setting("smtp_password", "pw");
  test::expect_private_file(env.secrets.key_file());
  auto key = std::filesystem::weakly_canonical(env.secrets.key_file()).string();
  EXPECT_NE(key.rfind(std::filesystem::weakly_canonical(env.paths.root).string(), 0), 0u);
}

TEST(ProtectedSettings, OlderClearValueIsReturnedUnchanged) {
  TestEnv env;
  env.db->execute("UPDATE settings SET value = 'plain-old' WHERE key = 'sms_api_token'");
  EXPECT_EQ(env.db->setting("sms_api_token"), "plain-old");
  env.db->set_setting("sms_api_token", "");
  EXPECT_EQ(env.db->one("SELECT value FROM settings WHERE key = 'sms_api_token'")->text(0), "");
}

// The same file read by another user (another key) gives empty values, not garbage or an error.
TEST(ProtectedSettings, AnotherUsersKeyReadsEmpty) {
  TestEnv env;
  env.db->set_setting("portal_api_key", "k-123");
  test::TempDir other;
  KeyFileSecretStore other_store(other.path() / "settings.key");
  std::string stored = env.db->one("SELECT value FROM settings WHERE key = 'portal_api_key'")->text(0);
  EXPECT_EQ(reveal_setting(other_store, stored), "");
  other_store.seal("x");  // the other user now has a key of their own; still unreadable
  EXPECT_EQ(reveal_setting(other_store, stored), "");
  EXPECT_EQ(reveal_setting(env.secrets, stored.substr(0, stored.size() - 4) + "AAA="), "");
}

// A key file that is there but cannot be read is never replaced: a new key would make every
// stored password unreadable for good. (Root reads any file, so this needs an ordinary user.)
TEST(ProtectedSettings, AKeyFileThatCannotBeReadIsNotReplaced) {
  if (auto why = test::why_every_file_is_readable(); !why.empty()) GTEST_SKIP() << why;
  test::TempDir home;
  auto file = home.path() / "settings.key";
  KeyFileSecretStore store(file);
  std::string sealed = store.seal("pw");
  std::string key = test::read_file(file);
  test::make_unreadable(file);
  EXPECT_THROW(store.seal("other"), std::runtime_error);
  EXPECT_EQ(reveal_setting(store, std::string(PROTECTED_MARKER) + sealed), "");
  test::make_readable_again(file);
  EXPECT_EQ(test::read_file(file), key);
}
