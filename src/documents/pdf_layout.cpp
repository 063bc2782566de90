#include "documents/pdf_layout.h"

#include <fcntl.h>
#include <hpdf.h>
#include <png.h>
#include <qrencode.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <random>

#include "core/error.h"
#include "core/files.h"

namespace kelvane::documents::layout {

namespace fs = std::filesystem;

// ---- text encoding --------------------------------------------------------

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
  return cp;
}

// The WinAnsi (CP1252) byte for a code point, or 0 when the base-14 fonts cannot show it.
unsigned char winansi_byte(char32_t cp) {
  if (cp >= 0x20 && cp < 0x7F) return static_cast<unsigned char>(cp);
  if (cp >= 0xA0 && cp <= 0xFF) return static_cast<unsigned char>(cp);
  static const std::array<std::pair<char32_t, unsigned char>, 27> upper = {{
      {0x20AC, 0x80}, {0x201A, 0x82}, {0x0192, 0x83}, {0x201E, 0x84}, {0x2026, 0x85}, {0x2020, 0x86},
      {0x2021, 0x87}, {0x02C6, 0x88}, {0x2030, 0x89}, {0x0160, 0x8A}, {0x2039, 0x8B}, {0x0152, 0x8C},
      {0x017D, 0x8E}, {0x2018, 0x91}, {0x2019, 0x92}, {0x201C, 0x93}, {0x201D, 0x94}, {0x2022, 0x95},
      {0x2013, 0x96}, {0x2014, 0x97}, {0x02DC, 0x98}, {0x2122, 0x99}, {0x0161, 0x9A}, {0x203A, 0x9B},
      {0x0153, 0x9C}, {0x017E, 0x9E}, {0x0178, 0x9F},
  }};
  for (const auto& [c, byte] : upper)
    if (c == cp) return byte;
  return 0;
}

// A stretch of text that one font draws: WinAnsi bytes for the base-14 font, or UTF-8 for
// the embedded Unicode font.
struct Segment {
  std::string bytes;
  bool unicode = false;
};

std::vector<Segment> segments(std::string_view utf8) {
  std::vector<Segment> out;
  size_t i = 0;
  while (i < utf8.size()) {
    size_t start = i;
    char32_t cp = next_code_point(utf8, i);
    if (cp == '\t') cp = ' ';
    if (cp < 0x20 || cp == 0x7F) continue;  // control characters draw nothing
    unsigned char b = winansi_byte(cp);
    bool unicode = b == 0;
    if (out.empty() || out.back().unicode != unicode) out.push_back(Segment{{}, unicode});
    if (unicode)
      out.back().bytes.append(cp == 0xFFFD ? std::string_view("\xEF\xBF\xBD") : utf8.substr(start, i - start));
    else
      out.back().bytes.push_back(static_cast<char>(b));
  }
  return out;
}

const char* base14_name(Font f) {
  switch (f) {
    case Font::Bold:
      return "Helvetica-Bold";
    case Font::Oblique:
      return "Helvetica-Oblique";
    default:
      return "Helvetica";
  }
}

const char* dejavu_file(Font f) {
  switch (f) {
    case Font::Bold:
      return "DejaVuSans-Bold.ttf";
    case Font::Oblique:
      return "DejaVuSans-Oblique.ttf";
    default:
      return "DejaVuSans.ttf";
  }
}

fs::path find_dejavu(Font f) {
  for (const char* dir : {"/usr/share/fonts/truetype/dejavu", "/usr/share/fonts/dejavu", "/usr/local/share/fonts"}) {
    fs::path p = fs::path(dir) / dejavu_file(f);
    std::error_code ec;
    if (fs::exists(p, ec)) return p;
  }
  return {};
}

// libharu's own PNG reader mishandles 16-bit and some palette files, so PNGs are decoded with
// libpng to 8-bit RGBA and handed over as raw RGB with the alpha channel as a soft mask.
// Large images are reduced first (area average): a logo is never drawn more than a few
// centimetres wide.
HPDF_Image load_png(HPDF_Doc doc, const fs::path& file) {
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&png, file.c_str())) return nullptr;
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
  std::vector<unsigned char> rgb(static_cast<size_t>(ow) * oh * 3), alpha(static_cast<size_t>(ow) * oh);
  bool translucent = false;
  for (unsigned y = 0; y < oh; ++y)
    for (unsigned x = 0; x < ow; ++x) {
      unsigned sum[4] = {0, 0, 0, 0}, n = 0;
      for (unsigned yy = y * step; yy < std::min(h, (y + 1) * step); ++yy)
        for (unsigned xx = x * step; xx < std::min(w, (x + 1) * step); ++xx) {
          const unsigned char* p = &rgba[(static_cast<size_t>(yy) * w + xx) * 4];
          for (int k = 0; k < 4; ++k) sum[k] += p[k];
          ++n;
        }
      size_t o = static_cast<size_t>(y) * ow + x;
      for (int k = 0; k < 3; ++k) rgb[o * 3 + static_cast<size_t>(k)] = static_cast<unsigned char>(sum[k] / n);
      alpha[o] = static_cast<unsigned char>(sum[3] / n);
      translucent = translucent || alpha[o] != 255;
    }
  HPDF_Image img = HPDF_LoadRawImageFromMem(doc, rgb.data(), ow, oh, HPDF_CS_DEVICE_RGB, 8);
  if (img && translucent) {
    HPDF_Image mask = HPDF_LoadRawImageFromMem(doc, alpha.data(), ow, oh, HPDF_CS_DEVICE_GRAY, 8);
    if (!mask || HPDF_Image_AddSMask(img, mask) != HPDF_OK) return nullptr;
  }
  return img;
}

void error_handler(HPDF_STATUS error_no, HPDF_STATUS detail_no, void* user_data);

}  // namespace

Color Color::hex(std::string_view rgb) {
  if (!rgb.empty() && rgb[0] == '#') rgb.remove_prefix(1);
  unsigned v = 0;
  for (char c : rgb) v = v * 16 + static_cast<unsigned>(std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : (c | 0x20) - 'a' + 10);
  return {((v >> 16) & 0xFF) / 255.0, ((v >> 8) & 0xFF) / 255.0, (v & 0xFF) / 255.0};
}

Paragraph para(const Style& style, std::string text) { return Paragraph{style, {Run{std::move(text)}}}; }

std::string utf8_prefix(std::string_view utf8, size_t n) {
  size_t i = 0;
  for (size_t k = 0; k < n && i < utf8.size(); ++k) next_code_point(utf8, i);
  return std::string(utf8.substr(0, i));
}

// ---- the writer -----------------------------------------------------------

struct PdfWriter::Impl {
  HPDF_Doc doc = nullptr;
  HPDF_STATUS error = 0;
  HPDF_STATUS detail = 0;
  std::array<HPDF_Font, 3> base{};
  std::array<HPDF_Font, 3> unicode{};
  bool utf_ready = false;
  HPDF_ExtGState translucent = nullptr;
  std::map<std::string, HPDF_Image> images;  // one image object per file, however many pages show it
  double translucent_alpha = -1;

  void check(const char* what) {
    if (error == 0) return;
    char code[16];
    std::snprintf(code, sizeof code, "0x%04X", static_cast<unsigned>(error));
    error = 0;
    HPDF_ResetError(doc);
    throw Error("PDF", std::string("The PDF could not be written (") + what + ", libharu error " + code + ").");
  }

  HPDF_Font font(Font f, bool uni) {
    auto i = static_cast<size_t>(f);
    if (!uni) {
      if (!base[i]) base[i] = HPDF_GetFont(doc, base14_name(f), "WinAnsiEncoding");
      check("font");
      return base[i];
    }
    if (!unicode[i]) {
      fs::path file = find_dejavu(f);
      if (file.empty())
        throw Error("PDF", std::string("The font ") + dejavu_file(f) +
                               " that draws text outside the Latin alphabet is not installed.");
      if (!utf_ready) {
        HPDF_UseUTFEncodings(doc);
        utf_ready = true;
      }
      const char* name = HPDF_LoadTTFontFromFile(doc, file.c_str(), HPDF_TRUE);
      check("font");
      unicode[i] = HPDF_GetFont(doc, name, "UTF-8");
      check("font");
    }
    return unicode[i];
  }

  double width(const Segment& s, Font f, double size) {
    HPDF_Font hf = font(f, s.unicode);
    HPDF_TextWidth tw =
        HPDF_Font_TextWidth(hf, reinterpret_cast<const HPDF_BYTE*>(s.bytes.data()), static_cast<HPDF_UINT>(s.bytes.size()));
    return tw.width * size / 1000.0;
  }
};

namespace {
void error_handler(HPDF_STATUS error_no, HPDF_STATUS detail_no, void* user_data) {
  auto* impl = static_cast<PdfWriter::Impl*>(user_data);
  if (impl->error == 0) {
    impl->error = error_no;
    impl->detail = detail_no;
  }
}
}  // namespace

PdfWriter::PdfWriter() : impl_(std::make_unique<Impl>()) {
  impl_->doc = HPDF_New(error_handler, impl_.get());
  if (!impl_->doc) throw Error("PDF", "The PDF writer could not start.");
  HPDF_SetCompressionMode(impl_->doc, HPDF_COMP_ALL);
}

PdfWriter::~PdfWriter() {
  if (impl_->doc) HPDF_Free(impl_->doc);
}

double PdfWriter::text_width(std::string_view utf8, Font font, double size) {
  double w = 0;
  for (const auto& s : segments(utf8)) w += impl_->width(s, font, size);
  return w;
}

void* PdfWriter::add_page(double width, double height) {
  HPDF_Page page = HPDF_AddPage(impl_->doc);
  impl_->check("page");
  HPDF_Page_SetWidth(page, static_cast<HPDF_REAL>(width));
  HPDF_Page_SetHeight(page, static_cast<HPDF_REAL>(height));
  impl_->check("page size");
  return page;
}

void PdfWriter::draw_text(void* p, double x, double y, std::string_view utf8, Font font, double size, Color color,
                          double angle, double opacity) {
  auto page = static_cast<HPDF_Page>(p);
  HPDF_Page_GSave(page);
  if (opacity < 1) {
    if (!impl_->translucent || impl_->translucent_alpha != opacity) {
      impl_->translucent = HPDF_CreateExtGState(impl_->doc);
      HPDF_ExtGState_SetAlphaFill(impl_->translucent, static_cast<HPDF_REAL>(opacity));
      impl_->translucent_alpha = opacity;
    }
    HPDF_Page_SetExtGState(page, impl_->translucent);
  }
  HPDF_Page_SetRGBFill(page, static_cast<HPDF_REAL>(color.r), static_cast<HPDF_REAL>(color.g),
                       static_cast<HPDF_REAL>(color.b));
  double a = angle * M_PI / 180.0, c = std::cos(a), s = std::sin(a);
  HPDF_Page_BeginText(page);
  double advance = 0;
  for (const auto& seg : segments(utf8)) {
    HPDF_Page_SetFontAndSize(page, impl_->font(font, seg.unicode), static_cast<HPDF_REAL>(size));
    HPDF_Page_SetTextMatrix(page, static_cast<HPDF_REAL>(c), static_cast<HPDF_REAL>(s), static_cast<HPDF_REAL>(-s),
                            static_cast<HPDF_REAL>(c), static_cast<HPDF_REAL>(x + advance * c),
                            static_cast<HPDF_REAL>(y + advance * s));
    HPDF_Page_ShowText(page, seg.bytes.c_str());
    advance += impl_->width(seg, font, size);
  }
  HPDF_Page_EndText(page);
  HPDF_Page_GRestore(page);
  impl_->check("text");
}

void PdfWriter::fill_rect(void* p, double x, double y, double w, double h, Color color) {
  auto page = static_cast<HPDF_Page>(p);
  HPDF_Page_SetRGBFill(page, static_cast<HPDF_REAL>(color.r), static_cast<HPDF_REAL>(color.g),
                       static_cast<HPDF_REAL>(color.b));
  HPDF_Page_Rectangle(page, static_cast<HPDF_REAL>(x), static_cast<HPDF_REAL>(y), static_cast<HPDF_REAL>(w),
                      static_cast<HPDF_REAL>(h));
  HPDF_Page_Fill(page);
  impl_->check("rectangle");
}

bool PdfWriter::draw_image(void* p, const fs::path& file, double x, double y, double box_w, double box_h) {
  HPDF_Image img = nullptr;
  if (auto it = impl_->images.find(file.string()); it != impl_->images.end()) {
    img = it->second;
  } else {
    std::ifstream in(file, std::ios::binary);
    char magic[8] = {};
    if (!in.read(magic, sizeof magic)) return false;
    in.close();
    if (std::memcmp(magic, "\x89PNG\r\n\x1a\n", 8) == 0)
      img = load_png(impl_->doc, file);
    else if (static_cast<unsigned char>(magic[0]) == 0xFF && static_cast<unsigned char>(magic[1]) == 0xD8)
      img = HPDF_LoadJpegImageFromFile(impl_->doc, file.c_str());
    if (!img || impl_->error) {
      impl_->error = 0;
      HPDF_ResetError(impl_->doc);
      return false;
    }
    impl_->images[file.string()] = img;
  }
  double iw = HPDF_Image_GetWidth(img), ih = HPDF_Image_GetHeight(img);
  if (iw <= 0 || ih <= 0) return false;
  double scale = std::min(box_w / iw, box_h / ih);
  double w = iw * scale, h = ih * scale;
  HPDF_Page_DrawImage(static_cast<HPDF_Page>(p), img, static_cast<HPDF_REAL>(x + (box_w - w) / 2),
                      static_cast<HPDF_REAL>(y + (box_h - h) / 2), static_cast<HPDF_REAL>(w),
                      static_cast<HPDF_REAL>(h));
  impl_->check("image");
  return true;
}

void PdfWriter::draw_qr(void* p, const std::string& content, double x, double y, double size) {
  QRcode* qr = QRcode_encodeString8bit(content.c_str(), 0, QR_ECLEVEL_M);
  if (!qr) throw Error("PDF", "The QR code could not be made: " + std::string(std::strerror(errno)));
  const int quiet = 4;
  const int n = qr->width;
  const double module = size / (n + 2 * quiet);
  fill_rect(p, x, y, size, size, Color::white());
  auto page = static_cast<HPDF_Page>(p);
  HPDF_Page_SetRGBFill(page, 0, 0, 0);
  for (int r = 0; r < n; ++r)
    for (int c = 0; c < n; ++c)
      if (qr->data[r * n + c] & 1)
        HPDF_Page_Rectangle(page, static_cast<HPDF_REAL>(x + (quiet + c) * module),
                            static_cast<HPDF_REAL>(y + size - (quiet + r + 1) * module),
                            static_cast<HPDF_REAL>(module), static_cast<HPDF_REAL>(module));
  HPDF_Page_Fill(page);
  QRcode_free(qr);
  impl_->check("QR code");
}

std::string PdfWriter::bytes() {
  HPDF_SaveToStream(impl_->doc);
  impl_->check("document");
  std::string out(HPDF_GetStreamSize(impl_->doc), '\0');
  HPDF_ResetStream(impl_->doc);
  size_t done = 0;
  while (done < out.size()) {
    HPDF_UINT32 n = static_cast<HPDF_UINT32>(out.size() - done);
    HPDF_STATUS rc = HPDF_ReadFromStream(impl_->doc, reinterpret_cast<HPDF_BYTE*>(out.data() + done), &n);
    done += n;
    if (rc == HPDF_STREAM_EOF || n == 0) break;
  }
  impl_->error = 0;  // reading to the end reports EOF through the handler
  HPDF_ResetError(impl_->doc);
  out.resize(done);
  return out;
}

void PdfWriter::save(const fs::path& path) { write_file_atomically(path, bytes()); }

// ---- flowing layout -------------------------------------------------------

namespace {

struct Piece {
  std::string text;
  Font font;
  double size;
  double width;
};

struct Line {
  std::vector<Piece> pieces;
  double width = 0;
};

// A word or a run of blanks, possibly in several fonts ("ID: " then a bold value).
struct Token {
  std::vector<Piece> pieces;
  double width = 0;
  bool blank = false;
  bool newline = false;
};

class Layout {
 public:
  Layout(PdfWriter& w, const PageSpec& spec) : w_(w), spec_(spec) {}

  std::vector<Line> lines(const Paragraph& p, double max_width) {
    std::vector<Token> tokens;
    for (const auto& run : p.runs) {
      Font f = run.font.value_or(p.style.font);
      double size = run.size.value_or(p.style.size);
      size_t i = 0;
      const std::string& t = run.text;
      while (i < t.size()) {
        if (t[i] == '\n') {
          tokens.push_back(Token{{}, 0, false, true});
          ++i;
          continue;
        }
        bool blank = t[i] == ' ';
        size_t j = i;
        while (j < t.size() && t[j] != '\n' && (t[j] == ' ') == blank) ++j;
        std::string text = t.substr(i, j - i);
        double width = w_.text_width(text, f, size);
        // A word that continues from the previous run without a blank joins its token.
        if (!blank && !tokens.empty() && !tokens.back().blank && !tokens.back().newline && i == 0) {
          tokens.back().pieces.push_back(Piece{text, f, size, width});
          tokens.back().width += width;
        } else {
          tokens.push_back(Token{{Piece{text, f, size, width}}, width, blank, false});
        }
        i = j;
      }
    }
    std::vector<Line> out(1);
    auto push = [&](const Token& tok) {
      for (const auto& pc : tok.pieces) out.back().pieces.push_back(pc);
      out.back().width += tok.width;
    };
    std::optional<Token> pending_blank;
    for (const auto& tok : tokens) {
      if (tok.newline) {
        out.emplace_back();
        pending_blank.reset();
        continue;
      }
      if (tok.blank) {
        if (out.back().pieces.empty() && !out.empty() && out.size() > 1 && p.wrap) continue;  // wrapped line start
        pending_blank = tok;
        continue;
      }
      double blank_w = pending_blank ? pending_blank->width : 0;
      if (p.wrap && !out.back().pieces.empty() && out.back().width + blank_w + tok.width > max_width + 0.01) {
        out.emplace_back();
        pending_blank.reset();
      }
      if (pending_blank) push(*pending_blank);
      pending_blank.reset();
      if (p.wrap && out.back().pieces.empty() && tok.width > max_width) {
        split_long(tok, max_width, out);
        continue;
      }
      push(tok);
    }
    if (pending_blank && !p.wrap) push(*pending_blank);
    return out;
  }

  double paragraph_height(const Paragraph& p, double width) {
    return p.style.space_before + static_cast<double>(lines(p, width).size()) * p.style.leading + p.style.space_after;
  }

  // Draws the lines with the top of the first line box at `top`.
  void draw_lines(void* page, const Paragraph& p, const std::vector<Line>& ls, size_t from, size_t to, double left,
                  double width, double top) {
    for (size_t i = from; i < to; ++i) {
      const Line& line = ls[i];
      double x = left;
      if (p.style.align == Align::Center) x = left + (width - line.width) / 2;
      if (p.style.align == Align::Right) x = left + width - line.width;
      double max_size = p.style.size;
      for (const auto& pc : line.pieces) max_size = std::max(max_size, pc.size);
      // The baseline sits so that capitals are centred in the line box.
      double baseline = top - static_cast<double>(i - from) * p.style.leading - (p.style.leading + 0.72 * max_size) / 2;
      for (const auto& pc : line.pieces) {
        if (pc.text.find_first_not_of(' ') != std::string::npos)
          w_.draw_text(page, x, baseline, pc.text, pc.font, pc.size, p.style.color);
        x += pc.width;
      }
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

  void flow_paragraph(const Paragraph& p) {
    ensure_page();
    auto ls = lines(p, frame_width());
    if (ls.size() == 1 && ls[0].pieces.empty() && p.runs.size() == 1 && p.runs[0].text.empty()) return;
    if (!at_top_) y_ -= p.style.space_before;
    size_t i = 0;
    while (i < ls.size()) {
      size_t fit = static_cast<size_t>(std::max(0.0, std::floor((y_ - frame_bottom() + 0.01) / p.style.leading)));
      if (fit == 0 && !at_top_) {
        new_page();
        continue;
      }
      fit = std::max<size_t>(fit, 1);  // a line taller than a whole page is drawn anyway
      size_t to = std::min(ls.size(), i + fit);
      draw_lines(page_, p, ls, i, to, frame_left(), frame_width(), y_);
      y_ -= static_cast<double>(to - i) * p.style.leading;
      at_top_ = false;
      i = to;
    }
    y_ -= p.style.space_after;
  }

  double cell_content_height(const Cell& c, double width) {
    double h = 0;
    for (const auto& item : c.items) {
      if (const auto* p = std::get_if<Paragraph>(&item)) h += paragraph_height(with_align(*p, c.align), width);
      if (const auto* q = std::get_if<QrCode>(&item)) h += q->size;
    }
    return h;
  }

  static Paragraph with_align(Paragraph p, Align a) {
    p.style.align = a;
    return p;
  }

  double row_height(const Table& t, const std::vector<Cell>& row) {
    double h = 0;
    for (size_t c = 0; c < row.size() && c < t.widths.size(); ++c)
      h = std::max(h, cell_content_height(row[c], t.widths[c] - 2 * row[c].padding) + 2 * row[c].padding);
    return h;
  }

  // Draws one row (unscaled sizes) with its top-left corner at (x, top) in page space.
  void draw_row(const Table& t, const std::vector<Cell>& row, double x, double top, double h) {
    auto page = static_cast<HPDF_Page>(page_);
    HPDF_Page_GSave(page);
    HPDF_Page_Concat(page, static_cast<HPDF_REAL>(t.scale), 0, 0, static_cast<HPDF_REAL>(t.scale),
                     static_cast<HPDF_REAL>(x), static_cast<HPDF_REAL>(top));
    double cx = 0;
    for (size_t c = 0; c < row.size() && c < t.widths.size(); ++c) {
      const Cell& cell = row[c];
      double cw = t.widths[c];
      if (cell.background) w_.fill_rect(page, cx, -h, cw, h, *cell.background);
      double inner_w = cw - 2 * cell.padding;
      double content = cell_content_height(cell, inner_w);
      double ytop = -cell.padding;
      if (cell.valign == VAlign::Middle) ytop = -(h - content) / 2;
      for (const auto& item : cell.items) {
        if (const auto* p0 = std::get_if<Paragraph>(&item)) {
          Paragraph p = with_align(*p0, cell.align);
          auto ls = lines(p, inner_w);
          ytop -= p.style.space_before;
          draw_lines(page, p, ls, 0, ls.size(), cx + cell.padding, inner_w, ytop);
          ytop -= static_cast<double>(ls.size()) * p.style.leading + p.style.space_after;
        }
        if (const auto* q = std::get_if<QrCode>(&item)) {
          double qx = cx + cell.padding;
          if (cell.align == Align::Center) qx = cx + (cw - q->size) / 2;
          if (cell.align == Align::Right) qx = cx + cw - cell.padding - q->size;
          w_.draw_qr(page, q->content, qx, ytop - q->size, q->size);
          ytop -= q->size;
        }
      }
      cx += cw;
    }
    // Borders last, so that no background covers them.
    cx = 0;
    for (size_t c = 0; c < row.size() && c < t.widths.size(); ++c) {
      const Cell& cell = row[c];
      if (cell.border > 0) {
        HPDF_Page_SetLineWidth(page, static_cast<HPDF_REAL>(cell.border));
        HPDF_Page_SetRGBStroke(page, static_cast<HPDF_REAL>(cell.border_color.r),
                               static_cast<HPDF_REAL>(cell.border_color.g), static_cast<HPDF_REAL>(cell.border_color.b));
        HPDF_Page_Rectangle(page, static_cast<HPDF_REAL>(cx), static_cast<HPDF_REAL>(-h),
                            static_cast<HPDF_REAL>(t.widths[c]), static_cast<HPDF_REAL>(h));
        HPDF_Page_Stroke(page);
      }
      cx += t.widths[c];
    }
    HPDF_Page_GRestore(page);
  }

  void draw_box(const Table& t, double x, double top, double h_scaled, double w_scaled) {
    if (t.box <= 0) return;
    auto page = static_cast<HPDF_Page>(page_);
    HPDF_Page_SetLineWidth(page, static_cast<HPDF_REAL>(t.box * t.scale));
    HPDF_Page_SetRGBStroke(page, static_cast<HPDF_REAL>(t.box_color.r), static_cast<HPDF_REAL>(t.box_color.g),
                           static_cast<HPDF_REAL>(t.box_color.b));
    HPDF_Page_Rectangle(page, static_cast<HPDF_REAL>(x), static_cast<HPDF_REAL>(top - h_scaled),
                        static_cast<HPDF_REAL>(w_scaled), static_cast<HPDF_REAL>(h_scaled));
    HPDF_Page_Stroke(page);
  }

  void flow_table(const Table& t) {
    ensure_page();
    double width = 0;
    for (double w : t.widths) width += w;
    double sw = width * t.scale;
    double x = frame_left() + (frame_width() - sw) / 2;
    std::vector<double> heights;
    for (const auto& row : t.rows) heights.push_back(row_height(t, row) * t.scale);
    size_t repeat = std::min(t.rows.size(), static_cast<size_t>(std::max(0, t.repeat_rows)));
    double repeat_h = 0;
    for (size_t r = 0; r < repeat; ++r) repeat_h += heights[r];
    // The heading rows travel with the first body row.
    double first = repeat_h + (t.rows.size() > repeat ? heights[repeat] : 0);
    if (y_ - first < frame_bottom() && !at_top_) new_page();
    double segment_top = y_;
    for (size_t r = 0; r < t.rows.size(); ++r) {
      if (r >= repeat && y_ - heights[r] < frame_bottom() - 0.01 && y_ < segment_top) {
        draw_box(t, x, segment_top, segment_top - y_, sw);
        new_page();
        segment_top = y_;
        for (size_t h = 0; h < repeat; ++h) {
          draw_row(t, t.rows[h], x, y_, heights[h] / t.scale);
          y_ -= heights[h];
        }
      }
      draw_row(t, t.rows[r], x, y_, heights[r] / t.scale);
      y_ -= heights[r];
      at_top_ = false;
    }
    draw_box(t, x, segment_top, segment_top - y_, sw);
  }

  void split_long(const Token& tok, double max_width, std::vector<Line>& out) {
    for (const auto& pc : tok.pieces) {
      size_t i = 0;
      while (i < pc.text.size()) {
        size_t start = i;
        next_code_point(pc.text, i);
        std::string ch = pc.text.substr(start, i - start);
        double cw = w_.text_width(ch, pc.font, pc.size);
        if (!out.back().pieces.empty() && out.back().width + cw > max_width) out.emplace_back();
        Line& l = out.back();
        if (!l.pieces.empty() && l.pieces.back().font == pc.font && l.pieces.back().size == pc.size) {
          l.pieces.back().text += ch;
          l.pieces.back().width += cw;
        } else {
          l.pieces.push_back(Piece{ch, pc.font, pc.size, cw});
        }
        l.width += cw;
      }
    }
  }

  PdfWriter& w_;
  PageSpec spec_;
  void* page_ = nullptr;
  double y_ = 0;
  bool at_top_ = true;
};

}  // namespace

void PdfWriter::flow(const PageSpec& spec, const std::vector<Block>& blocks) {
  Layout layout(*this, spec);
  layout.flow(blocks);
  impl_->check("layout");
}

}  // namespace kelvane::documents::layout
