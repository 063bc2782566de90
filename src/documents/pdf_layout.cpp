/*
 * Draws text, shapes, images and QR codes onto the pages of a PDF that cairo writes into a string
 * in memory. add_page has to come first: it creates the surface and its context on the first call,
 * and sets the axes so that the drawing calls measure up from the lower-left corner. Those calls
 * share that one context and leave its axes as they found them. bytes finishes the document, after
 * which add_page throws, and save hands the same bytes to a file.
 */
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
#include "documents/text_shaping.h"
#include "platform/thread_slot.h"

namespace kelvane::documents::layout {

namespace fs = std::filesystem;

namespace {

// libpng reads every PNG flavour to 8-bit RGBA. Large images are reduced first (area
// average): a logo is never drawn more than a few centimetres wide.
cairo_surface_t* load_png(const fs::path& file) {
  // Read through the stream, which opens a UTF-16 name on Windows; libpng's own fopen would not.
  std::ifstream in(file, std::ios::binary);
  // libpng reads from this buffer in both calls below, so it has to outlive the second one. A file
  // that cannot be opened leaves it empty, which ends in a null return.
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  if (bytes.empty() || !png_image_begin_read_from_memory(&png, bytes.data(), bytes.size())) return nullptr;
  // Set after the header is read, because that step fills in the file's own format, and before the
  // buffer is sized, because PNG_IMAGE_SIZE depends on it.
  png.format = PNG_FORMAT_RGBA;
  std::vector<unsigned char> rgba(PNG_IMAGE_SIZE(png));
  if (!png_image_finish_read(&png, nullptr, rgba.data(), 0, nullptr)) {
    png_image_free(&png);
    return nullptr;
  }
  unsigned w = png.width, h = png.height;
  const unsigned limit = 600;
  // Both divisions round up. A 1500 by 900 image gets step 3 and comes out as 500 by 300; one with
  // no side over 600 gets step 1 and keeps its size.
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
      // Blocks at the right and lower edges can be cut short, so n counts the pixels really added.
      // At 601 pixels wide the step is 2, and the last of the 301 columns averages a single source
      // column.
      for (unsigned yy = y * step; yy < std::min(h, (y + 1) * step); ++yy)
        for (unsigned xx = x * step; xx < std::min(w, (x + 1) * step); ++xx) {
          const unsigned char* p = &rgba[(static_cast<size_t>(yy) * w + xx) * 4];
          for (int k = 0; k < 4; ++k) sum[k] += p[k];
          ++n;
        }
      unsigned a = sum[3] / n;
      // ARGB32 holds colour already multiplied by alpha, in a native-endian word: an average red
      // of 200 at alpha 128 is stored as 200 * 128 / 255 = 100.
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
  // Starts past the two-byte start marker, which draw_image has already matched. The loop bound
  // keeps every read, up to i + 8, inside the data.
  size_t i = 2;
  while (i + 9 < bytes.size()) {
    if (static_cast<unsigned char>(bytes[i]) != 0xFF) return false;
    auto marker = static_cast<unsigned char>(bytes[i + 1]);
    // A marker may be preceded by extra 0xFF fill bytes; step over them one at a time.
    if (marker == 0xFF) {
      ++i;
      continue;
    }
    size_t len =
        (static_cast<size_t>(static_cast<unsigned char>(bytes[i + 2])) << 8) | static_cast<unsigned char>(bytes[i + 3]);
    // The frame headers are 0xC0 to 0xCF without 0xC4, 0xC8 and 0xCC, which mark other segments.
    // After the marker come two length bytes and one of sample precision, then the height and the
    // width, high byte first.
    if ((marker >= 0xC0 && marker <= 0xC3) || (marker >= 0xC5 && marker <= 0xC7) ||
        (marker >= 0xC9 && marker <= 0xCB) || (marker >= 0xCD && marker <= 0xCF)) {
      height = (static_cast<unsigned char>(bytes[i + 5]) << 8) | static_cast<unsigned char>(bytes[i + 6]);
      width = (static_cast<unsigned char>(bytes[i + 7]) << 8) | static_cast<unsigned char>(bytes[i + 8]);
      return width > 0 && height > 0;
    }
    // The length counts its own two bytes but not the marker: a segment at 2 with length 16 puts
    // the next marker at 20.
    i += 2 + len;
  }
  return false;
}

// Returns a surface whose pixels are never filled in: it carries the size and the JPEG bytes,
// which cairo embeds. The bytes live on the heap because the surface owns them once attached and
// deletes them through the callback. The product is taken in long long since two 16-bit sides can
// overflow an int.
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

// The closure is the output string inside Impl, whose address cairo keeps from the first add_page
// on, so that string must stay in place until the surface is finished.
cairo_status_t append_bytes(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

}  // namespace

Color Color::hex(std::string_view rgb) {
  if (!rgb.empty() && rgb[0] == '#') rgb.remove_prefix(1);
  unsigned v = 0;
  // Setting bit 0x20 turns a capital into its small letter, so F and f both give 15. "#ff8000"
  // adds up to 0xFF8000, that is red 1, green 128/255 and blue 0; an empty string gives black.
  for (char c : rgb)
    v = v * 16 + static_cast<unsigned>(std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : (c | 0x20) - 'a' + 10);
  return {((v >> 16) & 0xFF) / 255.0, ((v >> 8) & 0xFF) / 255.0, (v & 0xFF) / 255.0};
}

Paragraph para(const Style& style, std::string text) { return Paragraph{style, {Run{std::move(text)}}}; }

// Cuts between code points, so a base letter and its combining mark can be parted. An n beyond the
// end returns the whole text.
std::string utf8_prefix(std::string_view utf8, size_t n) {
  size_t i = 0;
  for (size_t k = 0; k < n && i < utf8.size(); ++k) next_code_point(utf8, i);
  return std::string(utf8.substr(0, i));
}

PdfWriter::PdfWriter() : impl_(std::make_unique<Impl>()) {}

PdfWriter::~PdfWriter() = default;

double PdfWriter::text_width(std::string_view utf8, Font font, double size) { return impl_->width(utf8, font, size); }

// Shapes the text and collects the glyphs Pango flags as unknown. The result follows the order of
// the runs on the line, which is visual order, and a character missing twice is listed twice.
std::u32string PdfWriter::missing_glyphs(std::string_view utf8, Font font) {
  std::string clean = clean_text(utf8, false);
  auto l = impl_->layout(clean, font, 10);
  std::u32string out;
  for (GSList* it = pango_layout_get_line_readonly(l.get(), 0)->runs; it; it = it->next) {
    auto* run = static_cast<PangoGlyphItem*>(it->data);
    for (int g = 0; g < run->glyphs->num_glyphs; ++g)
      if (run->glyphs->glyphs[g].glyph & PANGO_GLYPH_UNKNOWN_FLAG) {
        // The item offset and the cluster are both byte positions, so an item at byte 6 with
        // cluster 3 is decoded from byte 9. This holds only because the layout was made from the
        // same cleaned string.
        size_t i = static_cast<size_t>(run->item->offset + run->glyphs->log_clusters[g]);
        out.push_back(next_code_point(clean, i));
      }
  }
  return out;
}

// A surface without a context means that bytes has finished the document. The returned handle is
// the page counter cast to a pointer, not an address, and must not be dereferenced.
void* PdfWriter::add_page(double width, double height) {
  auto& m = *impl_;
  if (m.surface && !m.cr) throw Error("PDF", "The PDF could not be written (a page was added after it was finished).");
  if (!m.surface) {
    m.surface = cairo_pdf_surface_create_for_stream(append_bytes, &m.out, width, height);
    cairo_pdf_surface_set_metadata(m.surface, CAIRO_PDF_METADATA_CREATOR, "Kelvane");
    m.cr = cairo_create(m.surface);
  } else {
    // This order matters: show_page closes the page under its old size, and cairo accepts a new
    // size only before anything is drawn on the next one.
    cairo_show_page(m.cr);
    cairo_pdf_surface_set_size(m.surface, width, height);
  }
  m.check("page");
  // Callers place things in PDF space: origin at the lower-left corner, y up.
  cairo_identity_matrix(m.cr);
  // On a page 841.89 high, y = 800 is negated and then shifted to 41.89 below the top edge.
  cairo_translate(m.cr, 0, height);
  cairo_scale(m.cr, 1, -1);
  m.page_height = height;
  ++m.page;
  return reinterpret_cast<void*>(static_cast<std::intptr_t>(m.page));
}

void PdfWriter::draw_text(void* page, double x, double y, std::string_view utf8, Font font, double size, Color color,
                          double angle, double opacity) {
  impl_->check_page(page);
  // The line shown below belongs to this layout, so l has to stay alive until it is drawn.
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

void PdfWriter::stroke_path(void* page, const std::vector<Point>& points, double line_width, Color color, bool closed) {
  impl_->check_page(page);
  // A single point has no line to draw, so nothing is added to the page.
  if (points.size() < 2) return;
  cairo_t* cr = impl_->cr;
  cairo_save(cr);
  cairo_set_source_rgb(cr, color.r, color.g, color.b);
  cairo_set_line_width(cr, line_width);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  cairo_move_to(cr, points[0].x, points[0].y);
  for (size_t i = 1; i < points.size(); ++i) cairo_line_to(cr, points[i].x, points[i].y);
  if (closed) cairo_close_path(cr);
  cairo_stroke(cr);
  cairo_restore(cr);
  impl_->check("line");
}

void PdfWriter::fill_circle(void* page, double x, double y, double radius, Color color) {
  impl_->check_page(page);
  cairo_t* cr = impl_->cr;
  cairo_set_source_rgb(cr, color.r, color.g, color.b);
  // Without a new sub-path, cairo_arc would join any current point to the start of the circle with
  // a straight line.
  cairo_new_sub_path(cr);
  cairo_arc(cr, x, y, radius, 0, 2 * std::numbers::pi);
  cairo_fill(cr);
  impl_->check("circle");
}

// Decoded images are kept by path, so a file used again is not read again, even if it has changed
// on disk. Failures are not kept and are tried afresh. The type is told from the first bytes, not
// from the extension, and a file under 8 bytes is refused.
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
  // The tighter side decides, and small images are enlarged too. A 500 by 300 image in a 100 by
  // 100 box gets 0.2, becomes 100 by 60 and has 20 points free above and below.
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
  auto& made = platform::per_thread<std::map<std::string, QrModules>>();
  if (auto it = made.find(content); it != made.end()) return it->second;
  QRcode* qr = QRcode_encodeString8bit(content.c_str(), 0, QR_ECLEVEL_M);
  if (!qr) throw Error("PDF", "The QR code could not be made: " + std::string(std::strerror(errno)));
  QrModules m;
  m.width = qr->width;
  auto cells = static_cast<size_t>(qr->width) * static_cast<size_t>(qr->width);
  m.dark.resize(cells);
  // Only the lowest bit of each byte says whether the module is dark; the others are the encoder's
  // own flags.
  for (size_t i = 0; i < cells; ++i) m.dark[i] = (qr->data[i] & 1) != 0;
  QRcode_free(qr);
  // Clearing ends the life of every reference handed out before on this thread, so a caller must
  // be done with one code before asking for another.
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
  // The light margin is part of the size: 21 modules make a side of 29, so a size of 87 gives 3
  // points a module.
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
      // The range tests come first so that the margin never reaches the index into dark.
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

// A document without pages gets one blank A4 page. Finishing pushes the last of the output through
// append_bytes, so m.out is complete only after it. A second call finds no context to destroy and
// returns the same bytes.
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

}  // namespace kelvane::documents::layout
