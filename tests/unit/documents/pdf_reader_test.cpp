/*
 * Writes PDFs with the layout writer and reads them back, checking page texts, the rendered raster
 * and that failures arrive as Error with a message.
 */
#include <gtest/gtest.h>

#include "core/error.h"
#include "documents/pdf_layout.h"
#include "documents/pdf_reader.h"
#include "support/pdf_check.h"
#include "support/test_env.h"

using namespace kelvane;
using namespace kelvane::documents;
namespace fs = std::filesystem;

namespace {

// The text mixes ASCII with a two-byte and a three-byte UTF-8 character, so the search in the test
// also fails if the encoding is damaged on the way.
fs::path three_pages(const fs::path& dir) {
  layout::PdfWriter w;
  for (int i = 1; i <= 3; ++i) {
    void* page = w.add_page(layout::A4_WIDTH, layout::A4_HEIGHT);
    w.draw_text(page, 72, 700, "Page " + std::to_string(i) + " caf\xC3\xA9 \xE2\x80\x94 end", layout::Font::Regular, 12,
                {});
  }
  fs::path p = dir / "three.pdf";
  w.save(p);
  return p;
}

}  // namespace

TEST(PdfReader, CountsReadsAndRendersPages) {
  test::TempDir dir;
  fs::path pdf = three_pages(dir.path());
  EXPECT_EQ(test::pdf_page_count(pdf), 3);
  auto all = pdf_page_texts(pdf);
  ASSERT_EQ(all.size(), 3u);
  EXPECT_NE(all[2].find("Page 3 caf\xC3\xA9 \xE2\x80\x94 end"), std::string::npos) << all[2];
  // The second argument is an upper limit: 2 stops after two pages, 5 still gives the three that
  // exist.
  EXPECT_EQ(pdf_page_texts(pdf, 2).size(), 2u);
  EXPECT_EQ(pdf_page_texts(pdf, 5).size(), 3u);

  auto r = test::pdf_render_page(pdf, 1);
  // A4 is about 595 x 842 points, so the default scale gives two pixels per point.
  EXPECT_EQ(r.width, 1191);
  EXPECT_EQ(r.height, 1684);
  // Rows may be padded beyond three bytes a pixel, so the buffer size follows the stride, not the
  // width.
  EXPECT_GE(r.stride, r.width * 3);
  EXPECT_EQ(r.rgb.size(), static_cast<size_t>(r.stride) * r.height);
  auto corner = test::pixel(r, 0, 0);
  EXPECT_EQ(corner.r + corner.g + corner.b, 3 * 255);  // white paper, no alpha
}

TEST(PdfReader, FailuresCarryTheReadersMessage) {
  test::TempDir dir;
  fs::path junk = dir.path() / "junk.pdf";
  test::write_file(junk, "this is not a PDF at all");
  struct Case {
    fs::path path;
    std::string message_part;
  } cases[] = {{dir.path() / "missing.pdf", "No such file"}, {junk, ""}};
  for (const auto& c : cases) {
    try {
      pdf_page_texts(c.path);
      ADD_FAILURE() << c.path << " was read";
    } catch (const Error& e) {
      EXPECT_FALSE(std::string(e.what()).empty());
      EXPECT_NE(std::string(e.what()).find(c.message_part), std::string::npos) << e.what();
    }
  }
  // Page indexes count from zero; 7 lies past the last page, 2.
  EXPECT_THROW(test::pdf_render_page(three_pages(dir.path()), 7), Error);
}
