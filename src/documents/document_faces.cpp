#include "documents/document_faces.h"

#include <hb-subset.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/file_system.h"
#include "platform/os_facts.h"

namespace kelvane::documents::layout {

namespace {

// The styles documents ask for (see Font in pdf_layout.h).
struct Style {
  int weight;
  int slant;
};
const Style STYLES[] = {
    {FC_WEIGHT_REGULAR, FC_SLANT_ROMAN}, {FC_WEIGHT_BOLD, FC_SLANT_ROMAN}, {FC_WEIGHT_REGULAR, FC_SLANT_OBLIQUE}};

// A slanted style is drawn with the upright face, slanted by fontconfig's matrix, as
// Helvetica-Oblique is Helvetica slanted (and has its widths): one face fewer in every document
// that has both.
Style upright(Style s) {
  s.slant = FC_SLANT_ROMAN;
  return s;
}

// The faces on most documents: the main one, and the one for Urdu and Arabic names.
const char* const COPIED_FAMILIES[] = {MAIN_FAMILY, "Noto Naskh Arabic"};

struct PatternFree {
  void operator()(FcPattern* p) const { FcPatternDestroy(p); }
};
using PatternPtr = std::unique_ptr<FcPattern, PatternFree>;

struct Installed {
  std::string file;
  int index = 0;
};

PatternPtr family_pattern(const char* family, const Style& s) {
  PatternPtr p(FcPatternCreate());
  FcPatternAddString(p.get(), FC_FAMILY, reinterpret_cast<const FcChar8*>(family));
  FcPatternAddInteger(p.get(), FC_WEIGHT, s.weight);
  FcPatternAddInteger(p.get(), FC_SLANT, s.slant);
  return p;
}

bool has_family(const FcPattern* p, const char* wanted) {
  FcChar8* family = nullptr;
  for (int i = 0; FcPatternGetString(p, FC_FAMILY, i, &family) == FcResultMatch; ++i)
    if (std::strcmp(reinterpret_cast<const char*>(family), wanted) == 0) return true;
  return false;
}

// The file a configuration draws that style of the family from; empty when the family is not
// installed and another stands in.
Installed matched_file(FcConfig* config, const char* family, const Style& s) {
  PatternPtr p = family_pattern(family, s);
  FcConfigSubstitute(config, p.get(), FcMatchPattern);
  FcDefaultSubstitute(p.get());
  FcResult result = FcResultNoMatch;
  PatternPtr found(FcFontMatch(config, p.get(), &result));
  Installed out;
  FcChar8* file = nullptr;
  if (found && has_family(found.get(), family) && FcPatternGetString(found.get(), FC_FILE, 0, &file) == FcResultMatch) {
    out.file = reinterpret_cast<const char*>(file);
    FcPatternGetInteger(found.get(), FC_INDEX, 0, &out.index);
  }
  return out;
}

// Every installed file of the family, so that none of them competes with the copies.
std::vector<std::string> installed_files(const char* family) {
  PatternPtr p(FcPatternCreate());
  FcPatternAddString(p.get(), FC_FAMILY, reinterpret_cast<const FcChar8*>(family));
  FcObjectSet* objects = FcObjectSetBuild(FC_FILE, FC_FAMILY, nullptr);
  FcFontSet* list = FcFontList(nullptr, p.get(), objects);
  FcObjectSetDestroy(objects);
  std::vector<std::string> files;
  for (int i = 0; list && i < list->nfont; ++i) {
    FcChar8* file = nullptr;
    if (has_family(list->fonts[i], family) && FcPatternGetString(list->fonts[i], FC_FILE, 0, &file) == FcResultMatch)
      files.emplace_back(reinterpret_cast<const char*>(file));
  }
  if (list) FcFontSetDestroy(list);
  return files;
}

// The whole face without hinting: every glyph keeps its number, outline and advance, every name
// and layout table stays.
std::string unhinted_copy(const Installed& source) {
  hb_blob_t* blob = hb_blob_create_from_file_or_fail(source.file.c_str());
  if (!blob) return {};
  hb_face_t* face = hb_face_create(blob, static_cast<unsigned>(source.index));
  hb_blob_destroy(blob);
  hb_subset_input_t* input = hb_subset_input_create_or_fail();
  std::string out;
  if (input && hb_face_get_glyph_count(face) > 0) {
    hb_set_add_range(hb_subset_input_glyph_set(input), 0, hb_face_get_glyph_count(face) - 1);
    hb_face_collect_unicodes(face, hb_subset_input_unicode_set(input));
    hb_set_add_range(hb_subset_input_set(input, HB_SUBSET_SETS_NAME_ID), 0, 0x7FFF);
    hb_set_add_range(hb_subset_input_set(input, HB_SUBSET_SETS_NAME_LANG_ID), 0, 0xFFFF);
    hb_set_del(hb_subset_input_set(input, HB_SUBSET_SETS_DROP_TABLE_TAG), HB_TAG('k', 'e', 'r', 'n'));
    // With every glyph number kept, the layout tables are right as they are.
    hb_set_t* as_is = hb_subset_input_set(input, HB_SUBSET_SETS_NO_SUBSET_TABLE_TAG);
    for (hb_tag_t tag : {HB_TAG('G', 'S', 'U', 'B'), HB_TAG('G', 'P', 'O', 'S'), HB_TAG('G', 'D', 'E', 'F'),
                         HB_TAG('k', 'e', 'r', 'n')})
      hb_set_add(as_is, tag);
    hb_subset_input_set_flags(input, HB_SUBSET_FLAGS_NO_HINTING | HB_SUBSET_FLAGS_RETAIN_GIDS |
                                         HB_SUBSET_FLAGS_NAME_LEGACY | HB_SUBSET_FLAGS_GLYPH_NAMES |
                                         HB_SUBSET_FLAGS_NOTDEF_OUTLINE | HB_SUBSET_FLAGS_NO_PRUNE_UNICODE_RANGES |
                                         HB_SUBSET_FLAGS_PASSTHROUGH_UNRECOGNIZED);
    if (hb_face_t* copy = hb_subset_or_fail(face, input)) {
      hb_blob_t* bytes = hb_face_reference_blob(copy);
      unsigned length = 0;
      const char* data = hb_blob_get_data(bytes, &length);
      if (data && hb_face_get_glyph_count(copy) == hb_face_get_glyph_count(face)) out.assign(data, length);
      hb_blob_destroy(bytes);
      hb_face_destroy(copy);
    }
  }
  if (input) hb_subset_input_destroy(input);
  hb_face_destroy(face);
  return out;
}

std::string xml_text(const std::string& s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

FcConfig* make_config() {
  platform::prepare_font_configuration();
  if (!FcInit()) return nullptr;
  struct Copied {
    const char* family;
    Style style;
  };
  std::vector<Copied> copied;
  std::vector<Installed> sources;
  std::vector<std::string> rejected;
  for (const char* family : COPIED_FAMILIES) {
    bool any = false;
    for (const Style& s : STYLES) {
      Installed f = matched_file(nullptr, family, upright(s));
      if (f.file.empty()) continue;
      any = true;
      copied.push_back({family, s});
      bool seen = false;
      for (const auto& g : sources) seen = seen || (g.file == f.file && g.index == f.index);
      if (!seen) sources.push_back(f);
    }
    if (any)
      for (auto& file : installed_files(family)) rejected.push_back(std::move(file));
  }
  if (sources.empty()) return nullptr;
  std::vector<std::string> copies;
  for (const auto& source : sources) {
    std::string bytes = unhinted_copy(source);
    // fontconfig, FreeType and HarfBuzz open the copy by its name like any font file.
    std::string path = bytes.empty() ? std::string() : platform::process_file(bytes);
    if (path.empty()) return nullptr;  // the copies already made stay; a few hundred KB
    copies.push_back(path);
  }

  std::string xml = "<?xml version=\"1.0\"?><fontconfig><selectfont><rejectfont>";
  for (const auto& file : rejected)
    xml += "<pattern><patelt name=\"file\"><string>" + xml_text(file) + "</string></patelt></pattern>";
  xml += "</rejectfont></selectfont>";
  // fontconfig's own rule for an upright face asked for slanted, in case the system's
  // configuration leaves it out; after either, the face counts as slanted and the other is skipped.
  xml +=
      "<match target=\"font\"><test name=\"slant\"><const>roman</const></test>"
      "<test target=\"pattern\" name=\"slant\" compare=\"not_eq\"><const>roman</const></test>"
      "<edit name=\"matrix\" mode=\"assign\"><times><name>matrix</name>"
      "<matrix><double>1</double><double>0.2</double><double>0</double><double>1</double></matrix>"
      "</times></edit><edit name=\"slant\" mode=\"assign\"><const>oblique</const></edit></match>";
  xml += "</fontconfig>";

  FcConfig* config = FcConfigCreate();
  bool ok = config && FcConfigParseAndLoad(config, nullptr, FcTrue) &&
            FcConfigParseAndLoadFromMemory(config, reinterpret_cast<const FcChar8*>(xml.c_str()), FcTrue) &&
            FcConfigBuildFonts(config);
  for (const auto& path : copies)
    ok = ok && FcConfigAppFontAddFile(config, reinterpret_cast<const FcChar8*>(path.c_str()));
  // Each style must now come from a copy, or documents keep the installed faces.
  for (const auto& c : copied) {
    if (!ok) break;
    ok = std::find(copies.begin(), copies.end(), matched_file(config, c.family, c.style).file) != copies.end();
  }
  if (!ok) {
    if (config) FcConfigDestroy(config);
    return nullptr;
  }
  return config;
}

}  // namespace

FcConfig* document_font_config() {
  static std::once_flag once;
  static FcConfig* config = nullptr;
  std::call_once(once, [] { config = make_config(); });
  return config;
}

}  // namespace kelvane::documents::layout
