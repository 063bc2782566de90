#pragma once

#include <cairo.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/error.h"
#include "documents/pdf_layout.h"
#include "platform/thread_slot.h"

// What the writer, the flowing layout and the tables share: clean text, the faces and the shaper.

namespace kelvane::documents::layout {

// Decodes one code point; invalid bytes give U+FFFD and advance by one.
char32_t next_code_point(std::string_view s, size_t& i);
void append_utf8(std::string& out, char32_t cp);
// What the shaper gets: valid UTF-8 (broken bytes become U+FFFD), a tab as a blank, other
// control characters dropped; line breaks are kept only where the caller lays out lines.
std::string clean_text(std::string_view utf8, bool keep_newlines);
// Latin text in the main face shapes to the sum of its letters' advances (kerning is off, and
// the face has no ligatures for these letters), so its width needs no shaping. Anything else
// goes through the shaper.
bool simple_latin(char32_t cp);
// The main face is metric-compatible with Helvetica; the faces after it carry the scripts it
// lacks, in the order they are tried for each character. A character none of them (nor any
// other installed face) has still takes room: the shaper draws a box showing its code.
extern const std::string FAMILIES;

struct GObjectFree {
  void operator()(void* p) const {
    if (p) g_object_unref(p);
  }
};
using LayoutPtr = std::unique_ptr<PangoLayout, GObjectFree>;

struct FontDescFree {
  void operator()(PangoFontDescription* d) const { pango_font_description_free(d); }
};
using FontDescPtr = std::unique_ptr<PangoFontDescription, FontDescFree>;

// Pango's font maps belong to one thread; each thread draws documents with its own, over the
// faces of document_faces.
PangoFontMap* document_font_map();

// Text is shaped by Pango (HarfBuzz, the Unicode bidirectional algorithm, fontconfig's faces)
// and drawn by cairo's PDF surface, which embeds the subsets of the faces used and writes the
// text of every glyph run so that readers extract what was typed.
struct PdfWriter::Impl {
  std::string out;
  cairo_surface_t* surface = nullptr;
  cairo_t* cr = nullptr;
  PangoContext* pango = nullptr;
  PangoAttrList* features = nullptr;  // applied to every text: no kerning, as the base-14 fonts
  std::array<FontDescPtr, 3> faces;
  int page = 0;  // the page being drawn, from 1; 0 before the first
  double page_height = 0;
  std::map<std::string, cairo_surface_t*> images;  // one image object per file, however many pages show it
  // Advances of simple Latin letters at size 1, per face, measured by the shaper once a thread.
  static std::array<std::unordered_map<char32_t, double>, 3>& advances() {
    return platform::per_thread<std::array<std::unordered_map<char32_t, double>, 3>>();
  }

  Impl() {
    pango = pango_font_map_create_context(document_font_map());
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
    pango_cairo_context_set_font_options(pango, options);
    cairo_font_options_destroy(options);
    pango_cairo_context_set_resolution(pango, 72);
    pango_context_set_round_glyph_positions(pango, FALSE);
    features = pango_attr_list_new();
    pango_attr_list_insert(features, pango_attr_font_features_new("kern 0"));
    for (size_t i = 0; i < faces.size(); ++i) {
      faces[i].reset(pango_font_description_from_string(FAMILIES.c_str()));
      pango_font_description_set_weight(faces[i].get(),
                                        i == static_cast<size_t>(Font::Bold) ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
      pango_font_description_set_style(
          faces[i].get(), i == static_cast<size_t>(Font::Oblique) ? PANGO_STYLE_OBLIQUE : PANGO_STYLE_NORMAL);
    }
  }

  ~Impl() {
    if (cr) cairo_destroy(cr);
    if (surface) cairo_surface_destroy(surface);
    for (auto& [file, img] : images) cairo_surface_destroy(img);
    for (PangoFont* f : main_faces)
      if (f) g_object_unref(f);
    pango_attr_list_unref(features);
    g_object_unref(pango);
  }

  FontDescPtr face(Font f, double size) const {
    FontDescPtr d(pango_font_description_copy(faces[static_cast<size_t>(f)].get()));
    pango_font_description_set_absolute_size(d.get(), size * PANGO_SCALE);
    return d;
  }

  LayoutPtr layout(const std::string& clean, Font f, double size) {
    LayoutPtr l(pango_layout_new(pango));
    pango_layout_set_single_paragraph_mode(l.get(), TRUE);
    pango_layout_set_attributes(l.get(), features);
    auto d = face(f, size);
    pango_layout_set_font_description(l.get(), d.get());
    pango_layout_set_text(l.get(), clean.data(), static_cast<int>(clean.size()));
    return l;
  }

  static double line_width(PangoLayoutLine* line) {
    PangoRectangle logical;
    pango_layout_line_get_extents(line, nullptr, &logical);
    return logical.width / static_cast<double>(PANGO_SCALE);
  }

  double shaped_width(const std::string& clean, Font f, double size) {
    auto l = layout(clean, f, size);
    return line_width(pango_layout_get_line_readonly(l.get(), 0));
  }

  double width(std::string_view utf8, Font f, double size) {
    std::string clean = clean_text(utf8, false);
    double w = simple_width(clean, f, size);
    return w >= 0 ? w : shaped_width(clean, f, size);
  }

  // The width of text that needs no shaping (see simple_latin), or a negative number.
  double simple_width(const std::string& clean, Font f, double size) {
    auto& adv = advances()[static_cast<size_t>(f)];
    double sum = 0;
    size_t i = 0;
    while (i < clean.size()) {
      char32_t cp = next_code_point(clean, i);
      if (!simple_latin(cp)) return -1;
      auto it = adv.find(cp);
      if (it == adv.end()) {
        std::string one;
        append_utf8(one, cp);
        it = adv.emplace(cp, shaped_width(one, f, 1000) / 1000).first;
      }
      sum += it->second;
    }
    return sum * size;
  }

  // The main face as the shaper loaded it, for text drawn without shaping.
  static constexpr double MAIN_FACE_SIZE = 10;
  std::array<PangoFont*, 3> main_faces{};
  cairo_font_face_t* main_face(Font f) {
    auto i = static_cast<size_t>(f);
    if (!main_faces[i]) {
      auto d = face(f, MAIN_FACE_SIZE);
      main_faces[i] = pango_font_map_load_font(pango_context_get_font_map(pango), pango, d.get());
      if (!main_faces[i]) return nullptr;
    }
    cairo_scaled_font_t* sf = pango_cairo_font_get_scaled_font(PANGO_CAIRO_FONT(main_faces[i]));
    return sf ? cairo_scaled_font_get_font_face(sf) : nullptr;
  }

  // Draws text that needs no shaping with its baseline starting at the origin of the current
  // (y-up) user space: the same glyphs and advances the shaper gives it, without the shaper.
  bool show_simple(const std::string& clean, Font f, double size, Color color) {
    cairo_font_face_t* ff = main_face(f);
    if (!ff) return false;
    cairo_save(cr);
    cairo_scale(cr, 1, -1);
    cairo_set_source_rgb(cr, color.r, color.g, color.b);
    cairo_set_font_face(cr, ff);
    // The shaper's own font matrix, scaled to the size: it carries the slant that fontconfig asks
    // for where the upright face stands in for the slanted style.
    cairo_matrix_t m;
    cairo_scaled_font_get_font_matrix(
        pango_cairo_font_get_scaled_font(PANGO_CAIRO_FONT(main_faces[static_cast<size_t>(f)])), &m);
    cairo_matrix_scale(&m, size / MAIN_FACE_SIZE, size / MAIN_FACE_SIZE);
    cairo_set_font_matrix(cr, &m);
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
    cairo_set_font_options(cr, options);
    cairo_font_options_destroy(options);
    cairo_glyph_t* glyphs = nullptr;
    int n = 0, nc = 0;
    cairo_text_cluster_t* clusters = nullptr;
    cairo_text_cluster_flags_t flags{};
    cairo_status_t st =
        cairo_scaled_font_text_to_glyphs(cairo_get_scaled_font(cr), 0, 0, clean.data(), static_cast<int>(clean.size()),
                                         &glyphs, &n, &clusters, &nc, &flags);
    if (st == CAIRO_STATUS_SUCCESS)
      cairo_show_text_glyphs(cr, clean.data(), static_cast<int>(clean.size()), glyphs, n, clusters, nc, flags);
    cairo_glyph_free(glyphs);
    cairo_text_cluster_free(clusters);
    cairo_restore(cr);
    return st == CAIRO_STATUS_SUCCESS;
  }

  void check_page(void* p) const {
    if (reinterpret_cast<std::intptr_t>(p) != page || !cr)
      throw Error("PDF", "The PDF could not be written (a page was drawn on after the next one began).");
  }

  void check(const char* what) const {
    cairo_status_t st = cr ? cairo_status(cr) : surface ? cairo_surface_status(surface) : CAIRO_STATUS_SUCCESS;
    if (st != CAIRO_STATUS_SUCCESS)
      throw Error("PDF",
                  std::string("The PDF could not be written (") + what + ": " + cairo_status_to_string(st) + ").");
  }

  // Draws a line of shaped text with the start of its baseline at the origin of the current
  // user space, which is y-up like the PDF page. Each run sits where the bidirectional order
  // puts it, but the runs are written in the order they were typed: readers that take text in
  // content order (MuPDF) then give back what was typed, even where digits or Latin words sit
  // inside right-to-left text.
  void show_line(PangoLayoutLine* line, Color color, double opacity) {
    cairo_save(cr);
    cairo_scale(cr, 1, -1);
    if (opacity < 1)
      cairo_set_source_rgba(cr, color.r, color.g, color.b, opacity);
    else
      cairo_set_source_rgb(cr, color.r, color.g, color.b);
    struct Placed {
      PangoGlyphItem* run;
      double x;
    };
    std::vector<Placed> runs;
    double x = 0;
    for (GSList* it = line->runs; it; it = it->next) {
      auto* run = static_cast<PangoGlyphItem*>(it->data);
      runs.push_back(Placed{run, x});
      x += pango_glyph_string_get_width(run->glyphs) / static_cast<double>(PANGO_SCALE);
    }
    std::stable_sort(runs.begin(), runs.end(),
                     [](const Placed& a, const Placed& b) { return a.run->item->offset < b.run->item->offset; });
    const char* text = pango_layout_get_text(line->layout);
    for (const auto& r : runs) {
      cairo_move_to(cr, r.x, 0);
      pango_cairo_show_glyph_item(cr, text, r.run);
    }
    cairo_restore(cr);
  }
};

}  // namespace kelvane::documents::layout
