#include "documents/text_shaping.h"

#include <pango/pangofc-fontmap.h>

#include "documents/document_faces.h"
#include "platform/thread_slot.h"

namespace kelvane::documents::layout {

// Decodes one code point; invalid bytes give U+FFFD and advance by one.
char32_t next_code_point(std::string_view s, size_t& i) {
  auto b = static_cast<unsigned char>(s[i]);
  if (b < 0x80) {
    ++i;
    return b;
  }
  int extra = (b >> 5) == 6 ? 1 : (b >> 4) == 14 ? 2 : (b >> 3) == 30 ? 3 : -1;
  if (extra < 0 || i + static_cast<size_t>(extra) >= s.size()) {
    ++i;
    return 0xFFFD;
  }
  char32_t cp = b & (0x3F >> extra);
  for (int k = 1; k <= extra; ++k) {
    auto c = static_cast<unsigned char>(s[i + static_cast<size_t>(k)]);
    if ((c & 0xC0) != 0x80) {
      ++i;
      return 0xFFFD;
    }
    cp = (cp << 6) | (c & 0x3F);
  }
  i += static_cast<size_t>(extra) + 1;
  if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) return 0xFFFD;
  return cp;
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// What the shaper gets: valid UTF-8 (broken bytes become U+FFFD), a tab as a blank, other
// control characters dropped; line breaks are kept only where the caller lays out lines.
std::string clean_text(std::string_view utf8, bool keep_newlines) {
  std::string out;
  out.reserve(utf8.size());
  size_t i = 0;
  while (i < utf8.size()) {
    auto b = static_cast<unsigned char>(utf8[i]);
    if (b >= 0x20 && b < 0x7F) {
      out.push_back(static_cast<char>(b));
      ++i;
      continue;
    }
    char32_t cp = next_code_point(utf8, i);
    if (cp == '\t') cp = ' ';
    if (cp == '\n' && keep_newlines) {
      out.push_back('\n');
      continue;
    }
    if (cp < 0x20 || (cp >= 0x7F && cp < 0xA0)) continue;
    append_utf8(out, cp);
  }
  return out;
}

// Latin text in the main face shapes to the sum of its letters' advances (kerning is off, and
// the face has no ligatures for these letters), so its width needs no shaping. Anything else
// goes through the shaper.
bool simple_latin(char32_t cp) {
  // A soft hyphen shows only where a line breaks, so it is left to the shaper.
  return (cp >= 0x20 && cp < 0x7F) || (cp >= 0xA0 && cp < 0x180 && cp != 0xAD) || cp == 0x2013 || cp == 0x2014 ||
         (cp >= 0x2018 && cp <= 0x201E) || cp == 0x2022 || cp == 0x2026 || cp == 0x20AC;
}

// The main face is metric-compatible with Helvetica; the faces after it carry the scripts it
// lacks, in the order they are tried for each character. A character none of them (nor any
// other installed face) has still takes room: the shaper draws a box showing its code.
const std::string FAMILIES = std::string(MAIN_FAMILY) +
                             ",Noto Naskh Arabic,Noto Sans Devanagari,Noto Sans Bengali,Noto Sans Gurmukhi,"
                             "Noto Sans Hebrew,Noto Sans Thai,WenQuanYi Micro Hei,Symbola";

// Pango's font maps belong to one thread; each thread draws documents with its own, over the
// faces of document_faces.
PangoFontMap* document_font_map() {
  struct Map {
    PangoFontMap* map = nullptr;
    Map() {
      if (FcConfig* config = document_font_config()) {
        map = pango_cairo_font_map_new_for_font_type(CAIRO_FONT_TYPE_FT);
        if (map) pango_fc_font_map_set_config(PANGO_FC_FONT_MAP(map), config);
      }
    }
    ~Map() {
      if (map) g_object_unref(map);
    }
  };
  Map& mine = platform::per_thread<Map>();
  return mine.map ? mine.map : pango_cairo_font_map_get_default();
}

}  // namespace kelvane::documents::layout
