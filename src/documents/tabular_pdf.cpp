#include "documents/tabular_pdf.h"

#include <algorithm>

#include "core/database.h"
#include "core/error.h"
#include "documents/pdf_layout.h"

namespace kelvane::documents {

namespace fs = std::filesystem;
using namespace layout;

namespace {

const double PADDING = 7;

// A line break inside a cell text is drawn as a blank; cells wrap at blanks by their column.
std::string one_line(std::string s) {
  std::replace(s.begin(), s.end(), '\n', ' ');
  std::replace(s.begin(), s.end(), '\r', ' ');
  return s;
}

// The width of the widest blank-separated word of a text.
double longest_word(PdfWriter& w, const std::string& text, const Style& style) {
  double widest = 0;
  size_t i = 0;
  while (i < text.size()) {
    size_t j = text.find(' ', i);
    if (j == std::string::npos) j = text.size();
    if (j > i) widest = std::max(widest, w.text_width(std::string_view(text).substr(i, j - i), style.font, style.size));
    i = j + 1;
  }
  return widest;
}

}  // namespace

void simple_pdf(Database& db, const fs::path& path, const std::string& title, const TableData& data,
                const std::optional<Chart>& chart) {
  if (!path.parent_path().empty()) {
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    if (ec) throw Error("PDF", "Cannot write " + path.string() + ": " + ec.message());
  }
  PdfWriter w;
  std::vector<Block> blocks;
  blocks.emplace_back(para(Style{Font::Bold, 18, 22, Align::Center, 0, 6}, db.setting("center_name")));
  std::string address = db.setting("center_address");
  if (!address.empty()) blocks.emplace_back(para(Style{Font::Regular, 10, 12, Align::Center}, address));
  blocks.emplace_back(Gap{4 * MM});
  blocks.emplace_back(para(Style{Font::Bold, 14, 18, Align::Left, 12, 6}, title));
  blocks.emplace_back(Gap{5 * MM});
  if (chart) {
    blocks.push_back(chart_block(*chart));
    blocks.emplace_back(Gap{6 * MM});
  }

  size_t columns = 0;
  for (const auto& row : data) columns = std::max(columns, row.size());
  if (columns > 0) {
    const Style head{Font::Bold, 10, 12, Align::Left, 0, 0, Color::white()};
    const Style body{Font::Regular, 10, 12, Align::Left};
    Table t;
    t.repeat_rows = 1;
    // Each column's natural width fits its widest text on one line.
    t.widths.assign(columns, 2 * PADDING);
    for (size_t r = 0; r < data.size(); ++r) {
      const Style& style = r == 0 ? head : body;
      std::vector<Cell> cells;
      for (size_t c = 0; c < columns; ++c) {
        std::string text = c < data[r].size() ? one_line(data[r][c]) : std::string();
        t.widths[c] = std::max(t.widths[c], w.text_width(text, style.font, style.size) + 2 * PADDING);
        Cell cell;
        cell.items.emplace_back(para(style, text));
        cell.padding = PADDING;
        cell.valign = VAlign::Middle;
        cell.border = 0.4;
        cell.border_color = Color::hex("#9aaab5");
        cell.background = r == 0 ? Color::hex("#123b5d") : r % 2 == 1 ? Color::white() : Color::hex("#f2f6f8");
        cells.push_back(std::move(cell));
      }
      t.rows.push_back(std::move(cells));
    }
    // A table wider than the space between the margins gives the columns with long texts less
    // room, each in proportion to what its texts could lose by wrapping, so that they wrap; only
    // when the columns' longest words alone are too wide is the whole table (text, padding and
    // lines alike) scaled down uniformly until it fits.
    double width = 0;
    for (double cw : t.widths) width += cw;
    const double available = A4_WIDTH - 2 * 15 * MM;
    if (width > available) {
      // Each column's least width fits its longest word.
      std::vector<double> least(columns, 2 * PADDING);
      for (size_t r = 0; r < data.size(); ++r)
        for (size_t c = 0; c < columns; ++c) {
          const Style& style = r == 0 ? head : body;
          std::string text = c < data[r].size() ? one_line(data[r][c]) : std::string();
          least[c] = std::max(least[c], longest_word(w, text, style) + 2 * PADDING);
        }
      double least_width = 0;
      for (double cw : least) least_width += cw;
      if (least_width >= available) {
        t.widths = least;
        t.scale = available / least_width;
      } else {
        double share = (available - least_width) / (width - least_width);
        for (size_t c = 0; c < columns; ++c) t.widths[c] = least[c] + (t.widths[c] - least[c]) * share;
      }
    }
    blocks.emplace_back(std::move(t));
  }
  PageSpec page;
  page.left = page.right = page.top = page.bottom = 15 * MM;
  w.flow(page, blocks);
  w.save(path);
}

}  // namespace kelvane::documents
