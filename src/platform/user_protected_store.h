#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "platform/secret_store.h"

namespace kelvane::platform {

// The system's own per-user store: on Windows, the data protection interface bound to the
// current user account (CryptProtectData, with the program's own entropy, so that another
// program of the same user cannot open the values by the same call alone). Built only where the
// system has one; elsewhere core's KeyFileSecretStore stands in.
class UserProtectedStore final : public SecretStore {
 public:
  std::string seal(std::string_view clear) const override;
  std::optional<std::string> open(std::string_view sealed) const override;
};

}  // namespace kelvane::platform
