#pragma once
#include <optional>
#include <string>
#include <vector>

#include "documents/pdf_layout.h"

// Bar charts drawn into a document as vector paths and shaped text: axes with rounded ticks,
// bars side by side in each group, an optional line across the groups, a legend and the value
// of every bar in the money format. The chart knows nothing of where its figures come from.

namespace kelvane::documents {

struct ChartSeries {
  std::string name;            // as the legend shows it
  std::vector<double> values;  // one per group
};

// Vertical: groups along the bottom, bars rising from zero. Horizontal: groups down the left,
// bars running right from zero, the first group at the top.
enum class ChartDirection { vertical, horizontal };

struct Chart {
  std::string title;
  ChartDirection direction = ChartDirection::vertical;
  std::vector<std::string> groups;  // their labels, as typed: any script
  std::vector<ChartSeries> bars;
  std::optional<ChartSeries> line;
  // Nothing to draw: the chart's place shows `no_data` as one line of text instead.
  bool has_data = true;
  std::string no_data;
};

// The axis from `low` to `high` (both widened to include 0) in about `steps` steps of 1, 2, 2.5
// or 5 times a power of ten, never less than 1: amounts are shown in whole units.
struct ChartScale {
  double low = 0, high = 0, step = 1;
};
ChartScale chart_scale(double low, double high, int steps = 5);

// The height a chart takes on the page, legend and labels included.
inline constexpr double CHART_HEIGHT = 70 * layout::MM;

// The chart as a block of the flowing layout, across the width between the margins and
// CHART_HEIGHT tall (one line of text when it has no data).
layout::Block chart_block(const Chart& chart);

// Draws the chart into the box (page space, y up).
void draw_chart(layout::PdfWriter& w, void* page, const Chart& chart, double x, double y, double width, double height);

// The colours of the bars, one a series in turn, and of the line: far apart in lightness, so
// that a grey print tells them apart as well as a colour one.
layout::Color chart_bar_color(size_t series);
layout::Color chart_line_color();

}  // namespace kelvane::documents
