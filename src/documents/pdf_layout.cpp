#include "documents/pdf_layout.h"

#include <cairo-pdf.h>
#include <cairo.h>
#include <pango/pangocairo.h>
#include <pango/pangofc-fontmap.h>
#include <png.h>
#include <qrencode.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <numbers>
#include <random>
#include <unordered_map>

#include "core/error.h"
#include "core/files.h"
#include "documents/document_faces.h"

namespace kelvane::documents::layout {

namespace fs = std::filesystem;

// ---- text -----------------------------------------------------------------

namespace {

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
  thread_local Map mine;
  return mine.map ? mine.map : pango_cairo_font_map_get_default();
}

// libpng reads every PNG flavour to 8-bit RGBA. Large images are reduced first (area
// average): a logo is never drawn more than a few centimetres wide.
cairo_surface_t* load_png(const fs::path& file) {
  // Read through the stream, which opens a UTF-16 name on Windows; libpng's own fopen would not.
  std::ifstream in(file, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  if (bytes.empty() || !png_image_begin_read_from_memory(&png, bytes.data(), bytes.size())) return nullptr;
  png.format = PNG_FORMAT_RGBA;
  std::vector<unsigned char> rgba(PNG_IMAGE_SIZE(png));
  if (!png_image_finish_read(&png, nullptr, rgba.data(), 0, nullptr)) {
    png_image_free(&png);
    return nullptr;
  }
  unsigned w = png.width, h = png.height;
  const unsigned limit = 600;
  unsigned step = std::max(1u, (std::max(w, h) + limit - 1) / limit);
  unsigned ow = (w + step - 1) / step, oh = (h + step - 1) / step;
  cairo_surface_t* img = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(ow), static_cast<int>(oh));
  if (cairo_surface_status(img) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(img);
    return nullptr;
  }
  cairo_surface_flush(img);
  unsigned char* data = cairo_image_surface_get_data(img);
  auto stride = static_cast<size_t>(cairo_image_surface_get_stride(img));
  for (unsigned y = 0; y < oh; ++y)
    for (unsigned x = 0; x < ow; ++x) {
      unsigned sum[4] = {0, 0, 0, 0}, n = 0;
      for (unsigned yy = y * step; yy < std::min(h, (y + 1) * step); ++yy)
        for (unsigned xx = x * step; xx < std::min(w, (x + 1) * step); ++xx) {
          const unsigned char* p = &rgba[(static_cast<size_t>(yy) * w + xx) * 4];
          for (int k = 0; k < 4; ++k) sum[k] += p[k];
          ++n;
        }
      unsigned a = sum[3] / n;
      auto premultiplied = [&](int k) { return (sum[k] / n) * a / 255; };
      uint32_t pixel = (a << 24) | (premultiplied(0) << 16) | (premultiplied(1) << 8) | premultiplied(2);
      std::memcpy(data + y * stride + x * 4, &pixel, 4);
    }
  cairo_surface_mark_dirty(img);
  return img;
}

// The size of a baseline or progressive JPEG from its frame header; the file itself goes into
// the PDF as it is.
bool jpeg_size(const std::string& bytes, int& width, int& height) {
  size_t i = 2;
  while (i + 9 < bytes.size()) {
    if (static_cast<unsigned char>(bytes[i]) != 0xFF) return false;
    auto marker = static_cast<unsigned char>(bytes[i + 1]);
    if (marker == 0xFF) {
      ++i;
      continue;
    }
    size_t len =
        (static_cast<size_t>(static_cast<unsigned char>(bytes[i + 2])) << 8) | static_cast<unsigned char>(bytes[i + 3]);
    if ((marker >= 0xC0 && marker <= 0xC3) || (marker >= 0xC5 && marker <= 0xC7) ||
        (marker >= 0xC9 && marker <= 0xCB) || (marker >= 0xCD && marker <= 0xCF)) {
      height = (static_cast<unsigned char>(bytes[i + 5]) << 8) | static_cast<unsigned char>(bytes[i + 6]);
      width = (static_cast<unsigned char>(bytes[i + 7]) << 8) | static_cast<unsigned char>(bytes[i + 8]);
      return width > 0 && height > 0;
    }
    i += 2 + len;
  }
  return false;
}

cairo_surface_t* load_jpeg(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  auto* bytes = new std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  int w = 0, h = 0;
  if (!jpeg_size(*bytes, w, h) || static_cast<long long>(w) * h > 100'000'000) {
    delete bytes;
    return nullptr;
  }
  cairo_surface_t* img = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
  if (cairo_surface_status(img) != CAIRO_STATUS_SUCCESS ||
      cairo_surface_set_mime_data(
          img, CAIRO_MIME_TYPE_JPEG, reinterpret_cast<const unsigned char*>(bytes->data()), bytes->size(),
          [](void* p) { delete static_cast<std::string*>(p); }, bytes) != CAIRO_STATUS_SUCCESS) {
    delete bytes;  // cairo takes the bytes only when attaching them succeeds
    cairo_surface_destroy(img);
    return nullptr;
  }
  return img;
}

cairo_status_t append_bytes(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

}  // namespace

Color Color::hex(std::string_view rgb) {
  if (!rgb.empty() && rgb[0] == '#') rgb.remove_prefix(1);
  unsigned v = 0;
  for (char c : rgb)
    v = v * 16 + static_cast<unsigned>(std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : (c | 0x20) - 'a' + 10);
  return {((v >> 16) & 0xFF) / 255.0, ((v >> 8) & 0xFF) / 255.0, (v & 0xFF) / 255.0};
}

Paragraph para(const Style& style, std::string text) { return Paragraph{style, {Run{std::move(text)}}}; }

std::string utf8_prefix(std::string_view utf8, size_t n) {
  size_t i = 0;
  for (size_t k = 0; k < n && i < utf8.size(); ++k) next_code_point(utf8, i);
  return std::string(utf8.substr(0, i));
}

// ---- the writer -----------------------------------------------------------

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
    thread_local std::array<std::unordered_map<char32_t, double>, 3> measured;
    return measured;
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

PdfWriter::PdfWriter() : impl_(std::make_unique<Impl>()) {}

PdfWriter::~PdfWriter() = default;

double PdfWriter::text_width(std::string_view utf8, Font font, double size) { return impl_->width(utf8, font, size); }

std::u32string PdfWriter::missing_glyphs(std::string_view utf8, Font font) {
  std::string clean = clean_text(utf8, false);
  auto l = impl_->layout(clean, font, 10);
  std::u32string out;
  for (GSList* it = pango_layout_get_line_readonly(l.get(), 0)->runs; it; it = it->next) {
    auto* run = static_cast<PangoGlyphItem*>(it->data);
    for (int g = 0; g < run->glyphs->num_glyphs; ++g)
      if (run->glyphs->glyphs[g].glyph & PANGO_GLYPH_UNKNOWN_FLAG) {
        size_t i = static_cast<size_t>(run->item->offset + run->glyphs->log_clusters[g]);
        out.push_back(next_code_point(clean, i));
      }
  }
  return out;
}

void* PdfWriter::add_page(double width, double height) {
  auto& m = *impl_;
  if (m.surface && !m.cr) throw Error("PDF", "The PDF could not be written (a page was added after it was finished).");
  if (!m.surface) {
    m.surface = cairo_pdf_surface_create_for_stream(append_bytes, &m.out, width, height);
    cairo_pdf_surface_set_metadata(m.surface, CAIRO_PDF_METADATA_CREATOR, "Kelvane");
    m.cr = cairo_create(m.surface);
  } else {
    cairo_show_page(m.cr);
    cairo_pdf_surface_set_size(m.surface, width, height);
  }
  m.check("page");
  // Callers place things in PDF space: origin at the lower-left corner, y up.
  cairo_identity_matrix(m.cr);
  cairo_translate(m.cr, 0, height);
  cairo_scale(m.cr, 1, -1);
  m.page_height = height;
  ++m.page;
  return reinterpret_cast<void*>(static_cast<std::intptr_t>(m.page));
}

void PdfWriter::draw_text(void* page, double x, double y, std::string_view utf8, Font font, double size, Color color,
                          double angle, double opacity) {
  impl_->check_page(page);
  auto l = impl_->layout(clean_text(utf8, false), font, size);
  cairo_t* cr = impl_->cr;
  cairo_save(cr);
  cairo_translate(cr, x, y);
  if (angle != 0) cairo_rotate(cr, angle * std::numbers::pi / 180.0);
  impl_->show_line(pango_layout_get_line_readonly(l.get(), 0), color, opacity);
  cairo_restore(cr);
  impl_->check("text");
}

void PdfWriter::fill_rect(void* page, double x, double y, double w, double h, Color color) {
  impl_->check_page(page);
  cairo_t* cr = impl_->cr;
  cairo_set_source_rgb(cr, color.r, color.g, color.b);
  cairo_rectangle(cr, x, y, w, h);
  cairo_fill(cr);
  impl_->check("rectangle");
}

bool PdfWriter::draw_image(void* page, const fs::path& file, double x, double y, double box_w, double box_h) {
  impl_->check_page(page);
  cairo_surface_t* img = nullptr;
  if (auto it = impl_->images.find(file.string()); it != impl_->images.end()) {
    img = it->second;
  } else {
    std::ifstream in(file, std::ios::binary);
    char magic[8] = {};
    if (!in.read(magic, sizeof magic)) return false;
    in.close();
    if (std::memcmp(magic, "\x89PNG\r\n\x1a\n", 8) == 0)
      img = load_png(file);
    else if (static_cast<unsigned char>(magic[0]) == 0xFF && static_cast<unsigned char>(magic[1]) == 0xD8)
      img = load_jpeg(file);
    if (!img) return false;
    impl_->images[file.string()] = img;
  }
  double iw = cairo_image_surface_get_width(img), ih = cairo_image_surface_get_height(img);
  if (iw <= 0 || ih <= 0) return false;
  double scale = std::min(box_w / iw, box_h / ih);
  double w = iw * scale, h = ih * scale;
  cairo_t* cr = impl_->cr;
  cairo_save(cr);
  // Image rows run top-down.
  cairo_translate(cr, x + (box_w - w) / 2, y + (box_h - h) / 2 + h);
  cairo_scale(cr, scale, -scale);
  cairo_set_source_surface(cr, img, 0, 0);
  cairo_paint(cr);
  cairo_restore(cr);
  impl_->check("image");
  return true;
}

namespace {

struct QrModules {
  int width = 0;
  std::vector<bool> dark;  // row by row
};

// Choosing the mask pattern is most of the encoder's work, and a centre's documents carry the
// same few codes (the portal's address) over and over: a thread keeps the codes it made last.
const QrModules& qr_modules(const std::string& content) {
  thread_local std::map<std::string, QrModules> made;
  if (auto it = made.find(content); it != made.end()) return it->second;
  QRcode* qr = QRcode_encodeString8bit(content.c_str(), 0, QR_ECLEVEL_M);
  if (!qr) throw Error("PDF", "The QR code could not be made: " + std::string(std::strerror(errno)));
  QrModules m;
  m.width = qr->width;
  auto cells = static_cast<size_t>(qr->width) * static_cast<size_t>(qr->width);
  m.dark.resize(cells);
  for (size_t i = 0; i < cells; ++i) m.dark[i] = (qr->data[i] & 1) != 0;
  QRcode_free(qr);
  if (made.size() >= 64) made.clear();
  return made.emplace(content, std::move(m)).first->second;
}

}  // namespace

// The code goes in as a small image of one pixel a module, drawn without smoothing: a few
// hundred bytes, where a rectangle a module would be thousands of path operators.
void PdfWriter::draw_qr(void* page, const std::string& content, double x, double y, double size) {
  impl_->check_page(page);
  const QrModules& qr = qr_modules(content);
  const int quiet = 4;
  const int n = qr.width, side = n + 2 * quiet;
  cairo_surface_t* img = cairo_image_surface_create(CAIRO_FORMAT_RGB24, side, side);
  if (cairo_surface_status(img) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(img);
    throw Error("PDF", "The QR code could not be made (out of memory).");
  }
  cairo_surface_flush(img);
  unsigned char* data = cairo_image_surface_get_data(img);
  auto stride = static_cast<size_t>(cairo_image_surface_get_stride(img));
  for (int r = 0; r < side; ++r)
    for (int c = 0; c < side; ++c) {
      bool dark = r >= quiet && c >= quiet && r < quiet + n && c < quiet + n &&
                  qr.dark[static_cast<size_t>(r - quiet) * static_cast<size_t>(n) + static_cast<size_t>(c - quiet)];
      uint32_t pixel = dark ? 0xFF000000u : 0xFFFFFFFFu;
      std::memcpy(data + static_cast<size_t>(r) * stride + static_cast<size_t>(c) * 4, &pixel, 4);
    }
  cairo_surface_mark_dirty(img);
  cairo_t* cr = impl_->cr;
  cairo_save(cr);
  cairo_translate(cr, x, y + size);
  cairo_scale(cr, size / side, -size / side);
  cairo_set_source_surface(cr, img, 0, 0);
  cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_NEAREST);
  cairo_rectangle(cr, 0, 0, side, side);
  cairo_fill(cr);
  cairo_restore(cr);
  cairo_surface_destroy(img);
  impl_->check("QR code");
}

std::string PdfWriter::bytes() {
  auto& m = *impl_;
  if (!m.surface) add_page(A4_WIDTH, A4_HEIGHT);
  if (m.cr) {
    cairo_destroy(m.cr);
    m.cr = nullptr;
  }
  cairo_surface_finish(m.surface);
  m.check("document");
  return m.out;
}

void PdfWriter::save(const fs::path& path) { write_file_atomically(path, bytes()); }

// ---- flowing layout -------------------------------------------------------

namespace {

// A paragraph shaped for one width: Pango breaks it into lines (at blanks, or between letters
// of a word wider than the whole width) and orders each line's runs by the bidirectional
// algorithm.
struct Shaped {
  LayoutPtr layout;
  struct LineBox {
    PangoLayoutLine* line;
    double width;
    double size;  // the largest text size on the line
  };
  // Latin text of one face that fits on one line (most table cells) skips the shaper.
  std::optional<std::string> simple;
  Font simple_font = Font::Regular;
  std::vector<LineBox> lines;
  double height(const Style& s) const {
    return s.space_before + static_cast<double>(lines.size()) * s.leading + s.space_after;
  }
};

class Layout {
 public:
  Layout(PdfWriter& w, PdfWriter::Impl& m, const PageSpec& spec) : w_(w), m_(m), spec_(spec) {}

  Shaped shape(const Paragraph& p, double max_width) {
    std::string text;
    struct Span {
      size_t from, to;
      Font font;
      double size;
    };
    std::vector<Span> spans;
    for (const auto& run : p.runs) {
      size_t from = text.size();
      text += clean_text(run.text, true);
      spans.push_back(Span{from, text.size(), run.font.value_or(p.style.font), run.size.value_or(p.style.size)});
    }
    Shaped s;
    if (spans.size() == 1 && spans[0].font == p.style.font && spans[0].size == p.style.size &&
        text.find('\n') == std::string::npos) {
      double w = m_.simple_width(text, p.style.font, p.style.size);
      if (w >= 0 && (!p.wrap || w <= max_width + 0.01) && m_.main_face(p.style.font)) {
        s.lines.push_back(Shaped::LineBox{nullptr, w, p.style.size});
        s.simple_font = p.style.font;
        s.simple = std::move(text);
        return s;
      }
    }
    s.layout.reset(pango_layout_new(m_.pango));
    PangoLayout* l = s.layout.get();
    auto base = m_.face(p.style.font, p.style.size);
    pango_layout_set_font_description(l, base.get());
    bool one_face = std::all_of(spans.begin(), spans.end(), [&](const Span& sp) {
      return sp.from == sp.to || (sp.font == p.style.font && sp.size == p.style.size);
    });
    if (one_face) {
      pango_layout_set_attributes(l, m_.features);
    } else {
      PangoAttrList* attrs = pango_attr_list_copy(m_.features);
      for (const auto& sp : spans) {
        if (sp.from == sp.to || (sp.font == p.style.font && sp.size == p.style.size)) continue;
        auto d = m_.face(sp.font, sp.size);
        PangoAttribute* a = pango_attr_font_desc_new(d.get());
        a->start_index = static_cast<guint>(sp.from);
        a->end_index = static_cast<guint>(sp.to);
        pango_attr_list_insert(attrs, a);
      }
      pango_layout_set_attributes(l, attrs);
      pango_attr_list_unref(attrs);
    }
    if (p.wrap) {
      pango_layout_set_width(l, static_cast<int>(std::max(1.0, max_width + 0.01) * PANGO_SCALE));
      pango_layout_set_wrap(l, PANGO_WRAP_WORD_CHAR);
    }
    pango_layout_set_text(l, text.data(), static_cast<int>(text.size()));
    for (GSList* it = pango_layout_get_lines_readonly(l); it; it = it->next) {
      auto* line = static_cast<PangoLayoutLine*>(it->data);
      double size = p.style.size;
      auto from = static_cast<size_t>(line->start_index), to = from + static_cast<size_t>(line->length);
      for (const auto& sp : spans)
        if (sp.from < to && sp.to > from) size = std::max(size, sp.size);
      s.lines.push_back(Shaped::LineBox{line, visible_width(line, text), size});
    }
    return s;
  }

  // Draws the lines with the top of the first line box at `top`.
  void draw_lines(const Paragraph& p, const Shaped& s, size_t from, size_t to, double left, double width, double top) {
    for (size_t i = from; i < to; ++i) {
      const auto& line = s.lines[i];
      if (s.simple ? s.simple->empty() : line.line->length == 0) continue;
      double x = left;
      if (p.style.align == Align::Center) x = left + (width - line.width) / 2;
      if (p.style.align == Align::Right) x = left + width - line.width;
      // The baseline sits so that capitals are centred in the line box.
      double baseline =
          top - static_cast<double>(i - from) * p.style.leading - (p.style.leading + 0.72 * line.size) / 2;
      cairo_save(m_.cr);
      cairo_translate(m_.cr, x, baseline);
      if (s.simple)
        m_.show_simple(*s.simple, s.simple_font, line.size, p.style.color);
      else
        m_.show_line(line.line, p.style.color, 1);
      cairo_restore(m_.cr);
    }
  }

  void flow(const std::vector<Block>& blocks) {
    for (const auto& b : blocks) {
      if (const auto* p = std::get_if<Paragraph>(&b)) flow_paragraph(*p);
      if (const auto* g = std::get_if<Gap>(&b)) gap(g->height);
      if (const auto* t = std::get_if<Table>(&b)) flow_table(*t);
    }
    if (!page_) new_page();
  }

 private:
  // A wrapped line's width without the blanks it ends with, so that centred and right-aligned
  // lines line up by their last letter.
  static double visible_width(PangoLayoutLine* line, const std::string& text) {
    double w = PdfWriter::Impl::line_width(line);
    auto from = static_cast<size_t>(line->start_index), to = from + static_cast<size_t>(line->length);
    size_t end = to;
    while (end > from && text[end - 1] == ' ') --end;
    if (end < to && end > from) {
      int x_pos = 0;
      // The blanks' share of the line, measured in the line itself.
      pango_layout_line_index_to_x(line, static_cast<int>(end), FALSE, &x_pos);
      int x_end = 0;
      pango_layout_line_index_to_x(line, static_cast<int>(to), FALSE, &x_end);
      double trailing = std::abs(x_end - x_pos) / static_cast<double>(PANGO_SCALE);
      if (pango_layout_line_get_resolved_direction(line) == PANGO_DIRECTION_LTR) w -= trailing;
    }
    return w;
  }

  double frame_left() const { return spec_.left; }
  double frame_width() const { return spec_.width - spec_.left - spec_.right; }
  double frame_bottom() const { return spec_.bottom; }

  void new_page() {
    page_ = w_.add_page(spec_.width, spec_.height);
    y_ = spec_.height - spec_.top;
    at_top_ = true;
  }
  void ensure_page() {
    if (!page_) new_page();
  }

  void gap(double h) {
    ensure_page();
    if (y_ - h < frame_bottom()) {
      new_page();
      return;
    }
    y_ -= h;
  }

  static bool empty_paragraph(const Paragraph& p) { return p.runs.size() == 1 && p.runs[0].text.empty(); }

  void flow_paragraph(const Paragraph& p) {
    ensure_page();
    if (empty_paragraph(p)) return;
    Shaped s = shape(p, frame_width());
    if (!at_top_) y_ -= p.style.space_before;
    size_t i = 0;
    while (i < s.lines.size()) {
      size_t fit = static_cast<size_t>(std::max(0.0, std::floor((y_ - frame_bottom() + 0.01) / p.style.leading)));
      if (fit == 0 && !at_top_) {
        new_page();
        continue;
      }
      fit = std::max<size_t>(fit, 1);  // a line taller than a whole page is drawn anyway
      size_t to = std::min(s.lines.size(), i + fit);
      draw_lines(p, s, i, to, frame_left(), frame_width(), y_);
      y_ -= static_cast<double>(to - i) * p.style.leading;
      at_top_ = false;
      i = to;
    }
    y_ -= p.style.space_after;
  }

  static Paragraph with_align(Paragraph p, Align a) {
    p.style.align = a;
    return p;
  }

  // Table cells repeat their texts (dates, amounts, names of tests): a text shaped for a width
  // is kept for the next cell that shows it.
  std::shared_ptr<const Shaped> shape_cached(const Paragraph& p, double max_width) {
    if (p.runs.size() != 1 || p.runs[0].font || p.runs[0].size) return std::make_shared<Shaped>(shape(p, max_width));
    char head[64];
    std::snprintf(head, sizeof head, "%d %.3f %d %.3f|", static_cast<int>(p.style.font), p.style.size, p.wrap ? 1 : 0,
                  max_width);
    std::string key = head + p.runs[0].text;
    if (auto it = shaped_.find(key); it != shaped_.end()) return it->second;
    if (shaped_.size() >= 4096) shaped_.clear();
    auto s = std::make_shared<const Shaped>(shape(p, max_width));
    shaped_.emplace(std::move(key), s);
    return s;
  }

  // One row's cells, shaped once for measuring and drawing.
  struct ShapedCell {
    std::vector<Paragraph> paragraphs;
    std::vector<std::shared_ptr<const Shaped>> shaped;
    double content = 0;
  };
  struct ShapedRow {
    std::vector<ShapedCell> cells;
    double height = 0;  // unscaled
  };

  ShapedRow shape_row(const Table& t, const std::vector<Cell>& row) {
    ShapedRow out;
    for (size_t c = 0; c < row.size() && c < t.widths.size(); ++c) {
      const Cell& cell = row[c];
      ShapedCell sc;
      double inner_w = t.widths[c] - 2 * cell.padding;
      for (const auto& item : cell.items) {
        if (const auto* p = std::get_if<Paragraph>(&item)) {
          sc.paragraphs.push_back(with_align(*p, cell.align));
          sc.shaped.push_back(shape_cached(sc.paragraphs.back(), inner_w));
          sc.content += sc.shaped.back()->height(p->style);
        }
        if (const auto* q = std::get_if<QrCode>(&item)) sc.content += q->size;
      }
      out.height = std::max(out.height, sc.content + 2 * cell.padding);
      out.cells.push_back(std::move(sc));
    }
    return out;
  }

  // Draws one row (unscaled sizes) with its top-left corner at (x, top) in page space.
  void draw_row(const Table& t, const std::vector<Cell>& row, const ShapedRow& shaped, double x, double top) {
    cairo_t* cr = m_.cr;
    const double h = shaped.height;
    cairo_save(cr);
    cairo_translate(cr, x, top);
    cairo_scale(cr, t.scale, t.scale);
    // Backgrounds first, a run of cells of one colour as one rectangle.
    double cx = 0;
    for (size_t c = 0; c < shaped.cells.size();) {
      size_t end = c + 1;
      double w = t.widths[c];
      auto same = [](const std::optional<Color>& a, const std::optional<Color>& b) {
        return a && b && a->r == b->r && a->g == b->g && a->b == b->b;
      };
      while (end < shaped.cells.size() && same(row[c].background, row[end].background)) w += t.widths[end++];
      if (row[c].background) w_.fill_rect(page_, cx, -h, w, h, *row[c].background);
      cx += w;
      c = end;
    }
    cx = 0;
    for (size_t c = 0; c < shaped.cells.size(); ++c) {
      const Cell& cell = row[c];
      const ShapedCell& sc = shaped.cells[c];
      double cw = t.widths[c];
      double inner_w = cw - 2 * cell.padding;
      double ytop = -cell.padding;
      if (cell.valign == VAlign::Middle) ytop = -(h - sc.content) / 2;
      size_t next = 0;
      for (const auto& item : cell.items) {
        if (std::holds_alternative<Paragraph>(item)) {
          const Paragraph& p = sc.paragraphs[next];
          const Shaped& s = *sc.shaped[next++];
          ytop -= p.style.space_before;
          draw_lines(p, s, 0, s.lines.size(), cx + cell.padding, inner_w, ytop);
          ytop -= static_cast<double>(s.lines.size()) * p.style.leading + p.style.space_after;
        }
        if (const auto* q = std::get_if<QrCode>(&item)) {
          double qx = cx + cell.padding;
          if (cell.align == Align::Center) qx = cx + (cw - q->size) / 2;
          if (cell.align == Align::Right) qx = cx + cw - cell.padding - q->size;
          w_.draw_qr(page_, q->content, qx, ytop - q->size, q->size);
          ytop -= q->size;
        }
      }
      cx += cw;
    }
    // Borders last, so that no background covers them; cells with the same line in one path.
    for (size_t c = 0; c < shaped.cells.size(); ++c) {
      const Cell& first = row[c];
      if (first.border <= 0 ||
          (c > 0 && row[c - 1].border == first.border && row[c - 1].border_color.r == first.border_color.r &&
           row[c - 1].border_color.g == first.border_color.g && row[c - 1].border_color.b == first.border_color.b))
        continue;
      double x0 = 0;
      for (size_t k = 0; k < c; ++k) x0 += t.widths[k];
      size_t end = c;
      while (end < shaped.cells.size() && row[end].border == first.border &&
             row[end].border_color.r == first.border_color.r && row[end].border_color.g == first.border_color.g &&
             row[end].border_color.b == first.border_color.b) {
        cairo_rectangle(cr, x0, -h, t.widths[end], h);
        x0 += t.widths[end++];
      }
      cairo_set_line_width(cr, first.border);
      cairo_set_source_rgb(cr, first.border_color.r, first.border_color.g, first.border_color.b);
      cairo_stroke(cr);
    }
    cairo_restore(cr);
  }

  void draw_box(const Table& t, double x, double top, double h_scaled, double w_scaled) {
    if (t.box <= 0) return;
    cairo_t* cr = m_.cr;
    cairo_set_line_width(cr, t.box * t.scale);
    cairo_set_source_rgb(cr, t.box_color.r, t.box_color.g, t.box_color.b);
    cairo_rectangle(cr, x, top - h_scaled, w_scaled, h_scaled);
    cairo_stroke(cr);
  }

  void flow_table(const Table& t) {
    ensure_page();
    double width = 0;
    for (double w : t.widths) width += w;
    double sw = width * t.scale;
    double x = frame_left() + (frame_width() - sw) / 2;
    size_t repeat = std::min(t.rows.size(), static_cast<size_t>(std::max(0, t.repeat_rows)));
    // The heading rows are shaped once and drawn again on every page; body rows one at a time.
    std::vector<ShapedRow> heads;
    double repeat_h = 0;
    for (size_t r = 0; r < repeat; ++r) {
      heads.push_back(shape_row(t, t.rows[r]));
      repeat_h += heads.back().height * t.scale;
    }
    std::optional<ShapedRow> next;
    if (t.rows.size() > repeat) next = shape_row(t, t.rows[repeat]);
    // The heading rows travel with the first body row.
    double first = repeat_h + (next ? next->height * t.scale : 0);
    if (y_ - first < frame_bottom() && !at_top_) new_page();
    double segment_top = y_;
    for (size_t r = 0; r < t.rows.size(); ++r) {
      ShapedRow body;
      const ShapedRow* row = nullptr;
      if (r < repeat) {
        row = &heads[r];
      } else {
        body = r == repeat && next ? std::move(*next) : shape_row(t, t.rows[r]);
        row = &body;
      }
      double h = row->height * t.scale;
      if (r >= repeat && y_ - h < frame_bottom() - 0.01 && y_ < segment_top) {
        draw_box(t, x, segment_top, segment_top - y_, sw);
        new_page();
        segment_top = y_;
        for (size_t k = 0; k < repeat; ++k) {
          draw_row(t, t.rows[k], heads[k], x, y_);
          y_ -= heads[k].height * t.scale;
        }
      }
      draw_row(t, t.rows[r], *row, x, y_);
      y_ -= h;
      at_top_ = false;
    }
    draw_box(t, x, segment_top, segment_top - y_, sw);
  }

  PdfWriter& w_;
  PdfWriter::Impl& m_;
  std::unordered_map<std::string, std::shared_ptr<const Shaped>> shaped_;
  PageSpec spec_;
  void* page_ = nullptr;
  double y_ = 0;
  bool at_top_ = true;
};

}  // namespace

void PdfWriter::flow(const PageSpec& spec, const std::vector<Block>& blocks) {
  Layout layout(*this, *impl_, spec);
  layout.flow(blocks);
  impl_->check("layout");
}

}  // namespace kelvane::documents::layout
