#pragma once
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

// A small PDF layout writer over cairo and Pango, shared by the invoice, the tabular report, the
// watermark and the branded band. Lengths are points (1/72 inch) unless a name says mm.
//
// Text goes in as UTF-8 and is shaped (joined letters, marks, conjuncts), ordered by the
// Unicode bidirectional algorithm and drawn in Liberation Sans, which has Helvetica's metrics,
// or, for characters it lacks, in the first installed face that has them (Noto Naskh Arabic,
// Noto Sans Devanagari, WenQuanYi Micro Hei for CJK, Symbola for emoji, ...). A character no
// face has is drawn as a box showing its code. Faces are embedded as subsets.

namespace kelvane::documents::layout {

inline constexpr double MM = 72.0 / 25.4;
inline constexpr double A4_WIDTH = 595.28;
inline constexpr double A4_HEIGHT = 841.89;

struct Color {
  double r = 0, g = 0, b = 0;
  // "#rrggbb"
  static Color hex(std::string_view rgb);
  static Color white() { return {1, 1, 1}; }
  static Color grey() { return {0.5, 0.5, 0.5}; }
};

enum class Font { Regular, Bold, Oblique };
enum class Align { Left, Center, Right };
enum class VAlign { Top, Middle };

struct Style {
  Font font = Font::Regular;
  double size = 10;
  double leading = 12;
  Align align = Align::Left;
  double space_before = 0;
  double space_after = 0;
  Color color{};
};

// A piece of a paragraph; font and size default to the paragraph style's. "\n" breaks the line.
struct Run {
  std::string text;
  std::optional<Font> font = std::nullopt;
  std::optional<double> size = std::nullopt;
};

struct Paragraph {
  Style style;
  std::vector<Run> runs;
  bool wrap = true;  // false: one line per "\n", never broken
};
Paragraph para(const Style& style, std::string text);

struct Gap {
  double height;
};

// A QR code of `content`, drawn as a square of `size` that includes its quiet zone.
struct QrCode {
  std::string content;
  double size;
};

using CellItem = std::variant<Paragraph, QrCode>;

struct Cell {
  std::vector<CellItem> items;
  std::optional<Color> background = std::nullopt;
  Align align = Align::Left;  // applied to every paragraph of the cell
  VAlign valign = VAlign::Top;
  double padding = 0;  // on all four sides
  double border = 0;   // line width on all four sides; 0 draws none
  Color border_color{0.5, 0.5, 0.5};
};

struct Table {
  std::vector<double> widths;  // points
  std::vector<std::vector<Cell>> rows;
  int repeat_rows = 0;  // leading rows drawn again at the top of every further page
  double box = 0;       // a line of this width around the whole table; 0 draws none
  Color box_color{};
  // The whole table, text included, is drawn at this scale (used to fit a wide table).
  double scale = 1;
};

class PdfWriter;

// A drawing of a fixed height across the width between the margins (a chart): when the rest of
// the page is lower than it, it starts the next page. `draw` gets the page and its box in page
// space (origin at the lower-left corner, y up).
struct Drawing {
  double height = 0;
  std::function<void(PdfWriter& w, void* page, double x, double y, double width, double height)> draw;
};

using Block = std::variant<Paragraph, Gap, Table, Drawing>;

struct Point {
  double x, y;
};

struct PageSpec {
  double width = A4_WIDTH, height = A4_HEIGHT;
  double left = 0, right = 0, top = 0, bottom = 0;  // margins
};

// One PDF document being written. Not copyable; one per file.
class PdfWriter {
 public:
  PdfWriter();
  ~PdfWriter();
  PdfWriter(const PdfWriter&) = delete;
  PdfWriter& operator=(const PdfWriter&) = delete;

  // Width of the text as drawn in that font and size.
  double text_width(std::string_view utf8, Font font, double size);

  // The characters of the text that no installed face has a glyph for (drawn as boxes).
  std::u32string missing_glyphs(std::string_view utf8, Font font);

  // A new page of that size; the drawing calls below take the page they draw on, which must be
  // the newest one (pages are written in order).
  void* add_page(double width, double height);
  // Text with its baseline starting at (x, y), turned by `angle` degrees counter-clockwise
  // around that point. `opacity` below 1 makes the fill translucent.
  void draw_text(void* page, double x, double y, std::string_view utf8, Font font, double size, Color color,
                 double angle = 0, double opacity = 1);
  void fill_rect(void* page, double x, double y, double w, double h, Color color);
  // A line through the points in order (and back to the first when `closed`), with round joins.
  void stroke_path(void* page, const std::vector<Point>& points, double line_width, Color color, bool closed = false);
  void fill_circle(void* page, double x, double y, double radius, Color color);
  // The image fitted into the box, centred, keeping its proportions and its transparency.
  // Returns false (drawing nothing) when the file is missing or is not a readable PNG or JPEG.
  bool draw_image(void* page, const std::filesystem::path& file, double x, double y, double box_w, double box_h);
  void draw_qr(void* page, const std::string& content, double x, double y, double size);

  // Lays the blocks out on pages of that spec, from the top of the first, onto new pages as needed.
  void flow(const PageSpec& spec, const std::vector<Block>& blocks);

  // The finished document.
  std::string bytes();
  // Writes the document whole (core/files): the old file or the new one, never half of either.
  void save(const std::filesystem::path& path);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// Characters of UTF-8 text (code points), and the first `n` of them.
std::string utf8_prefix(std::string_view utf8, size_t n);

}  // namespace kelvane::documents::layout
