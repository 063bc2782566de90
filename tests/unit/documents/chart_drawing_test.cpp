#include "documents/chart_drawing.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/formats.h"
#include "documents/pdf_layout.h"
#include "documents/pdf_reader.h"
#include "support/pdf_check.h"
#include "support/test_env.h"

using namespace kelvane;
using namespace kelvane::documents;
namespace fs = std::filesystem;

// Ticks are whole amounts in steps of 1, 2, 2.5 or 5 times a power of ten, from a multiple of
// the step at or below the lowest value (0 at most) to one at or above the highest.
TEST(ChartScale, RoundedWholeSteps) {
  struct Case {
    double low, high;
    ChartScale want;
  } cases[] = {
      {0, 0, {0, 1, 1}},           {0, 3, {0, 3, 1}},
      {0, 7, {0, 8, 2}},           {0, 12345, {0, 12500, 2500}},
      {0, 0.4, {0, 1, 1}},         {-1200, 5000, {-2000, 6000, 2000}},
      {-300, -50, {-300, 0, 100}}, {500, 1000, {0, 1000, 200}},
      {0, 1e9, {0, 1e9, 2e8}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.low) + " to " + std::to_string(c.high));
    auto s = chart_scale(c.low, c.high);
    EXPECT_DOUBLE_EQ(s.low, c.want.low);
    EXPECT_DOUBLE_EQ(s.high, c.want.high);
    EXPECT_DOUBLE_EQ(s.step, c.want.step);
  }
}

// Printed in grey, the bar series and the line stay apart: their lightness differs by a clear step.
TEST(ChartColours, SeriesAreApartInGrey) {
  auto grey = [](layout::Color c) { return 0.299 * c.r + 0.587 * c.g + 0.114 * c.b; };
  std::vector<double> greys{grey(chart_line_color())};
  for (size_t s = 0; s < 3; ++s) greys.push_back(grey(chart_bar_color(s)));
  for (size_t i = 0; i < greys.size(); ++i)
    for (size_t j = i + 1; j < greys.size(); ++j) EXPECT_GT(std::abs(greys[i] - greys[j]), 0.15) << i << " " << j;
}

namespace {

// A chart flowed between 15 mm margins on an A4 page.
fs::path flowed(const fs::path& dir, const Chart& chart) {
  layout::PdfWriter w;
  layout::PageSpec page;
  page.left = page.right = page.top = page.bottom = 15 * layout::MM;
  w.flow(page, {chart_block(chart)});
  fs::create_directories(dir);
  auto path = dir / "chart.pdf";
  w.save(path);
  return path;
}

// Whether some pixel of the page left of `left` or right of `right` (points) is not white.
bool marks_outside(const Raster& r, double left, double right) {
  for (int y = 0; y < r.height; ++y)
    for (int x = 0; x < r.width; ++x) {
      if (x >= left - 1 && x <= right + 1) continue;
      auto p = test::pixel(r, x, y);
      if (p.r < 250 || p.g < 250 || p.b < 250) return true;
    }
  return false;
}

}  // namespace

// Many groups with long labels in other scripts, negative bars and a line: the labels are shaped
// (read back as typed) and nothing is drawn outside the margins.
TEST(ChartDrawing, CrowdedChartsStayInsideTheMarginsAndLabelsReadBack) {
  test::TestEnv env;
  Chart vertical;
  vertical.title = "Received and Spent";
  ChartSeries a{"Received", {}}, b{"Expenses", {}}, net{"Net", {}};
  for (int g = 0; g < 32; ++g) {
    vertical.groups.push_back(g == 0   ? "\u0645\u062D\u0645\u062F \u0639\u0628\u062F \u0627\u0644\u0644\u0647 2026"
                              : g == 1 ? "\u738B\u5C0F\u660E 2026"
                                       : "Q" + std::to_string(g % 4 + 1) + " " + std::to_string(2018 + g / 4));
    a.values.push_back(100000.0 * g);
    b.values.push_back(g % 3 == 0 ? -25000.0 : 180000.0);
    net.values.push_back(a.values.back() - b.values.back());
  }
  vertical.bars = {a, b};
  vertical.line = net;
  Chart horizontal;
  horizontal.title = "Where the Money Went";
  horizontal.direction = ChartDirection::horizontal;
  ChartSeries spent{"Expenses / Bad Debt", {}};
  const std::string long_urdu =
      "\u06A9\u0631\u0627\u06CC\u06C1 \u0627\u0648\u0631 \u0628\u062C\u0644\u06CC \u06A9\u06D2 \u0628\u0644 "
      "\u0627\u0648\u0631 \u062F\u0648\u0633\u0631\u06D2 \u0627\u062E\u0631\u0627\u062C\u0627\u062A "
      "\u06A9\u0627 \u062D\u0633\u0627\u0628";
  for (const std::string& label : {std::string("Staff Salary"), std::string("\u0639\u0627\u0626\u0634\u06C1"),
                                   std::string("\u4F50\u85E4 \u82B1\u5B50"), long_urdu}) {
    horizontal.groups.push_back(label);
    spent.values.push_back(label == long_urdu ? -4200 : 987654.4);
  }
  horizontal.bars = {spent};
  // A year by month: values too wide to lie flat over their bars stand upright, still read back.
  Chart monthly;
  monthly.title = "By Month";
  ChartSeries in{"Received", {}}, out{"Expenses", {}};
  for (int m = 0; m < 12; ++m) {
    monthly.groups.push_back("Month " + std::to_string(m + 1));
    in.values.push_back(1469880.0 + 1000 * m);
    out.values.push_back(706730.0 + 1000 * m);
  }
  monthly.bars = {in, out};
  for (const auto* chart : {&vertical, &horizontal, &monthly}) {
    SCOPED_TRACE(chart->title);
    auto path = flowed(env.paths.documents_dir / chart->title, *chart);
    std::string text = test::one_spaced(pdf_page_texts(path).at(0));
    for (size_t g = 0; g < 2; ++g) EXPECT_NE(text.find(chart->groups[g]), std::string::npos) << chart->groups[g];
    EXPECT_NE(text.find(chart->title), std::string::npos);
    EXPECT_NE(text.find(chart->bars.front().name), std::string::npos);
    if (chart == &monthly) {
      for (const auto& series : chart->bars)
        for (double v : series.values) EXPECT_NE(text.find(money_text(v)), std::string::npos) << v;
    }
    int pages = pdf_each_page_raster(path, 1, [&](int, int, const Raster& r) {
      EXPECT_FALSE(marks_outside(r, 15 * layout::MM, layout::A4_WIDTH - 15 * layout::MM));
    });
    EXPECT_EQ(pages, 1);
  }
}
