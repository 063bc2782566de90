#include <gtest/gtest.h>

#include <sstream>

#include "documents/pdf_layout.h"
#include "documents/pdf_reader.h"
#include "support/pdf_check.h"
#include "support/test_env.h"

using namespace kelvane;
using namespace kelvane::documents::layout;
namespace fs = std::filesystem;

TEST(PdfLayout, MeasuresWithTheFontsOwnMetrics) {
  PdfWriter w;
  // Helvetica's widths, from a face drawn on a finer grid (2048 units to the em, not 1000).
  EXPECT_NEAR(w.text_width("Invoice / Patient Receipt", Font::Bold, 20), 230.08, 0.05);
  EXPECT_NEAR(w.text_width("iiii", Font::Regular, 10), 4 * 2.22, 0.01);
  EXPECT_NEAR(w.text_width("\xE2\x80\x94", Font::Regular, 10), 10.0, 0.01);  // em dash: a whole em
  // Letters outside Latin are measured in the face that draws them, not as zero or as "?".
  double omega = w.text_width("\xCE\xA9", Font::Regular, 10);
  EXPECT_GT(omega, 5);
  EXPECT_NEAR(w.text_width("\xCE\xA9\xCE\xA9 ab", Font::Regular, 10),
              2 * omega + w.text_width(" ab", Font::Regular, 10), 0.01);
  // Every face has its counterpart installed by the set-up script.
  for (Font f : {Font::Bold, Font::Oblique}) EXPECT_GT(w.text_width("\xCE\xA9", f, 10), 5);
}

TEST(PdfLayout, WrapsWordsWithinTheMarginsAndKeepsThemInOrder) {
  test::TempDir dir;
  std::string words;
  for (int i = 1; i <= 120; ++i) words += (i > 1 ? " " : "") + std::string("word") + std::to_string(i);
  PdfWriter w;
  PageSpec page;
  page.left = page.right = page.top = page.bottom = 100;
  w.flow(page, {para(Style{Font::Regular, 12, 14, Align::Right}, words), Gap{20},
                para(Style{Font::Oblique, 12, 14}, "after")});
  fs::path pdf = dir.path() / "wrap.pdf";
  w.save(pdf);
  std::string text = test::pdf_text(pdf);
  std::istringstream lines(text);
  std::string line, joined;
  int count = 0;
  while (std::getline(lines, line))
    if (line.rfind("word", 0) == 0) {
      ++count;
      EXPECT_LE(w.text_width(line, Font::Regular, 12), page.width - 200 + 0.5) << line;
      joined += (joined.empty() ? "" : " ") + line;
    }
  EXPECT_GT(count, 5);
  EXPECT_EQ(joined, words);
  EXPECT_TRUE(test::in_order(text, {"word120", "after"}));
}

TEST(PdfLayout, ACharacterNoFaceHasIsDrawnAsAVisibleBoxAndAnEmojiAsItself) {
  test::TempDir dir;
  struct Case {
    const char* name;
    std::string text;
    bool has_glyph;
  } cases[] = {{"emoji", "\xF0\x9F\x98\x80", true}, {"private-use character", "\xF4\x8F\xBF\xBD", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PdfWriter w;
    EXPECT_EQ(w.missing_glyphs(c.text, Font::Regular).empty(), c.has_glyph);
    EXPECT_GT(w.text_width(c.text, Font::Regular, 20), 8) << "takes room";
    void* page = w.add_page(100, 100);
    w.draw_text(page, 40, 40, c.text, Font::Regular, 20, {});
    fs::path pdf = dir.path() / "one.pdf";
    w.save(pdf);
    auto r = test::pdf_render_page(pdf, 0, 1.0f);
    int dark = 0;
    for (int y = 30; y < 65; ++y)
      for (int x = 35; x < 75; ++x) dark += test::pixel(r, x, y).r < 128;
    EXPECT_GT(dark, 20) << "drawn, not dropped";
    if (c.has_glyph) {
      EXPECT_NE(test::pdf_text(pdf).find(c.text), std::string::npos);
    }
  }
}

// How far the top of a stem sits right of its foot, in pixels of a raster at 72 dots per inch.
int lean_of_stem(const fs::path& pdf) {
  auto r = test::pdf_render_page(pdf, 0, 1.0f);
  int top = -1, bottom = -1;
  for (int y = 0; y < r.height; ++y)
    for (int x = 0; x < r.width; ++x)
      if (test::pixel(r, x, y).r < 128) {
        if (top < 0) top = y;
        bottom = y;
      }
  if (top < 0) return -1000;
  auto leftmost = [&](int y) {
    for (int x = 0; x < r.width; ++x)
      if (test::pixel(r, x, y).r < 128) return x;
    return -1;
  };
  int h = bottom - top;
  return leftmost(top + h / 10) - leftmost(bottom - h / 10);
}

// The oblique style leans forward as Helvetica-Oblique does, drawn with the shaper or without it.
TEST(PdfLayout, ObliqueTextLeansForward) {
  test::TempDir dir;
  struct Case {
    const char* name;
    Font font;
    bool shaped;
    bool leans;
  } cases[] = {{"regular, unshaped", Font::Regular, false, false},
               {"oblique, unshaped", Font::Oblique, false, true},
               {"regular, shaped", Font::Regular, true, false},
               {"oblique, shaped", Font::Oblique, true, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PdfWriter w;
    fs::path pdf = dir.path() / "stem.pdf";
    if (c.shaped) {
      w.draw_text(w.add_page(200, 200), 50, 50, "l", c.font, 120, {});
    } else {
      PageSpec page{200, 200, 50, 50, 40, 40};
      w.flow(page, {para(Style{c.font, 120, 130}, "l")});
    }
    w.save(pdf);
    int lean = lean_of_stem(pdf);
    if (c.leans) {
      EXPECT_GE(lean, 10);  // about a fifth of the stem's height
    } else {
      EXPECT_LE(std::abs(lean), 1);
    }
  }
}
