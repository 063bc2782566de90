/*
 * Stamps PDFs built on the spot and checks the result by its extracted text and by the colour of
 * rendered pixels. The shared source has pages that differ in size, rotation and crop box, and a
 * small wrapper stamps it with fixed defaults and returns the output's text. At scale 1.0 one
 * pixel is one point, counted from the top left, so pixel positions in the checks are layout
 * distances. The last two tests bypass the wrapper: one tells invoices from reports by page text,
 * the other drives the database-backed path, where the PDF path stored on a report row decides the
 * outcome.
 */
#include <gtest/gtest.h>

#include "branding/branded_report.h"
#include "branding/stamp.h"
#include "core/error.h"
#include "core/files.h"
#include "documents/invoice_document.h"
#include "documents/pdf_layout.h"
#include "documents/pdf_reader.h"
#include "documents/tabular_pdf.h"
#include "support/fixtures.h"
#include "support/host_tools.h"
#include "support/pdf_check.h"
#include "support/test_env.h"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

using namespace kelvane;
using namespace kelvane::documents;
using branding::stamp_pdf;
using test::in_order;
namespace fs = std::filesystem;

namespace {

// A source report: page 1 A4, page 2 A4 turned by 90 degrees, page 3 a small landscape page,
// page 4 a Letter page of which a reader shows only its crop box of 540 x 664 points.
fs::path report_source(const fs::path& dir) {
  layout::PdfWriter w;
  struct P {
    double w, h;
    int rotate;
  } pages[] = {{layout::A4_WIDTH, layout::A4_HEIGHT, 0},
               {layout::A4_WIDTH, layout::A4_HEIGHT, 90},
               {400, 300, 0},
               {612, 792, 0}};
  int n = 0;
  for (const auto& p : pages) {
    void* page = w.add_page(p.w, p.h);
    // Half the page height keeps the line clear of the band at the top and the brand at the foot,
    // and inside the crop box of the last page (396 lies between 36 and 700).
    w.draw_text(page, 100, p.h / 2, "Findings page " + std::to_string(++n), layout::Font::Regular, 11, {});
  }
  fs::path src = dir / "report.pdf";
  // Kept in a named variable because qpdf reads from this buffer without copying it; it has to
  // live until the write below is done.
  std::string bytes = w.bytes();
  QPDF q;
  q.processMemoryFile("report", bytes.data(), bytes.size());
  auto all = QPDFPageDocumentHelper(q).getAllPages();
  for (size_t i = 0; i < all.size(); ++i)
    if (pages[i].rotate) all[i].getObjectHandle().replaceKey("/Rotate", QPDFObjectHandle::newInteger(pages[i].rotate));
  // The box runs from (36, 36) to (576, 700), which gives 540 x 664. Its corner is not at zero, so
  // a stamp placed from the origin of the full page would land in the wrong spot.
  all[3].getObjectHandle().replaceKey("/CropBox",
                                      QPDFObjectHandle::newArray(QPDFObjectHandle::Rectangle(36, 36, 576, 700)));
  QPDFWriter out(q, utf8_path(src).c_str());
  out.write();
  return src;
}

// Each channel may be off by up to 3, which absorbs small rounding differences in rendering.
bool is_band(test::Rgb p) { return std::abs(p.r - 20) < 4 && std::abs(p.g - 64) < 4 && std::abs(p.b - 97) < 4; }
bool is_white(test::Rgb p) { return p.r > 240 && p.g > 240 && p.b > 240; }

// The first x from `from` where white (text on the band) shows in the rows of the name line.
int first_white_in_name_line(const Raster& r, int from) {
  // Columns are the outer loop, so the result is the leftmost white pixel in any of rows 15 to 25,
  // not the first one in the top row.
  for (int x = from; x < r.width; ++x)
    for (int y = 15; y <= 25; ++y)
      if (is_white(test::pixel(r, x, y))) return x;
  // No white at all gives -1, which fails the lower bound checked by the caller.
  return -1;
}

// The logo comes before address and phone here, though stamp_pdf takes it after them, so that a
// test can set a logo and leave the contact details at their defaults.
std::string stamp(const fs::path& src, const fs::path& dst, const std::string& name = "Kelvane Imaging Centre",
                  const fs::path& logo = {}, const std::string& address = "12 Mall Road",
                  const std::string& phone = "042-111") {
  stamp_pdf(src, dst, name, address, phone, logo, "", test::source_dir() / "assets" / "tavro-brand-logo.png", "2026");
  return test::pdf_text(dst);
}

}  // namespace

TEST(Stamp, EveryPageGetsTheBandAlongItsDisplayedTopAndTheBrandAtItsFoot) {
  test::TempDir dir;
  fs::path src = report_source(dir.path()), dst = dir.path() / "BRANDED.pdf";
  std::string text = stamp(src, dst);
  auto pages = pdf_page_texts(dst);
  ASSERT_EQ(pages.size(), 4u);
  for (size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(in_order(pages[i], {"Kelvane Imaging Centre", "12 Mall Road  |  042-111"})) << pages[i];
    EXPECT_NE(pages[i].find("Findings page " + std::to_string(i + 1)), std::string::npos);
    EXPECT_NE(pages[i].find("Powered by TAVRO"), std::string::npos);
    EXPECT_NE(pages[i].find("2026 TAVRO"), std::string::npos);
  }

  // Sizes as displayed: the turned A4 page swaps its sides, and the last page counts by its crop
  // box instead of its 612 x 792 sheet.
  struct Shape {
    int width, height;
  } shapes[] = {{595, 842}, {842, 595}, {400, 300}, {540, 664}};
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    auto r = test::pdf_render_page(dst, i, 1.0f);
    EXPECT_NEAR(r.width, shapes[i].width, 1);
    EXPECT_NEAR(r.height, shapes[i].height, 1);
    // Band: the top 58 points across the whole displayed width, nothing below it or down a side.
    EXPECT_TRUE(is_band(test::pixel(r, 2, 2)));
    EXPECT_TRUE(is_band(test::pixel(r, r.width - 3, 2)));
    // Rows 56 and 61 bracket the lower edge of the band at 58, with a little room for a blended
    // edge row.
    EXPECT_TRUE(is_band(test::pixel(r, r.width - 3, 56)));
    EXPECT_FALSE(is_band(test::pixel(r, r.width - 3, 61)));
    EXPECT_FALSE(is_band(test::pixel(r, 2, r.height / 2)));
    EXPECT_FALSE(is_band(test::pixel(r, r.width - 3, r.height / 2)));
    // Brand logo: inside the 35 x 18 box 50 points left of this page's right edge, 5 above its foot.
    int inside = 0, left_of_box = 0;
    // On a page 595 wide the box covers columns 545 to 579. More than 40 of its 630 pixels must
    // carry ink, while the 11 columns to its left must stay blank, so a logo drawn too wide or too
    // far left fails.
    for (int y = r.height - 23; y < r.height - 5; ++y) {
      for (int x = r.width - 50; x < r.width - 15; ++x) inside += !is_white(test::pixel(r, x, y));
      for (int x = r.width - 62; x < r.width - 51; ++x) left_of_box += !is_white(test::pixel(r, x, y));
    }
    EXPECT_GT(inside, 40);
    EXPECT_EQ(left_of_box, 0);
  }
}

TEST(Stamp, NameAndContactLineAreCut) {
  test::TempDir dir;
  fs::path src = report_source(dir.path()), dst = dir.path() / "out.pdf";
  // 75 characters, of which 70 may stay. "NX" would appear if even one more got through.
  std::string name = std::string(70, 'N') + "XYZWV";
  // The limit applies to the joined contact line, 130 characters in all, so a long address uses up
  // room that the phone would have had.
  std::string address(120, 'a');
  std::string t = stamp(src, dst, name, {}, address, "0300-1234567");
  EXPECT_NE(t.find(std::string(70, 'N')), std::string::npos);
  EXPECT_EQ(t.find("NX"), std::string::npos);
  // 120 + 5 separator characters leave 5 of the phone's 12.
  EXPECT_NE(t.find(address + "  |  0300-"), std::string::npos) << t;
  EXPECT_EQ(t.find("0300-1"), std::string::npos);

  // Empty address and phone still show the separator; characters, not bytes, are counted.
  std::string greek;
  // Each omega takes two bytes, so a cut after 70 bytes would leave 35 letters and fail the search
  // for seventy.
  for (int i = 0; i < 75; ++i) greek += "\xCE\xA9";  // capital omega
  t = stamp(src, dst, greek, {}, "", "");
  std::string seventy;
  for (int i = 0; i < 70; ++i) seventy += "\xCE\xA9";
  EXPECT_NE(t.find(seventy), std::string::npos);
  EXPECT_EQ(t.find(seventy + "\xCE\xA9"), std::string::npos);
  EXPECT_NE(t.find("|"), std::string::npos);
}

// Text starts at 18 without a logo and at 62 beside one. A logo that is missing or cannot be
// decoded counts as no logo: stamping goes on and no gap is left for it.
TEST(Stamp, TextsStartBesideTheLogoOnlyWhenItIsDrawn) {
  test::TempDir dir;
  fs::path src = report_source(dir.path()), dst = dir.path() / "out.pdf";
  fs::path not_image = dir.path() / "logo.png";
  test::write_file(not_image, "definitely not a PNG file");
  struct Case {
    const char* name;
    fs::path logo;
    int text_x;
  } cases[] = {
      {"no logo", {}, 18},
      {"logo file gone", dir.path() / "gone.png", 18},
      {"not an image", not_image, 18},
      {"PNG with transparency", test::source_dir() / "assets" / "tavro-kelvane-icon.png", 62},
      {"JPEG", dir.path() / "logo.jpg", 62},
  };
  // Flattening onto red fills the transparent corners with a colour found neither in the band nor
  // in the text. The file has to exist before the loop, as the JPEG case so far holds just its
  // path.
  auto jpeg =
      test::run_host_tool("convert", {test::host_path(test::source_dir() / "assets" / "tavro-kelvane-icon.png"),
                                      "-background", "#ff0000", "-flatten", test::host_path(dir.path() / "logo.jpg")});
  ASSERT_EQ(jpeg.status, 0) << jpeg.err;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    stamp(src, dst, "Kelvane", c.logo);
    auto r = test::pdf_render_page(dst, 0, 1.0f);
    // With a logo the scan starts at 57, so white inside the icon is not taken for text. Text that
    // began too early, at 57 to 61, would still be found and fail the lower bound of 62.
    int from = c.text_x == 62 ? 57 : 0;
    int x = first_white_in_name_line(r, from);
    EXPECT_GE(x, c.text_x);
    // The ink of the first letter begins slightly right of where the text is placed, hence the
    // three pixels of slack.
    EXPECT_LE(x, c.text_x + 3);
    if (c.text_x == 62 && c.logo.extension() == ".png") {
      // The logo keeps its transparency: the band shows through around the round icon.
      EXPECT_TRUE(is_band(test::pixel(r, 19, 14)));
    }
    if (c.logo.extension() == ".jpg") {
      // The JPEG's own corner, red where the icon was transparent.
      auto p = test::pixel(r, 19, 14);
      EXPECT_TRUE(p.r > 200 && p.g < 80 && p.b < 80) << p.r << "," << p.g << "," << p.b;
    }
  }
}

TEST(Stamp, UnreadableSourceLeavesTheEarlierCopyUntouched) {
  test::TempDir dir;
  fs::path junk = dir.path() / "junk.pdf", dst = dir.path() / "BRANDED.pdf";
  test::write_file(junk, "%PDF-1.4 broken beyond repair");
  test::write_file(dst, "earlier copy");
  EXPECT_THROW(stamp(junk, dst), Error);
  // A destination opened for writing before the source had been read would be empty or cut short
  // by now.
  EXPECT_EQ(test::read_file(dst), "earlier copy");
  EXPECT_THROW(stamp(dir.path() / "missing.pdf", dst), Error);
  EXPECT_EQ(test::read_file(dst), "earlier copy");
  // The exact listing also shows that neither failure leaves a temporary file behind.
  EXPECT_EQ(test::file_names(dir.path()), (std::vector<std::string>{"BRANDED.pdf", "junk.pdf"}));
}

TEST(InvoiceLookalike, RecognisesOurInvoicesByTheirFirstThreePages) {
  test::TestEnv env;
  auto invoice = invoice_pdf(*env.db, env.paths, test::make_invoice(*env.db, {}));
  fs::path report = env.paths.root / "report.pdf";
  simple_pdf(*env.db, report, "Profit & Loss Statement", {{"Item", "Amount"}});
  // A report whose fourth page quotes the access box title is still a report.
  fs::path late = env.paths.root / "late.pdf";
  {
    layout::PdfWriter w;
    // Index 3 is the fourth page, just outside the pages examined; the file built next has its
    // heading at index 2, the last page that counts. The pair pins the limit from both sides.
    for (int i = 0; i < 4; ++i)
      w.draw_text(w.add_page(300, 300), 20, 150, i == 3 ? "Online Report Access" : "Report", layout::Font::Regular, 10,
                  {});
    w.save(late);
  }
  fs::path early = env.paths.root / "early.pdf";
  {
    layout::PdfWriter w;
    for (int i = 0; i < 3; ++i)
      w.draw_text(w.add_page(300, 300), 20, 150, i == 2 ? "INVOICE / PATIENT RECEIPT" : "Report", layout::Font::Regular,
                  10, {});
    w.save(early);
  }
  struct Case {
    fs::path path;
    bool invoice;
  } cases[] = {{invoice, true}, {report, false}, {late, false}, {early, true}};
  for (const auto& c : cases) EXPECT_EQ(branding::pdf_looks_like_invoice(c.path), c.invoice) << c.path;

  fs::path junk = env.paths.root / "junk.pdf";
  test::write_file(junk, "not a PDF");
  // Taken from the reader itself, so the check below requires the same message to come through
  // unchanged without spelling out its wording.
  std::string reader_error;
  try {
    test::pdf_page_count(junk);
  } catch (const Error& e) {
    reader_error = e.what();
  }
  ASSERT_FALSE(reader_error.empty());
  try {
    branding::pdf_looks_like_invoice(junk);
    ADD_FAILURE() << "junk read as a PDF";
  } catch (const Error& e) {
    EXPECT_EQ(e.what(), reader_error);
  }
}

// One report row passes through the stages in turn: no PDF, an invoice attached by mistake, then a
// real report. The order matters, since each stage relies on the path stored just before it.
TEST(BrandedReport, RefusalsAndTheCopy) {
  test::TestEnv env;
  Database& db = *env.db;
  db.set_setting("center_name", "Kelvane Imaging Centre");
  // Points at a file that does not exist, so the successful copies further down also show that a
  // lost logo does not block branding.
  db.set_setting("center_logo", (env.paths.root / "logo-gone.png").string());
  auto inv = test::make_invoice(db, {.invoice_no = "INV-20260314-00042"});
  auto report = db.one("SELECT id FROM reports")->integer(0);
  const std::string none = "No PDF has been uploaded for this report.";
  struct Case {
    std::int64_t id;
    std::string message;
  } refusals[] = {{report + 100, none}, {report, none}};
  // An unknown id and a known report without a PDF get the same refusal.
  for (const auto& c : refusals) {
    try {
      branding::branded_report_pdf(db, env.paths, c.id);
      ADD_FAILURE() << c.id;
    } catch (const Error& e) {
      EXPECT_EQ(e.what(), c.message);
    }
  }
  db.execute("UPDATE reports SET pdf_path = ? WHERE id = ?", {invoice_pdf(db, env.paths, inv).string(), report});
  try {
    branding::branded_report_pdf(db, env.paths, report);
    ADD_FAILURE() << "invoice accepted";
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.what()),
              "The attached file is an invoice/receipt, not a diagnostic report. Use 'Upload Final Report PDF' to "
              "replace it with the radiologist's final report.");
  }

  fs::path src = report_source(env.paths.reports_dir);
  db.execute("UPDATE reports SET pdf_path = ? WHERE id = ?", {src.string(), report});
  auto first = branding::branded_report_pdf(db, env.paths, report);
  // Renaming the centre between two calls shows whether the copy is made afresh: the path must
  // stay the same while the text changes to the new name.
  db.set_setting("center_name", "Renamed Centre");
  auto second = branding::branded_report_pdf(db, env.paths, report);
  EXPECT_EQ(first, second);
  EXPECT_EQ(first, env.paths.reports_dir / ("BRANDED_INV-20260314-00042_report_" + std::to_string(report) + ".pdf"));
  // Two calls leave a single branded copy beside the source, so the second replaced the first.
  EXPECT_EQ(test::file_names(env.paths.reports_dir),
            (std::vector<std::string>{first.filename().string(), "report.pdf"}));
  std::string t = test::pdf_text(second);
  // In the extracted text the page's own content comes before the stamped texts, although the band
  // is at the top of the page.
  EXPECT_TRUE(in_order(t, {"Findings page 1", "Renamed Centre", "Powered by TAVRO", "2026 TAVRO"}));
  EXPECT_EQ(t.find("Kelvane Imaging Centre"), std::string::npos);
  EXPECT_EQ(test::pdf_text(src).find("Renamed"), std::string::npos) << "the stored report stays untouched";
}
