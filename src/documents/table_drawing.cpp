/*
 * Flows a table over PDF pages: rows are first shaped into lines and a height, then painted at the
 * current y. flow_table drives the work, breaking pages only between rows and framing the part of
 * the table on each page. Row heights and cell positions are in the table's own units; t.scale is
 * applied once when a row is painted and again wherever the page position moves. Y grows upward,
 * so going down the page subtracts.
 */
#include <algorithm>
#include <cmath>

#include "documents/flow_layout.h"

namespace kelvane::documents::layout {

// Caches only a paragraph of one run without a font or size of its own, because the key records
// just the style's font and size, the wrap flag, the width to three decimals and the text. A
// shaping input left out of the key would give one paragraph another's lines.
std::shared_ptr<const Shaped> Layout::shape_cached(const Paragraph& p, double max_width) {
  if (p.runs.size() != 1 || p.runs[0].font || p.runs[0].size) return std::make_shared<Shaped>(shape(p, max_width));
  char head[64];
  std::snprintf(head, sizeof head, "%d %.3f %d %.3f|", static_cast<int>(p.style.font), p.style.size, p.wrap ? 1 : 0,
                max_width);
  std::string key = head + p.runs[0].text;
  if (auto it = shaped_.find(key); it != shaped_.end()) return it->second;
  // Emptying the map bounds its memory; rows already shaped keep their lines through their own
  // shared pointers.
  if (shaped_.size() >= 4096) shaped_.clear();
  auto s = std::make_shared<const Shaped>(shape(p, max_width));
  shaped_.emplace(std::move(key), s);
  return s;
}

// The tallest cell sets the row height: content of 12 with padding 7 gives 26. Cells beyond the
// last column width are dropped, so draw_row counts by the shaped cells, not by the row.
Layout::ShapedRow Layout::shape_row(const Table& t, const std::vector<Cell>& row) {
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

void Layout::draw_row(const Table& t, const std::vector<Cell>& row, const ShapedRow& shaped, double x, double top) {
  cairo_t* cr = m_.cr;
  const double h = shaped.height;
  cairo_save(cr);
  cairo_translate(cr, x, top);
  // From here the row's top left corner is the origin and its bottom lies at -h, all in unscaled
  // units.
  cairo_scale(cr, t.scale, t.scale);
  // Backgrounds first, a run of cells of one colour as one rectangle.
  double cx = 0;
  // Widths 50, 60 and 40 with the first two alike give one rectangle 110 wide, and the third
  // starts at 110. A cell without a background matches nothing.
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
    // With h 38 and content 12 this starts at -13, leaving 13 above and below.
    if (cell.valign == VAlign::Middle) ytop = -(h - sc.content) / 2;
    // Counts paragraphs only, as shape_row stores nothing for a QR code; both must walk the items
    // in the same order.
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
    // A cell lined like its left neighbour was already drawn in that neighbour's path.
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

// Runs outside draw_row's scaling, so the sizes arrive scaled and only the line width is
// multiplied here.
void Layout::draw_box(const Table& t, double x, double top, double h_scaled, double w_scaled) {
  if (t.box <= 0) return;
  cairo_t* cr = m_.cr;
  cairo_set_line_width(cr, t.box * t.scale);
  cairo_set_source_rgb(cr, t.box_color.r, t.box_color.g, t.box_color.b);
  cairo_rectangle(cr, x, top - h_scaled, w_scaled, h_scaled);
  cairo_stroke(cr);
}

void Layout::flow_table(const Table& t) {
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
  // Already at the top, a new page would gain no room and leave an empty one behind.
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
    // The 0.01 absorbs rounding, and the second test keeps a row too tall for any page from
    // breaking before anything is drawn.
    if (r >= repeat && y_ - h < frame_bottom() - 0.01 && y_ < segment_top) {
      // The frame has to be drawn before new_page, while its page is still the current one.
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

}  // namespace kelvane::documents::layout
