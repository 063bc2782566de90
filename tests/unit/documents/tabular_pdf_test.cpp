/*
 * Writes table reports with simple_pdf and judges them from the finished file: by the text that
 * PDF readers extract from it and by the pixels of its first page, rendered at zoom 1. The fixture
 * gives each test a database holding the centre's name and address, which the report prints above
 * its title, and one output path. The first row of the table data is the heading row. The pixel
 * checks find the table by the colour of its grid lines, so they depend on the table's colours as
 * well as on its layout.
 */
#include <gtest/gtest.h>

#include "core/error.h"
#include "documents/pdf_reader.h"
#include "documents/tabular_pdf.h"
#include "support/pdf_check.h"
#include "support/test_env.h"

using namespace kelvane;
using namespace kelvane::documents;
using test::in_order;
namespace fs = std::filesystem;

namespace {

// A PDF point is 1/72 inch and an inch is 25.4 mm, so at one pixel per point a 15 mm margin is
// about 42.5 pixels.
const double PX_PER_MM = 72 / 25.4;  // zoom 1

struct TabularScene : ::testing::Test {
  test::TestEnv env;
  Database& db = *env.db;
  fs::path out = env.paths.documents_dir / "deep" / "Cash_&_Bank_Book_2026-03-01_2026-03-14.pdf";
  void SetUp() override {
    db.set_setting("center_name", "Kelvane Imaging Centre");
    db.set_setting("center_address", "12 Mall Road, Lahore");
  }
};

// Columns of dark-enough pixels in one pixel row: where the grid's vertical lines are.
std::vector<int> grid_columns(const Raster& r, int y) {
  std::vector<int> xs;
  for (int x = 0; x < r.width; ++x) {
    auto p = test::pixel(r, x, y);
    // Red from 95 to 199, with more blue than red. That leaves out white, the pale rows (red 242),
    // the dark heading (red 18) and the neutral grey edges of black text, where blue equals red.
    if (p.r < 200 && std::abs(p.r - 0x9a) < 60 && p.b > p.r) xs.push_back(x);
  }
  return xs;
}

}  // namespace

TEST_F(TabularScene, BlocksInOrderAndTheHeadingRowOnEveryPage) {
  TableData data{{"Date", "Description", "Amount"}};
  // Seventy entries are more than one page holds, which forces the second page checked below.
  for (int i = 1; i <= 70; ++i) data.push_back({"2026-03-01", "Entry " + std::to_string(i), std::to_string(i * 100)});
  simple_pdf(db, out, "Cash & Bank Book \xE2\x80\x94 <b>not markup</b>", data);
  ASSERT_TRUE(fs::exists(out));
  auto pages = pdf_page_texts(out);
  ASSERT_GE(pages.size(), 2u);
  EXPECT_TRUE(in_order(
      pages[0], {"Kelvane Imaging Centre", "12 Mall Road, Lahore", "Cash & Bank Book \xE2\x80\x94 <b>not markup</b>",
                 "Date", "Description", "Amount", "2026-03-01", "Entry 1\n", "100"}));
  EXPECT_TRUE(in_order(pages[1], {"Date", "Description", "Amount", "2026-03-01"}));
  EXPECT_EQ(pages[1].find("Kelvane Imaging Centre"), std::string::npos);
  EXPECT_NE(test::pdf_text(out).find("Entry 70"), std::string::npos);

  // Body rows alternate white and pale grey-blue, starting with white, under the dark heading.
  auto r = test::pdf_render_page(out, 0, 1.0f);
  int left = r.width;
  for (int y = 0; y < r.height; ++y)
    for (int x : grid_columns(r, y)) left = std::min(left, x);
  // One letter for each band of colour down the page: a run of equal pixels adds a single letter,
  // and pixels of any other colour, such as grid lines, add none.
  std::string seq;
  for (int y = 0; y < r.height; ++y) {
    // Three pixels to the right of the outermost grid line is inside the first cell, past the line
    // itself.
    auto p = test::pixel(r, left + 3, y);
    auto near = [&](int r0, int g0, int b0) {
      return std::abs(p.r - r0) + std::abs(p.g - g0) + std::abs(p.b - b0) < 8;
    };
    char k = near(0x12, 0x3b, 0x5d) ? 'H' : near(255, 255, 255) ? 'w' : near(0xf2, 0xf6, 0xf8) ? 'g' : 0;
    if (k && (seq.empty() || seq.back() != k)) seq += k;
  }
  ASSERT_NE(seq.find('H'), std::string::npos) << seq;
  // The page above the table is white too, so reading starts at the first H. Seven letters are the
  // heading and six rows; two neighbouring rows of one colour would merge into one letter and
  // break the pattern.
  EXPECT_EQ(seq.substr(seq.find('H'), 7), "Hwgwgwg") << seq;
}

TEST_F(TabularScene, EmptyReportAndEmptyAddress) {
  db.set_setting("center_address", "");
  simple_pdf(db, out, "Inventory Stock Report", {{"Item", "Quantity"}});
  std::string t = test::pdf_text(out);
  EXPECT_TRUE(in_order(t, {"Kelvane Imaging Centre", "Inventory Stock Report", "Item", "Quantity"}));
  EXPECT_EQ(test::pdf_page_count(out), 1);
}

TEST_F(TabularScene, ColumnsAreAsWideAsTheirWidestTextLongTextsWrapAndLongWordsScaleTheTable) {
  const std::string words = std::string(40, 'W') + " a very long description";
  struct Case {
    const char* name;
    std::string long_text;
    bool full_width, wrapped, scaled;
  } cases[] = {{"narrow", "Short", false, false, false},
               {"long text", words, true, true, false},
               {"a word wider than the page", std::string(70, 'W') + " end", true, true, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case writes over the file of the one before. The "z" sits in a short row of its own, so
    // its height shows the text size of the whole table and not just of the long cell.
    simple_pdf(db, out, "Report", {{"A", "B"}, {"x", c.long_text}, {"yy", "z"}});
    auto r = test::pdf_render_page(out, 0, 1.0f);
    std::string t = test::pdf_text(out);
    EXPECT_NE(test::one_spaced(t).find(c.long_text), std::string::npos) << "nothing cut";
    // Wrapping puts a line break where a space was, so the raw text no longer holds the long text
    // in one piece, though the one-spaced text above does.
    EXPECT_EQ(t.find(c.long_text) == std::string::npos, c.wrapped) << t;
    // The outer vertical grid lines of the table, on the first body row.
    int left = r.width, right = 0;
    for (int y = 0; y < r.height; ++y)
      for (int xx : grid_columns(r, y)) {
        left = std::min(left, xx);
        right = std::max(right, xx);
      }
    ASSERT_LT(left, right);
    double margin = 15 * PX_PER_MM;
    EXPECT_GE(left, margin - 2);
    EXPECT_LE(right, r.width - margin + 2);
    EXPECT_NEAR((left + right) / 2.0, r.width / 2.0, 2) << "centred between the margins";
    if (c.full_width)
      EXPECT_NEAR(right - left, r.width - 2 * margin, 3) << "as wide as the margins allow";
    else
      EXPECT_LT(right - left, 200);
    // Text at the table's 10 points is about 11 points tall in poppler's word boxes.
    auto boxes = test::poppler_text(out, true);
    EXPECT_EQ(boxes.messages, "");
    double h = test::word_height(boxes.text, "z");
    if (c.scaled)
      EXPECT_LT(h, 10);
    else
      EXPECT_NEAR(h, 11.2, 0.5);
  }
}

TEST_F(TabularScene, NamesInEveryScriptReadBackInOrder) {
  TableData data{{"Patient", "Amount"}};
  for (const auto& c : test::script_names()) data.push_back({c.name, "1,500"});
  simple_pdf(db, out, "Receivables", data);
  std::string mupdf = test::one_spaced(test::pdf_text(out));
  auto poppler = test::poppler_text(out);
  EXPECT_EQ(poppler.messages, "");
  std::vector<std::string> in_rows;
  for (const auto& c : test::script_names()) {
    SCOPED_TRACE(c.script);
    if (c.mupdf_reads) {
      // Name and amount go in as pairs, so the order check also shows that each amount follows its
      // own name. Names that MuPDF does not read back are looked for in poppler's text instead,
      // without their order.
      in_rows.push_back(c.name);
      in_rows.push_back("1,500");
    } else {
      EXPECT_NE(test::one_spaced(poppler.text).find(c.name), std::string::npos);
    }
  }
  EXPECT_TRUE(in_order(mupdf, in_rows));
}

TEST_F(TabularScene, UnwritableDestinationSaysWhy) {
  // A plain file stands where the path needs a folder, so nothing can be written below it.
  test::write_file(env.paths.documents_dir / "file", "x");
  try {
    simple_pdf(db, env.paths.documents_dir / "file" / "r.pdf", "Report", {{"A"}});
    ADD_FAILURE() << "written";
  } catch (const Error& e) {
    EXPECT_NE(std::string(e.what()).find("r.pdf"), std::string::npos) << e.what();
    // The first letter is left out so that "Not a directory" and "not a directory" both match.
    EXPECT_NE(std::string(e.what()).find("ot a directory"), std::string::npos) << e.what();
  }
}
