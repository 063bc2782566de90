/*
 * Turns text into the forms that outgoing messages need and takes secrets out of text that may be
 * shown. The JSON and mail header writers share next_code_point, which moves its index on by at
 * least one byte per call, so their loops end on malformed input too. No state is kept between
 * calls.
 */
#include "communications/wire_text.h"

#include <sodium.h>

#include <cstdint>
#include <cstdio>

namespace kelvane::communications {

namespace {

// Reads one code point from UTF-8 at `i`, advancing `i`; malformed input gives U+FFFD and
// consumes one byte.
char32_t next_code_point(std::string_view s, size_t& i) {
  auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = byte(i);
  if (c < 0x80) {
    ++i;
    return c;
  }
  // The high bits of the lead byte give the length; a stray continuation byte such as 0x80 gives
  // 0.
  int len = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
  if (len == 0 || i + len > s.size()) {
    ++i;
    return 0xFFFD;
  }
  // Strips the length bits: for C3 A9, 0xC3 & 0x1F is 3, and (3 << 6) | 0x29 is 0xE9.
  char32_t cp = c & (0x7F >> len);
  for (int k = 1; k < len; ++k) {
    unsigned char cc = byte(i + k);
    if ((cc & 0xC0) != 0x80) {
      // Only the lead byte is consumed, so in C3 22 the quote is read afresh and still escaped.
      ++i;
      return 0xFFFD;
    }
    cp = (cp << 6) | (cc & 0x3F);
  }
  // The smallest value each length may carry: C0 AF would decode to 0x2F, below 0x80, and is
  // refused.
  static const char32_t MIN[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < MIN[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++i;
    return 0xFFFD;
  }
  i += len;
  return cp;
}

void append_u_escape(std::string& out, unsigned unit) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "\\u%04x", unit);
  out += buf;
}

std::string json_string(std::string_view s) {
  std::string out = "\"";
  for (size_t i = 0; i < s.size();) {
    char32_t cp = next_code_point(s, i);
    switch (cp) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      case '\b': out += "\\b"; continue;
      case '\f': out += "\\f"; continue;
      default: break;
    }
    if (cp >= 0x20 && cp < 0x7F) {
      out += static_cast<char>(cp);
    } else if (cp < 0x10000) {
      append_u_escape(out, static_cast<unsigned>(cp));
    } else {
      char32_t v = cp - 0x10000;
      append_u_escape(out, static_cast<unsigned>(0xD800 + (v >> 10)));
      append_u_escape(out, static_cast<unsigned>(0xDC00 + (v & 0x3FF)));
    }
  }
  return out + "\"";
}

}  // namespace

std::string ascii_json_object(const TextMembers& members) {
  std::string out = "{";
  for (size_t i = 0; i < members.size(); ++i) {
    if (i) out += ", ";
    out += json_string(members[i].first) + ": " + json_string(members[i].second);
  }
  return out + "}";
}

std::string percent_encode(std::string_view text) {
  static const char* HEX = "0123456789ABCDEF";
  std::string out;
  // Unsigned, because a negative char would index outside HEX.
  for (unsigned char c : text) {
    bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
                c == '_' || c == '~' || c == '/';
    if (keep) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += HEX[c >> 4];
      out += HEX[c & 0xF];
    }
  }
  return out;
}

std::string base64(std::string_view bytes) {
  if (bytes.empty()) return {};
  // The macro counts the terminating NUL: 3 bytes give 5, cut to 4 below.
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

std::string mail_header_text(std::string_view text) {
  bool ascii = true;
  for (unsigned char c : text) ascii = ascii && c >= 0x20 && c < 0x7F;
  if (ascii) return std::string(text);
  // Encoded words stay under the 75-character limit: at most 45 bytes of text each, cut only
  // between whole characters so that every word decodes on its own.
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    size_t start = i;
    while (i < text.size()) {
      size_t j = i;
      next_code_point(text, j);
      // 45 bytes become 60 Base64 characters, 72 with the 12 of framing. The test on i lets the
      // first character through, so each word makes progress.
      if (j - start > 45 && i > start) break;
      i = j;
    }
    // Decoders drop the space between adjacent encoded words.
    if (!out.empty()) out += " ";
    out += "=?UTF-8?B?" + base64(text.substr(start, i - start)) + "?=";
  }
  return out;
}

bool breaks_header(std::string_view text) {
  // The explicit length keeps the NUL in the set.
  return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

std::string without_secrets(std::string text, const std::vector<std::string>& secrets) {
  for (const auto& secret : secrets) {
    // An empty string matches everywhere, so the loop below would insert stars without end.
    if (secret.empty()) continue;
    for (const std::string& form : {secret, percent_encode(secret)}) {
      // Searching resumes after the three stars, so a secret of "*" cannot match its own
      // replacement.
      for (size_t at = text.find(form); at != std::string::npos; at = text.find(form, at + 3))
        text.replace(at, form.size(), "***");
    }
  }
  return text;
}

}  // namespace kelvane::communications
