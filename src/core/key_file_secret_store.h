#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/secret_store.h"

namespace kelvane {

// libsodium secretbox under a random 32-byte key kept in a file readable only by its owner,
// outside the data folder so that a backup carries no key.
class KeyFileSecretStore final : public platform::SecretStore {
 public:
  explicit KeyFileSecretStore(std::filesystem::path key_file);
  // $KELVANE_KEY_FILE, else $XDG_CONFIG_HOME/kelvane/settings.key, else ~/.config/kelvane/settings.key.
  static std::filesystem::path default_key_file();

  std::string seal(std::string_view clear) const override;
  std::optional<std::string> open(std::string_view sealed) const override;
  const std::filesystem::path& key_file() const { return key_file_; }

 private:
  // Reads the key; creates it (mode 0600, written whole then renamed) only when `create`.
  std::optional<std::string> load_key(bool create) const;
  std::filesystem::path key_file_;
};

}  // namespace kelvane
