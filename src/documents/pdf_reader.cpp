#include "documents/pdf_reader.h"

extern "C" {
#include <mupdf/fitz.h>
}

#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "core/error.h"
#include "core/files.h"

namespace kelvane::documents {

namespace {

// The installed face that stands for a font a PDF names without embedding it ("Helvetica-Bold",
// "ABCDEF+Arial,Italic"): fontconfig's rules name the metric-compatible ones (Liberation Sans or
// Arial for Helvetica). Null when none is installed.
fz_font* installed_face(fz_context* ctx, const char* name, int bold, int italic, int) {
  std::string family = name;
  if (auto plus = family.find('+'); plus == 6) family.erase(0, plus + 1);
  std::string style = family.substr(std::min(family.find_first_of("-,"), family.size()));
  family.erase(std::min(family.find_first_of("-,"), family.size()));
  bold = bold || style.find("Bold") != std::string::npos;
  italic = italic || style.find("Italic") != std::string::npos || style.find("Oblique") != std::string::npos;
  FcPattern* wanted = FcPatternCreate();
  FcPatternAddString(wanted, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
  FcPatternAddInteger(wanted, FC_WEIGHT, bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
  FcPatternAddInteger(wanted, FC_SLANT, italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
  FcConfigSubstitute(nullptr, wanted, FcMatchPattern);
  FcDefaultSubstitute(wanted);
  FcResult result = FcResultNoMatch;
  FcPattern* found = FcFontMatch(nullptr, wanted, &result);
  FcPatternDestroy(wanted);
  FcChar8* file = nullptr;
  int index = 0;
  fz_font* font = nullptr;
  fz_var(font);
  if (found && FcPatternGetString(found, FC_FILE, 0, &file) == FcResultMatch) {
    FcPatternGetInteger(found, FC_INDEX, 0, &index);
    fz_try(ctx) { font = fz_new_font_from_file(ctx, name, reinterpret_cast<const char*>(file), index, 0); }
    fz_catch(ctx) { font = nullptr; }
  }
  if (found) FcPatternDestroy(found);
  return font;
}

// One MuPDF context per call: contexts are single-threaded and cheap next to opening a file.
struct Context {
  fz_context* ctx;
  Context() : ctx(fz_new_context(nullptr, nullptr, FZ_STORE_DEFAULT)) {
    if (!ctx) throw Error("PDF", "The PDF reader could not start.");
    fz_set_error_callback(
        ctx, [](void*, const char*) {}, nullptr);
    fz_set_warning_callback(
        ctx, [](void*, const char*) {}, nullptr);
    fz_register_document_handlers(ctx);
    // A MuPDF built without its own copies of the standard faces (the Windows build's) would
    // drop the text of every PDF that names one without embedding it, as report files from other
    // programs often do: it takes the installed face that stands for it instead. Where MuPDF has
    // its copies, they stay first.
    int size = 0;
    if (!fz_lookup_base14_font(ctx, "Helvetica", &size))
      fz_install_load_system_font_funcs(ctx, installed_face, nullptr, nullptr);
  }
  ~Context() { fz_drop_context(ctx); }
};

}  // namespace

std::vector<std::string> pdf_page_texts(const std::filesystem::path& path, int max_pages) {
  Context c;
  fz_context* ctx = c.ctx;
  fz_document* doc = nullptr;
  fz_page* page = nullptr;
  fz_stext_page* text = nullptr;
  fz_buffer* buf = nullptr;
  std::vector<std::string> pages;
  std::string err;
  fz_var(doc);
  fz_var(page);
  fz_var(text);
  fz_var(buf);
  fz_try(ctx) {
    doc = fz_open_document(ctx, utf8_path(path).c_str());
    int n = fz_count_pages(ctx, doc);
    if (max_pages >= 0 && max_pages < n) n = max_pages;
    for (int i = 0; i < n; ++i) {
      page = fz_load_page(ctx, doc, i);
      text = fz_new_stext_page_from_page(ctx, page, nullptr);
      buf = fz_new_buffer_from_stext_page(ctx, text);
      pages.emplace_back(fz_string_from_buffer(ctx, buf));
      fz_drop_buffer(ctx, buf);
      buf = nullptr;
      fz_drop_stext_page(ctx, text);
      text = nullptr;
      fz_drop_page(ctx, page);
      page = nullptr;
    }
  }
  fz_always(ctx) {
    fz_drop_buffer(ctx, buf);
    fz_drop_stext_page(ctx, text);
    fz_drop_page(ctx, page);
    fz_drop_document(ctx, doc);
  }
  fz_catch(ctx) { err = fz_caught_message(ctx); }
  if (!err.empty()) throw Error("PDF", err);
  return pages;
}

namespace {

// Renders one page of an open document; MuPDF's error, if any, comes back in `err`.
void render_into(fz_context* ctx, fz_document* doc, int page_index, float zoom, Raster& r, std::string& err) {
  fz_pixmap* pix = nullptr;
  fz_var(pix);
  fz_try(ctx) {
    // The final 0 leaves out alpha, giving three bytes per pixel; at zoom 2 a page of 600 by 800
    // points becomes 1200 by 1600 pixels.
    pix = fz_new_pixmap_from_page_number(ctx, doc, page_index, fz_scale(zoom, zoom), fz_device_rgb(ctx), 0);
    r.width = fz_pixmap_width(ctx, pix);
    r.height = fz_pixmap_height(ctx, pix);
    r.stride = static_cast<int>(fz_pixmap_stride(ctx, pix));
    const unsigned char* s = fz_pixmap_samples(ctx, pix);
    // The samples belong to the pixmap, so they are copied before it is dropped.
    r.rgb.assign(s, s + static_cast<size_t>(r.stride) * static_cast<size_t>(r.height));
  }
  fz_always(ctx) { fz_drop_pixmap(ctx, pix); }
  fz_catch(ctx) { err = fz_caught_message(ctx); }
}

struct OpenDocument {
  fz_context* ctx;
  fz_document* doc = nullptr;
  int pages = 0;
  OpenDocument(fz_context* c, const std::filesystem::path& path) : ctx(c) {
    std::string err;
    fz_document* d = nullptr;
    int n = 0;
    fz_var(d);
    fz_var(n);
    fz_try(ctx) {
      d = fz_open_document(ctx, utf8_path(path).c_str());
      n = fz_count_pages(ctx, d);
    }
    fz_catch(ctx) {
      err = fz_caught_message(ctx);
      fz_drop_document(ctx, d);
    }
    if (!err.empty()) throw Error("PDF", err);
    doc = d;
    pages = n;
  }
  ~OpenDocument() { fz_drop_document(ctx, doc); }
  OpenDocument(const OpenDocument&) = delete;
  OpenDocument& operator=(const OpenDocument&) = delete;
};

}  // namespace

int pdf_each_page_raster(const std::filesystem::path& path, float zoom,
                         const std::function<void(int index, int count, const Raster& raster)>& page) {
  Context c;
  OpenDocument d(c.ctx, path);
  for (int i = 0; i < d.pages; ++i) {
    Raster r;
    std::string err;
    render_into(c.ctx, d.doc, i, zoom, r, err);
    if (!err.empty()) throw Error("PDF", err);
    // Called outside the MuPDF blocks, so an exception from the callback unwinds normally and
    // closes the document. If index 3 fails to render, pages 0 to 2 have already been handed over.
    page(i, d.pages, r);
  }
  return d.pages;
}

}  // namespace kelvane::documents
