#pragma once
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kelvane::communications {

// A flat JSON object of text members, written the way the providers and the portal expect it:
// members in the order given, ": " after each name, ", " between members, and every character
// outside printable ASCII as \u escapes of its UTF-16 code units, so the body is pure ASCII.
// Text that is not valid UTF-8 has its bad bytes written as U+FFFD.
using TextMembers = std::vector<std::pair<std::string, std::string>>;
std::string ascii_json_object(const TextMembers& members);

// Percent-encoding of the UTF-8 bytes per RFC 3986, leaving the unreserved characters and "/".
std::string percent_encode(std::string_view text);

// Standard Base64 with "=" padding and no line breaks.
std::string base64(std::string_view bytes);

// A mail header value: as it is when plain ASCII, else one RFC 2047 encoded word per run of
// whole characters ("=?UTF-8?B?...?=").
std::string mail_header_text(std::string_view text);

// True when the text holds a CR, an LF or a NUL, any of which would end a header line early.
bool breaks_header(std::string_view text);

// Replaces every occurrence of each non-empty secret (as is and percent-encoded) by "***", so
// that an error text or a reply can be shown or recorded without carrying a credential.
std::string without_secrets(std::string text, const std::vector<std::string>& secrets);

}  // namespace kelvane::communications
