/*
 * Places blocks on pages from top to bottom. y_ is the height, measured upwards from the page's
 * lower edge, at which the next block starts; each block lowers it, and a new page resets it.
 * Paragraphs are measured and broken by shape, then painted by draw_lines in as many portions as
 * the pages require. at_top_ stays true until content is placed, and keeps a block too tall for
 * any page from asking for new pages forever. PdfWriter::flow is the way in.
 */
#include <algorithm>
#include <cmath>
#include <variant>

#include "documents/flow_layout.h"

namespace kelvane::documents::layout {

// Tries the cheap path first: one run in the paragraph's own font and size, without a line break,
// measured directly. Anything else goes to Pango. On that path the line pointers belong to the
// layout held in the result, so they must not outlive it.
Shaped Layout::shape(const Paragraph& p, double max_width) {
  std::string text;
  struct Span {
    size_t from, to;
    Font font;
    double size;
  };
  std::vector<Span> spans;
  for (const auto& run : p.runs) {
    // Offsets are bytes of the cleaned text, the unit Pango uses for attributes and line starts.
    // Runs "A:" and "é1" cover 0 to 2 and 2 to 5.
    size_t from = text.size();
    text += clean_text(run.text, true);
    spans.push_back(Span{from, text.size(), run.font.value_or(p.style.font), run.size.value_or(p.style.size)});
  }
  Shaped s;
  if (spans.size() == 1 && spans[0].font == p.style.font && spans[0].size == p.style.size &&
      text.find('\n') == std::string::npos) {
    double w = m_.simple_width(text, p.style.font, p.style.size);
    // A negative width sends the text to Pango. The 0.01 keeps a text exactly as wide as its
    // column from wrapping through rounding.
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
    // The feature list is shared by all layouts, so fonts are added to a copy. The layout takes
    // its own reference, which is why ours is released below.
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
    // Pango counts in 1/1024 units: a width of 100 becomes 102410. The minimum of 1 matters
    // because a negative width would turn wrapping off.
    pango_layout_set_width(l, static_cast<int>(std::max(1.0, max_width + 0.01) * PANGO_SCALE));
    pango_layout_set_wrap(l, PANGO_WRAP_WORD_CHAR);
  }
  pango_layout_set_text(l, text.data(), static_cast<int>(text.size()));
  for (GSList* it = pango_layout_get_lines_readonly(l); it; it = it->next) {
    auto* line = static_cast<PangoLayoutLine*>(it->data);
    // The paragraph's own size is the least a line gets: a line of 8 point text in an 18 point
    // paragraph still counts as 18 when its baseline is set.
    double size = p.style.size;
    auto from = static_cast<size_t>(line->start_index), to = from + static_cast<size_t>(line->length);
    for (const auto& sp : spans)
      if (sp.from < to && sp.to > from) size = std::max(size, sp.size);
    s.lines.push_back(Shaped::LineBox{line, visible_width(line, text), size});
  }
  return s;
}

// Draws lines from up to but not including to, counting positions from the first one drawn, so the
// rest of a split paragraph starts at the top of its new page. With leading 10 and size 8 the
// baseline lies 7.88 below the line's top.
void Layout::draw_lines(const Paragraph& p, const Shaped& s, size_t from, size_t to, double left, double width,
                        double top) {
  for (size_t i = from; i < to; ++i) {
    const auto& line = s.lines[i];
    // An empty line draws nothing but keeps its place, since positions follow the index.
    if (s.simple ? s.simple->empty() : line.line->length == 0) continue;
    double x = left;
    if (p.style.align == Align::Center) x = left + (width - line.width) / 2;
    if (p.style.align == Align::Right) x = left + width - line.width;
    // The baseline sits so that capitals are centred in the line box.
    double baseline = top - static_cast<double>(i - from) * p.style.leading - (p.style.leading + 0.72 * line.size) / 2;
    // Without the save and restore, each line's shift would add to the one before.
    cairo_save(m_.cr);
    cairo_translate(m_.cr, x, baseline);
    if (s.simple)
      m_.show_simple(*s.simple, s.simple_font, line.size, p.style.color);
    else
      m_.show_line(line.line, p.style.color, 1);
    cairo_restore(m_.cr);
  }
}

void Layout::flow(const std::vector<Block>& blocks) {
  for (const auto& b : blocks) {
    if (const auto* p = std::get_if<Paragraph>(&b)) flow_paragraph(*p);
    if (const auto* g = std::get_if<Gap>(&b)) gap(g->height);
    if (const auto* t = std::get_if<Table>(&b)) flow_table(*t);
    if (const auto* d = std::get_if<Drawing>(&b)) flow_drawing(*d);
  }
  // With no blocks at all the document still gets one page.
  if (!page_) new_page();
}

double Layout::visible_width(PangoLayoutLine* line, const std::string& text) {
  double w = PdfWriter::Impl::line_width(line);
  auto from = static_cast<size_t>(line->start_index), to = from + static_cast<size_t>(line->length);
  size_t end = to;
  while (end > from && text[end - 1] == ' ') --end;
  // A line of blanks alone keeps its full width.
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

void Layout::new_page() {
  page_ = w_.add_page(spec_.width, spec_.height);
  y_ = spec_.height - spec_.top;
  at_top_ = true;
}

void Layout::ensure_page() {
  if (!page_) new_page();
}

void Layout::gap(double h) {
  ensure_page();
  // A gap that does not fit is dropped rather than carried over: the next block starts right at
  // the new page's top.
  if (y_ - h < frame_bottom()) {
    new_page();
    return;
  }
  y_ -= h;
}

void Layout::flow_paragraph(const Paragraph& p) {
  ensure_page();
  if (empty_paragraph(p)) return;
  Shaped s = shape(p, frame_width());
  if (!at_top_) y_ -= p.style.space_before;
  size_t i = 0;
  while (i < s.lines.size()) {
    // With 31 points left and a leading of 10, three lines fit. The clamp comes before the cast
    // because space_after can leave y_ below the bottom margin.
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

void Layout::flow_drawing(const Drawing& d) {
  ensure_page();
  // A drawing is never split: it moves whole to a new page, unless it already stands at the top.
  if (y_ - d.height < frame_bottom() && !at_top_) new_page();
  if (d.draw) d.draw(w_, page_, frame_left(), y_ - d.height, frame_width(), d.height);
  y_ -= d.height;
  at_top_ = false;
}

Paragraph Layout::with_align(Paragraph p, Align a) {
  p.style.align = a;
  return p;
}

void PdfWriter::flow(const PageSpec& spec, const std::vector<Block>& blocks) {
  // The layout lives for this call alone, so each flow begins on a page of its own.
  Layout layout(*this, *impl_, spec);
  layout.flow(blocks);
  impl_->check("layout");
}

}  // namespace kelvane::documents::layout
