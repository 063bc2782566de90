#pragma once

#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "documents/pdf_layout.h"
#include "documents/text_shaping.h"

// The flowing layout of a page spec: paragraphs broken into lines (line_breaking.cpp) and tables
// drawn row by row (table_drawing.cpp).

namespace kelvane::documents::layout {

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

  Shaped shape(const Paragraph& p, double max_width);

  // Draws the lines with the top of the first line box at `top`.
  void draw_lines(const Paragraph& p, const Shaped& s, size_t from, size_t to, double left, double width, double top);

  void flow(const std::vector<Block>& blocks);

 private:
  // A wrapped line's width without the blanks it ends with, so that centred and right-aligned
  // lines line up by their last letter.
  static double visible_width(PangoLayoutLine* line, const std::string& text);

  double frame_left() const { return spec_.left; }
  double frame_width() const { return spec_.width - spec_.left - spec_.right; }
  double frame_bottom() const { return spec_.bottom; }

  void new_page();
  void ensure_page();

  void gap(double h);

  static bool empty_paragraph(const Paragraph& p) { return p.runs.size() == 1 && p.runs[0].text.empty(); }

  void flow_paragraph(const Paragraph& p);

  static Paragraph with_align(Paragraph p, Align a);

  // Table cells repeat their texts (dates, amounts, names of tests): a text shaped for a width
  // is kept for the next cell that shows it.
  std::shared_ptr<const Shaped> shape_cached(const Paragraph& p, double max_width);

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

  ShapedRow shape_row(const Table& t, const std::vector<Cell>& row);

  // Draws one row (unscaled sizes) with its top-left corner at (x, top) in page space.
  void draw_row(const Table& t, const std::vector<Cell>& row, const ShapedRow& shaped, double x, double top);

  void draw_box(const Table& t, double x, double top, double h_scaled, double w_scaled);

  void flow_table(const Table& t);

  void flow_drawing(const Drawing& d);

  PdfWriter& w_;
  PdfWriter::Impl& m_;
  std::unordered_map<std::string, std::shared_ptr<const Shaped>> shaped_;
  PageSpec spec_;
  void* page_ = nullptr;
  double y_ = 0;
  bool at_top_ = true;
};

}  // namespace kelvane::documents::layout
