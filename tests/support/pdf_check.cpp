/*
 * Reads finished PDFs back for the tests, along two separate paths. Page counts, texts and rasters
 * come from the documents reader; poppler's text and the QR codes come from host programs started
 * through run_host_tool. A QR code takes both: the page is rendered, saved as an image beside the
 * PDF and handed to zbarimg. The remaining helpers work on what these return, finding texts in
 * order, measuring a word's box or picking a pixel.
 */
#include "support/pdf_check.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "core/error.h"
#include "support/host_tools.h"
#include "support/test_env.h"

namespace kelvane::test {

namespace fs = std::filesystem;

// Extracts the text of the whole document and counts the entries, one per page.
int pdf_page_count(const fs::path& pdf) { return static_cast<int>(documents::pdf_page_texts(pdf).size()); }

documents::Raster pdf_render_page(const fs::path& pdf, int page_index, float zoom) {
  documents::Raster kept;
  // The reader hands over the pages one after another, so the wanted raster is copied out as it
  // passes; the others are rendered too, which costs time in a long document.
  const int pages = documents::pdf_each_page_raster(pdf, zoom, [&](int index, int, const documents::Raster& raster) {
    if (index == page_index) kept = raster;
  });
  // The number of pages is known only once the pass is over, so the range is checked after it.
  // Indexes start at 0: a PDF of 2 pages has 0 and 1.
  if (page_index < 0 || page_index >= pages)
    throw Error("PDF", "There is no page " + std::to_string(page_index) + " in " + pdf.string());
  return kept;
}

std::string pdf_text(const fs::path& pdf) {
  // KELVANE_KEEP_PDFS=folder keeps a copy of every document a test reads, for looking at.
  if (const char* keep = std::getenv("KELVANE_KEEP_PDFS"); keep && *keep) {
    // The error code is ignored on purpose: a copy that fails must not fail the test. A later PDF
    // of the same name replaces the earlier copy.
    std::error_code ec;
    fs::copy_file(pdf, fs::path(keep) / pdf.filename(), fs::copy_options::overwrite_existing, ec);
  }
  std::string all;
  for (const auto& t : documents::pdf_page_texts(pdf)) all += t + "\n";
  return all;
}

::testing::AssertionResult in_order(const std::string& text, const std::vector<std::string>& parts) {
  size_t at = 0;
  for (const auto& p : parts) {
    size_t found = text.find(p, at);
    if (found == std::string::npos)
      return ::testing::AssertionFailure() << "\"" << p << "\" missing after offset " << at << " in:\n" << text;
    // Going on behind the match keeps two parts from sharing characters: "aa" twice is not found
    // in "aaa", as the second search starts at offset 2.
    at = found + p.size();
  }
  return ::testing::AssertionSuccess();
}

std::string decode_qr(const fs::path& pdf, int page) {
  auto r = pdf_render_page(pdf, page, 2.0f);
  // The image lands in the PDF's own folder, which must therefore be writable.
  fs::path ppm = pdf.parent_path() / (pdf.stem().string() + ".qr.ppm");
  {
    // The inner block closes the stream, so that the whole image is on disk before zbarimg opens
    // it.
    std::ofstream out(ppm, std::ios::binary);
    out << "P6\n" << r.width << " " << r.height << "\n255\n";
    // PPM rows follow each other without padding, while a raster row may be longer than width * 3
    // bytes; hence row by row, stepping by the stride.
    for (int y = 0; y < r.height; ++y)
      out.write(reinterpret_cast<const char*>(r.rgb.data() + static_cast<size_t>(y) * r.stride), r.width * 3);
  }
  std::string out = run_host_tool("zbarimg", {"--nodbus", "-q", "--raw", host_path(ppm)}).out;
  fs::remove(ppm);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

std::string one_spaced(const std::string& text) {
  std::string out;
  for (char c : text) {
    bool blank = c == ' ' || c == '\n' || c == '\r' || c == '\t';
    // Drops a blank at the start or after another blank, so "a \n b " becomes "a b" once the loop
    // below has cut the last one.
    if (blank && (out.empty() || out.back() == ' ')) continue;
    out.push_back(blank ? ' ' : c);
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

Poppler poppler_text(const fs::path& pdf, bool boxes) {
  std::vector<std::string> args;
  if (boxes) args.push_back("-bbox");
  // The "-" sends pdftotext's result to standard output, where run_host_tool collects it.
  args.insert(args.end(), {host_path(pdf), "-"});
  auto run = run_host_tool("pdftotext", args);
  return {run.out, run.err};
}

double word_height(const std::string& boxes, const std::string& word) {
  // Matching from ">" to the closing tag finds whole words only; the search back from there
  // reaches that word's own opening tag. With yMin="70.5" and yMax="82.5" the height is 12.
  size_t end = boxes.find(">" + word + "</word>");
  if (end == std::string::npos) return 0;
  size_t start = boxes.rfind("<word", end);
  auto attr = [&](const char* name) {
    size_t at = boxes.find(std::string(name) + "=\"", start);
    // An attribute found behind the word belongs to a later one, so it counts as absent and gives
    // 0.
    return at < end ? std::stod(boxes.substr(at + std::strlen(name) + 2)) : 0.0;
  };
  return attr("yMax") - attr("yMin");
}

const std::vector<ScriptName>& script_names() {
  // Built on the first call and kept, so the returned reference stays valid. Only the entry marked
  // false is one MuPDF is not expected to read back.
  static const std::vector<ScriptName> names = {
      {"Urdu", "\u0639\u0627\u0626\u0634\u06C1 \u0628\u06CC \u0628\u06CC"},  // with heh goal and farsi yeh
      {"Urdu, bari yeh", "\u0645\u0631\u06CC\u0645 \u0686\u0648\u062F\u06BE\u0631\u06CC \u0646\u06D2"},
      {"Arabic", "\u0645\u062D\u0645\u062F \u0639\u0628\u062F \u0627\u0644\u0644\u0647"},
      {"Persian", "\u0641\u0627\u0637\u0645\u0647 \u0632\u0647\u0631\u0627\u06CC\u06CC \u067E\u0648\u0631"},
      {"Hindi", "\u0905\u092E\u093F\u0924 \u0915\u0941\u092E\u093E\u0930", false},
      {"Hindi, plain letters", "\u0930\u093E\u092E \u0926\u093E\u0938"},
      {"Greek", "\u0396\u03C9\u03AE \u039A\u03C9\u03BD\u03C3\u03C4\u03B1\u03BD\u03C4\u03AF\u03BD\u03BF\u03C5"},
      {"Cyrillic", "\u0414\u043C\u0438\u0442\u0440\u0438\u0439 \u041F\u0435\u0442\u0440\u043E\u0432"},
      {"Chinese", "\u738B\u5C0F\u660E"},
      {"Japanese", "\u4F50\u85E4 \u82B1\u5B50"},
      {"Korean", "\uAE40\uBBFC\uC900"},
      {"Urdu with Latin and digits", "Bed 12 \u0639\u0627\u0626\u0634\u06C1 Khan 3"},
      {"Latin with Arabic and digits", "Ali \u0645\u062D\u0645\u062F 42 \xF0\x9F\x98\x80"},
  };
  return names;
}

Rgb pixel(const documents::Raster& r, int x, int y) {
  // Three bytes per pixel, rows a stride apart: with a stride of 300, x 2 and y 1 start at byte
  // 306. The point must lie inside the raster.
  const unsigned char* p = r.rgb.data() + static_cast<size_t>(y) * r.stride + static_cast<size_t>(x) * 3;
  return {p[0], p[1], p[2]};
}

}  // namespace kelvane::test
