/*
 * Draws a bar chart, with an optional line over the bars, as shapes and text on a PDF page.
 * draw_chart is the entry for a known rectangle, and chart_block wraps it as a Drawing for the
 * page layout; from there a chart goes to the vertical or the horizontal layout, or becomes one
 * sentence when it has no data. Both layouts take the range of the values, round it with
 * chart_scale, measure the texts to find how much room the plot keeps, and only then paint. The
 * order of painting matters, since later shapes cover earlier ones: grid first, then bars, then
 * the line. Coordinates grow upwards, with (x, y) as the lower left corner.
 */
#include "documents/chart_drawing.h"

#include <algorithm>
#include <cmath>

#include "core/formats.h"

namespace kelvane::documents {

using namespace layout;

namespace {

const double TITLE_SIZE = 10;
const double LEGEND_SIZE = 8;
const double AXIS_SIZE = 7;
const double VALUE_SIZE = 6.5;
const double TOP_BAND = 18;  // the title and the legend above the plot
const Color TEXT{0.1, 0.1, 0.1};
const Color MUTED{0.3, 0.3, 0.3};
const Color GRID{0.82, 0.82, 0.82};
const Color AXIS{0.35, 0.35, 0.35};
const Color OUTLINE{0.2, 0.2, 0.2};
const std::string ELLIPSIS = "\xE2\x80\xA6";

// The baseline that puts capitals of `size` centred on `middle`.
double centred_baseline(double middle, double size) { return middle - 0.36 * size; }

// The text, cut with "…" where it is wider than `room`.
std::string fitted(PdfWriter& w, const std::string& text, Font font, double size, double room) {
  if (w.text_width(text, font, size) <= room) return text;
  // Counts characters, not bytes: a UTF-8 continuation byte has the form 10xxxxxx and is skipped,
  // so a two-byte letter counts once and the cut never falls inside a character.
  size_t chars = 0;
  for (size_t i = 0; i < text.size(); ++i)
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) ++chars;
  // Binary search for the longest prefix that fits together with the ellipsis. `mid` rounds up
  // because `lo = mid` must make progress: with lo 3 and hi 4, rounding down would give 3 again
  // and loop for ever.
  size_t lo = 0, hi = chars;
  while (lo < hi) {
    size_t mid = (lo + hi + 1) / 2;
    if (w.text_width(utf8_prefix(text, mid) + ELLIPSIS, font, size) <= room)
      lo = mid;
    else
      hi = mid - 1;
  }
  // When not even one character fits beside the ellipsis the result is empty, so no lone "…" is
  // drawn.
  return lo == 0 ? std::string() : utf8_prefix(text, lo) + ELLIPSIS;
}

// Both ends start at 0, so a range holds zero even when the values are all positive or all
// negative.
struct Range {
  double low = 0, high = 0;
};

// Values of 5 and 8 give 0 to 8, because bars grow from zero. NaN and infinities are skipped, as
// one of them would spoil the whole scale. The line shares the axis with the bars, so its values
// count too.
Range value_range(const Chart& c) {
  Range r;
  auto take = [&r](const ChartSeries& s) {
    for (double v : s.values)
      if (std::isfinite(v)) {
        r.low = std::min(r.low, v);
        r.high = std::max(r.high, v);
      }
  };
  for (const auto& s : c.bars) take(s);
  if (c.line) take(*c.line);
  return r;
}

// A series may be shorter than the list of groups; a missing or non-finite value is drawn as 0.
double value_at(const ChartSeries& s, size_t group) {
  double v = group < s.values.size() ? s.values[group] : 0;
  return std::isfinite(v) ? v : 0;
}

// Takes two opposite corners in any order, so a negative bar needs no case of its own. A bar of
// value 0 has no height and leaves not even an outline.
void draw_rect(PdfWriter& w, void* page, double x0, double y0, double x1, double y1, Color fill) {
  double left = std::min(x0, x1), bottom = std::min(y0, y1);
  double width = std::abs(x1 - x0), height = std::abs(y1 - y0);
  if (width <= 0 || height <= 0) return;
  w.fill_rect(page, left, bottom, width, height, fill);
  w.stroke_path(page,
                {{left, bottom}, {left + width, bottom}, {left + width, bottom + height}, {left, bottom + height}}, 0.4,
                OUTLINE, true);
}

// The title at the left of the top band and the legend at its right: a swatch per bar series, a
// stroke with a dot for the line.
void draw_heading(PdfWriter& w, void* page, const Chart& c, double x, double top, double width) {
  double baseline = centred_baseline(top - TOP_BAND / 2, LEGEND_SIZE);
  struct Item {
    std::string name;
    bool line;
    size_t series;
  };
  // A series without a name gets no legend entry, but the others keep their own index, so each
  // swatch matches the colour of its bars.
  std::vector<Item> items;
  for (size_t s = 0; s < c.bars.size(); ++s)
    if (!c.bars[s].name.empty()) items.push_back({c.bars[s].name, false, s});
  if (c.line && !c.line->name.empty()) items.push_back({c.line->name, true, 0});
  const double swatch = 8, line_key = 16, gap = 4, between = 12;
  double legend = 0;
  for (const auto& it : items)
    legend += (it.line ? line_key : swatch) + gap + w.text_width(it.name, Font::Regular, LEGEND_SIZE) + between;
  if (legend > 0) legend -= between;
  // The legend may take at most 60 % of the width, which leaves the rest to the title; longer
  // names are cut below to what remains before the right edge.
  legend = std::min(legend, width * 0.6);
  double lx = x + width - legend;
  for (const auto& it : items) {
    double key = it.line ? line_key : swatch;
    double middle = top - TOP_BAND / 2;
    if (it.line) {
      w.stroke_path(page, {{lx, middle}, {lx + key, middle}}, 1.4, chart_line_color());
      w.fill_circle(page, lx + key / 2, middle, 2, chart_line_color());
    } else {
      draw_rect(w, page, lx, middle - swatch / 2, lx + swatch, middle + swatch / 2, chart_bar_color(it.series));
    }
    lx += key + gap;
    std::string name = fitted(w, it.name, Font::Regular, LEGEND_SIZE, x + width - lx);
    w.draw_text(page, lx, baseline, name, Font::Regular, LEGEND_SIZE, TEXT);
    lx += w.text_width(name, Font::Regular, LEGEND_SIZE) + between;
  }
  if (!c.title.empty()) {
    // The title is cut to end one gap before the legend starts.
    double room = width - legend - between;
    std::string title = fitted(w, c.title, Font::Bold, TITLE_SIZE, room);
    w.draw_text(page, x, centred_baseline(top - TOP_BAND / 2, TITLE_SIZE), title, Font::Bold, TITLE_SIZE, TEXT);
  }
}

// Expects a positive step, which chart_scale gives. The margin of a thousandth of a step keeps the
// last tick when repeated adding overshoots slightly, and turns a near-zero tick into exactly 0,
// which the `t == 0` tests for the darker zero line depend on.
std::vector<double> ticks_of(const ChartScale& s) {
  std::vector<double> t;
  for (double v = s.low; v <= s.high + s.step / 1000; v += s.step) t.push_back(std::abs(v) < s.step / 1000 ? 0 : v);
  return t;
}

void draw_vertical(PdfWriter& w, void* page, const Chart& c, double x, double y, double width, double height) {
  const size_t groups = c.groups.size();
  Range r = value_range(c);
  ChartScale scale = chart_scale(r.low, r.high);
  auto ticks = ticks_of(scale);
  double axis_w = 0;
  for (double t : ticks) axis_w = std::max(axis_w, w.text_width(money_text(t), Font::Regular, AXIS_SIZE));
  const double plot_left = x + axis_w + 5, plot_right = x + width;
  const double slot = (plot_right - plot_left) / static_cast<double>(std::max<size_t>(groups, 1));
  // Group labels lie flat under their group when the widest fits; else they slant at 45°,
  // ending under the group, and only every n-th is shown where even slanted ones would touch.
  double widest = 0;
  for (const auto& g : c.groups) widest = std::max(widest, w.text_width(g, Font::Regular, AXIS_SIZE));
  const bool slanted = widest + 3 > slot;
  const double slant_room = std::min(widest, 70.0);
  // A text at 45° takes its length times √0.5 in height: the longest allowed, 70, needs about
  // 49.5, plus 11 for the letters and the gap.
  const double label_h = slanted ? slant_room * std::sqrt(0.5) + AXIS_SIZE + 4 : AXIS_SIZE + 6;
  // Neighbouring slanted labels lie slot × √0.5 apart, measured across the text. With a slot of 8
  // that is about 5.7 against the 9.1 a line needs, so every second label is shown.
  const size_t every =
      slanted ? std::max<size_t>(1, static_cast<size_t>(std::ceil(AXIS_SIZE * 1.3 / (slot * std::sqrt(0.5))))) : 1;
  // Values sit flat above their bars when they fit the bar's slot, upright when the bar is wide
  // enough for a line of text, and are left out (the table under the chart has them) where the
  // bars are thinner still.
  const size_t series = std::max<size_t>(c.bars.size(), 1);
  // The bars of a group share 80 % of its slot, each at most 60 wide: a slot of 100 with two
  // series gives bars of 40 and an inset of 10 on both sides.
  const double bar_w = std::min(slot * 0.8 / static_cast<double>(series), 60.0);
  const double bar_inset = (slot - bar_w * static_cast<double>(series)) / 2;
  double value_w = 0;
  for (const auto& s : c.bars)
    for (size_t g = 0; g < groups; ++g)
      value_w = std::max(value_w, w.text_width(money_text(value_at(s, g)), Font::Regular, VALUE_SIZE));
  enum class Values { flat, upright, none };
  Values values = value_w + 1 <= slot / static_cast<double>(series) ? Values::flat
                  : bar_w >= VALUE_SIZE + 1                         ? Values::upright
                                                                    : Values::none;
  // Room kept above the plot so that the value over the tallest bar stays clear of the heading; an
  // upright value needs its whole length there.
  const double headroom = values == Values::flat ? VALUE_SIZE + 4 : values == Values::upright ? value_w + 4 : 2;
  const double plot_bottom = y + label_h, plot_top = y + height - TOP_BAND - headroom;
  // Linear from the scale to the page: with a scale of 0 to 100 on a plot from 50 to 250, the
  // value 25 lands at 100. chart_scale keeps high above low, so the divisor is not zero.
  auto y_of = [&](double v) {
    return plot_bottom + (v - scale.low) / (scale.high - scale.low) * (plot_top - plot_bottom);
  };
  draw_heading(w, page, c, x, y + height, width);
  for (double t : ticks) {
    double ty = y_of(t);
    w.stroke_path(page, {{plot_left, ty}, {plot_right, ty}}, t == 0 ? 0.8 : 0.4, t == 0 ? AXIS : GRID);
    std::string label = money_text(t);
    w.draw_text(page, plot_left - 4 - w.text_width(label, Font::Regular, AXIS_SIZE), centred_baseline(ty, AXIS_SIZE),
                label, Font::Regular, AXIS_SIZE, MUTED);
  }
  w.stroke_path(page, {{plot_left, plot_bottom}, {plot_left, plot_top}}, 0.8, AXIS);
  const double zero = y_of(0);
  auto bar_left = [&](size_t g, size_t s) {
    return plot_left + slot * static_cast<double>(g) + bar_inset + bar_w * static_cast<double>(s);
  };
  for (size_t g = 0; g < groups; ++g)
    for (size_t s = 0; s < c.bars.size(); ++s)
      draw_rect(w, page, bar_left(g, s), zero, bar_left(g, s) + bar_w, y_of(value_at(c.bars[s], g)),
                chart_bar_color(s));
  // The line over the bars, the values over the line.
  if (c.line && groups > 0) {
    std::vector<Point> points;
    for (size_t g = 0; g < groups; ++g)
      points.push_back({plot_left + slot * (static_cast<double>(g) + 0.5), y_of(value_at(*c.line, g))});
    w.stroke_path(page, points, 1.4, chart_line_color());
    for (const auto& p : points) w.fill_circle(page, p.x, p.y, 2, chart_line_color());
  }
  for (size_t g = 0; g < groups; ++g) {
    for (size_t s = 0; s < c.bars.size() && values != Values::none; ++s) {
      double v = value_at(c.bars[s], g);
      double bx = bar_left(g, s);
      std::string label = money_text(v);
      double lw = w.text_width(label, Font::Regular, VALUE_SIZE);
      // A negative bar's value stands above the zero line, where its bar leaves room.
      double base = std::max(y_of(v), zero) + 2;
      // Upright text is turned by 90°, so its baseline is moved sideways from the bar's middle, by
      // the same 0.36 that centred_baseline uses.
      if (values == Values::flat)
        w.draw_text(page, bx + (bar_w - lw) / 2, base, label, Font::Regular, VALUE_SIZE, TEXT);
      else
        w.draw_text(page, bx + bar_w / 2 + 0.36 * VALUE_SIZE, base, label, Font::Regular, VALUE_SIZE, TEXT, 90);
    }
    // Thins out the group labels only; the values above were drawn for each group.
    if (g % every != 0) continue;
    double centre = plot_left + slot * (static_cast<double>(g) + 0.5);
    if (slanted) {
      // The first labels are cut where they would reach past the chart's left edge.
      double room = std::min(slant_room, (centre - x) / std::sqrt(0.5));
      std::string label = fitted(w, c.groups[g], Font::Regular, AXIS_SIZE, room);
      double lw = w.text_width(label, Font::Regular, AXIS_SIZE);
      // The text starts `d` to the left and `d` below, so that its end arrives under the group.
      // The quarter-size shifts move the baseline down and right, so the middle of the letters,
      // not their foot, follows that diagonal.
      double d = lw * std::sqrt(0.5);
      w.draw_text(page, centre - d + 0.25 * AXIS_SIZE, plot_bottom - 4 - d - 0.25 * AXIS_SIZE, label, Font::Regular,
                  AXIS_SIZE, TEXT, 45);
    } else {
      double lw = w.text_width(c.groups[g], Font::Regular, AXIS_SIZE);
      w.draw_text(page, centre - lw / 2, plot_bottom - 4 - AXIS_SIZE * 0.72, c.groups[g], Font::Regular, AXIS_SIZE,
                  TEXT);
    }
  }
}

// The vertical layout turned on its side: values run along x, and the groups fill rows from the
// top down, the first one uppermost. Group labels get at most 30 % of the width and are cut beyond
// that.
void draw_horizontal(PdfWriter& w, void* page, const Chart& c, double x, double y, double width, double height) {
  const size_t groups = c.groups.size();
  Range r = value_range(c);
  ChartScale scale = chart_scale(r.low, r.high);
  auto ticks = ticks_of(scale);
  const double label_size = 8;
  double widest = 0;
  for (const auto& g : c.groups) widest = std::max(widest, w.text_width(g, Font::Regular, label_size));
  const double label_w = std::min(widest, width * 0.3);
  double value_w = 0;
  for (const auto& s : c.bars)
    for (size_t g = 0; g < groups; ++g)
      value_w = std::max(value_w, w.text_width(money_text(value_at(s, g)), Font::Regular, VALUE_SIZE));
  double last_tick = w.text_width(money_text(scale.high), Font::Regular, AXIS_SIZE);
  const double plot_left = x + label_w + 6;
  // The right margin holds the value text past the longest bar, or half of the last tick's label,
  // which is centred on the plot's edge, whichever is wider.
  const double plot_right = x + width - std::max(value_w + 4, last_tick / 2);
  const double plot_bottom = y + AXIS_SIZE + 6, plot_top = y + height - TOP_BAND;
  auto x_of = [&](double v) {
    return plot_left + (v - scale.low) / (scale.high - scale.low) * (plot_right - plot_left);
  };
  draw_heading(w, page, c, x, y + height, width);
  for (double t : ticks) {
    double tx = x_of(t);
    w.stroke_path(page, {{tx, plot_bottom}, {tx, plot_top}}, t == 0 ? 0.8 : 0.4, t == 0 ? AXIS : GRID);
    std::string label = money_text(t);
    w.draw_text(page, tx - w.text_width(label, Font::Regular, AXIS_SIZE) / 2, plot_bottom - 4 - AXIS_SIZE * 0.72, label,
                Font::Regular, AXIS_SIZE, MUTED);
  }
  w.stroke_path(page, {{plot_left, plot_bottom}, {plot_right, plot_bottom}}, 0.8, AXIS);
  const double row = (plot_top - plot_bottom) / static_cast<double>(std::max<size_t>(groups, 1));
  const size_t series = std::max<size_t>(c.bars.size(), 1);
  // A group takes 70 % of its row, at most 16 per series: a row of 40 with two series gives 28, so
  // bars of 14.
  const double thick = std::min(row * 0.7, 16.0 * static_cast<double>(series));
  const double bar_h = thick / static_cast<double>(series);
  const double zero = x_of(0);
  for (size_t g = 0; g < groups; ++g) {
    double middle = plot_top - row * (static_cast<double>(g) + 0.5);
    std::string label = fitted(w, c.groups[g], Font::Regular, label_size, label_w);
    w.draw_text(page, plot_left - 6 - w.text_width(label, Font::Regular, label_size),
                centred_baseline(middle, label_size), label, Font::Regular, label_size, TEXT);
    for (size_t s = 0; s < c.bars.size(); ++s) {
      double v = value_at(c.bars[s], g);
      double top = middle + thick / 2 - bar_h * static_cast<double>(s);
      draw_rect(w, page, zero, top - bar_h, x_of(v), top, chart_bar_color(s));
      // Bars thinner than 5.2 go without their value, since the texts of neighbouring bars would
      // run into each other.
      if (bar_h < VALUE_SIZE * 0.8) continue;
      // A negative bar's value stands right of the zero line, where its bar leaves room.
      w.draw_text(page, std::max(x_of(v), zero) + 3, centred_baseline(top - bar_h / 2, VALUE_SIZE), money_text(v),
                  Font::Regular, VALUE_SIZE, TEXT);
    }
  }
  // The line runs down the page through the middle of each row, with its value measured along x.
  if (c.line && groups > 0) {
    std::vector<Point> points;
    for (size_t g = 0; g < groups; ++g)
      points.push_back({x_of(value_at(*c.line, g)), plot_top - row * (static_cast<double>(g) + 0.5)});
    w.stroke_path(page, points, 1.4, chart_line_color());
    for (const auto& p : points) w.fill_circle(page, p.x, p.y, 2, chart_line_color());
  }
}

const double NO_DATA_HEIGHT = 16;
const double NO_DATA_SIZE = 10;

}  // namespace

// Widens the range to include zero and rounds both ends outwards to a multiple of a round step.
// For -30 to 100 in 5 steps the raw step is 26; 10, 20 and 25 are too small, so 50 is taken and
// the scale runs from -50 to 100. `steps` is a target, not a promise: this one has three.
ChartScale chart_scale(double low, double high, int steps) {
  low = std::min(low, 0.0);
  high = std::max(high, 0.0);
  // The floor of 1 keeps steps at whole amounts and the logarithm defined when all values are 0.
  double raw = std::max((high - low) / std::max(steps, 1), 1.0);
  double power = std::pow(10.0, std::floor(std::log10(raw)));
  double step = 10 * power;
  for (double m : {1.0, 2.0, 2.5, 5.0, 10.0})
    // 2.5 of a unit is no whole amount
    if (m * power >= raw * (1 - 1e-9) && !(m == 2.5 && power < 10)) {
      step = m * power;
      break;
    }
  // The 1e-9 absorbs rounding error, so that a range ending just on a multiple does not gain an
  // extra step.
  ChartScale s{std::floor(low / step + 1e-9) * step, std::ceil(high / step - 1e-9) * step, step};
  // All-zero data would give a scale without length, and the layouts divide by that length; it
  // becomes 0 to 1 instead.
  if (s.high <= s.low) s.high = s.low + step;
  return s;
}

Color chart_bar_color(size_t series) {
  // A dark blue, a light ochre, a middle teal: about 30 %, 75 % and 50 % grey when printed in grey.
  static const Color COLORS[] = {Color::hex("#24557f"), Color::hex("#f0b861"), Color::hex("#4f9a94")};
  // The colours repeat after three series, so a fourth looks like the first.
  return COLORS[series % 3];
}

Color chart_line_color() { return Color{0.08, 0.08, 0.08}; }

void draw_chart(PdfWriter& w, void* page, const Chart& chart, double x, double y, double width, double height) {
  // `has_data` decides, not the values: a chart of zeros with the flag set is still drawn with its
  // axes.
  if (!chart.has_data || chart.groups.empty()) {
    if (!chart.title.empty())
      w.draw_text(page, x, centred_baseline(y + height / 2, NO_DATA_SIZE),
                  fitted(w, chart.title + ": " + chart.no_data, Font::Oblique, NO_DATA_SIZE, width), Font::Oblique,
                  NO_DATA_SIZE, MUTED);
    else
      w.draw_text(page, x, centred_baseline(y + height / 2, NO_DATA_SIZE),
                  fitted(w, chart.no_data, Font::Oblique, NO_DATA_SIZE, width), Font::Oblique, NO_DATA_SIZE, MUTED);
    return;
  }
  if (chart.direction == ChartDirection::vertical)
    draw_vertical(w, page, chart, x, y, width, height);
  else
    draw_horizontal(w, page, chart, x, y, width, height);
}

// The lambda holds its own copy of the chart, so the block can be drawn after the caller's chart
// is gone. The test for an empty chart must stay the same as in draw_chart, or the reserved height
// would not suit what is drawn.
Block chart_block(const Chart& chart) {
  bool empty = !chart.has_data || chart.groups.empty();
  return Drawing{empty ? NO_DATA_HEIGHT : CHART_HEIGHT,
                 [chart](PdfWriter& w, void* page, double x, double y, double width, double height) {
                   draw_chart(w, page, chart, x, y, width, height);
                 }};
}

}  // namespace kelvane::documents
