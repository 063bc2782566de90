/*
 * Draws the centre's header band and the brand's credit line over each page of a PDF, and
 * recognises PDFs that are invoices by their text. The drawing callback receives the page sizes
 * and returns a PDF with one matching stamp page for each, which overlay_pages combines with the
 * source.
 */
#include "branding/stamp.h"

#include "core/error.h"
#include "core/files.h"
#include "core/formats.h"
#include "documents/pdf_layout.h"
#include "documents/pdf_overlay.h"
#include "documents/pdf_reader.h"

namespace kelvane::branding {

namespace fs = std::filesystem;
using namespace documents::layout;

namespace {

bool file_exists(const fs::path& p) {
  std::error_code ec;
  // The error code overload returns false instead of throwing, so an unreadable logo path just
  // means no logo.
  return !p.empty() && fs::is_regular_file(p, ec);
}

}  // namespace

fs::path stamp_pdf(const fs::path& src, const fs::path& dst, const std::string& center_name, const std::string& address,
                   const std::string& phone, const fs::path& center_logo, const std::string& brand_name,
                   const fs::path& brand_logo, const std::string& year) {
  const std::string brand = brand_name.empty() ? std::string(DEFAULT_BRAND_NAME) : brand_name;
  const std::string name = utf8_prefix(center_name, 70);
  const std::string contact = utf8_prefix(address + "  |  " + phone, 130);
  const std::string credit = "Powered by " + brand + "  |  \xC2\xA9 " + year + " " + brand + ". All rights reserved.";
  const Color band{0.08, 0.25, 0.38}, white = Color::white(), credit_colour{0.2, 0.2, 0.2};

  documents::OverlayOptions options;
  options.flatten_rotation = true;
  options.at_visible_box = true;
  // Everything is stamped in memory; the destination is written only once every page is done,
  // so a source that cannot be read leaves an earlier copy as it was.
  std::string out = documents::overlay_pages(src, options, [&](const std::vector<documents::PageBox>& boxes) {
    PdfWriter w;
    for (const auto& box : boxes) {
      const double width = box.width, height = box.height;
      void* page = w.add_page(width, height);
      // Heights count from the bottom edge, so on a page 842 high the band runs from 784 to the
      // top.
      w.fill_rect(page, 0, height - 58, width, 58, band);
      double text_x = 18;
      // The text moves right only if the logo was really drawn. It spans 18 to 56, which leaves a
      // gap of 6 before 62.
      if (file_exists(center_logo) && w.draw_image(page, center_logo, 18, height - 51, 38, 38)) text_x = 62;
      w.draw_text(page, text_x, height - 25, name, Font::Bold, 13, white);
      w.draw_text(page, text_x, height - 40, contact, Font::Regular, 8, white);
      // Half the text's width left of the middle centres it: a credit 200 wide on a page 595 wide
      // starts at 197.5.
      w.draw_text(page, width / 2 - w.text_width(credit, Font::Regular, 7) / 2, 12, credit, Font::Regular, 7,
                  credit_colour);
      if (file_exists(brand_logo)) w.draw_image(page, brand_logo, width - 50, 5, 35, 18);
    }
    return w.bytes();
  });
  write_file_atomically(dst, out);
  return dst;
}

bool pdf_looks_like_invoice(const fs::path& path) {
  std::string all;
  for (const auto& page : documents::pdf_page_texts(path, 3)) all += page + "\n";
  // The phrases searched for below must stay in lower case, because the text is lowered first.
  all = to_lower_ascii(all);
  return all.find("invoice / patient receipt") != std::string::npos ||
         all.find("online report access") != std::string::npos;
}

}  // namespace kelvane::branding
