#pragma once
#include <array>
#include <string>
#include <string_view>

namespace kelvane {

namespace platform {
class SecretStore;
}

// The four credentials kept protected in the settings table: sealed when stored, and removed
// from every text that is shown or recorded.
inline constexpr std::array<std::string_view, 4> PROTECTED_SETTING_KEYS = {"smtp_password", "whatsapp_api_token",
                                                                           "sms_api_token", "portal_api_key"};
bool is_protected_setting(std::string_view key);

// Stored form of a protected value:
//   "kvsec1:" followed by standard Base64 of (24-byte nonce || XSalsa20-Poly1305 box of the UTF-8 text),
// sealed with the per-user key of the SecretStore. An empty value is stored empty. A value
// without the marker is an older clear value and is returned unchanged.
inline constexpr std::string_view PROTECTED_MARKER = "kvsec1:";

std::string protect_setting(const platform::SecretStore& store, std::string_view clear);
// The clear value; "" when the box cannot be opened here (another user, another computer).
std::string reveal_setting(const platform::SecretStore& store, std::string_view stored);

}  // namespace kelvane
