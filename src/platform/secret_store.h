#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kelvane::platform {

// Per-user protection of stored credentials. What one user's store seals, another user's
// store (or another computer's) cannot open. The stand-in used where the system offers no such
// store, a private key file, is core's KeyFileSecretStore.
class SecretStore {
 public:
  virtual ~SecretStore() = default;
  // Returns printable text (Base64) that only this user's store can open.
  virtual std::string seal(std::string_view clear) const = 0;
  // The clear text, or nothing when the text was not sealed by this store or was altered.
  virtual std::optional<std::string> open(std::string_view sealed) const = 0;
};

}  // namespace kelvane::platform
