#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "documents/pdf_reader.h"
#include "support/test_env.h"

namespace kelvane::test {

// How many pages a PDF has; MuPDF's failure throws kelvane::Error.
int pdf_page_count(const std::filesystem::path& pdf);
// One page rendered as packed RGB at `zoom`; a page the file lacks throws kelvane::Error.
documents::Raster pdf_render_page(const std::filesystem::path& pdf, int page_index, float zoom = 2.0f);

// What a reader sees of a PDF: the text of all pages joined, positions of texts in order,
// QR codes decoded from a raster, colours at points of a raster.
std::string pdf_text(const std::filesystem::path& pdf);
// True when every text appears in `text`, each after the one before.
::testing::AssertionResult in_order(const std::string& text, const std::vector<std::string>& parts);
// Decodes the QR codes of one page rendered at zoom 2 (zbarimg); empty when none.
std::string decode_qr(const std::filesystem::path& pdf, int page = 0);
struct Rgb {
  int r, g, b;
};
Rgb pixel(const documents::Raster& r, int x, int y);
// Every run of blanks and line breaks as one blank: readers break lines where they see gaps.
std::string one_spaced(const std::string& text);
// What poppler's pdftotext reads (with -bbox: words with their boxes, as XHTML) and what it
// says on its error stream.
struct Poppler {
  std::string text, messages;
};
Poppler poppler_text(const std::filesystem::path& pdf, bool boxes = false);
// The height of the box pdftotext -bbox gives the first word equal to `word`; 0 when absent.
double word_height(const std::string& boxes, const std::string& word);

// Names as a receptionist types them, one per script, some mixed with Latin and digits.
struct ScriptName {
  const char* script;
  std::string name;
  // MuPDF reads text by each glyph's own character; it ignores the marked-up text that gives
  // a cluster of reordered glyphs (a Devanagari vowel sign before its consonant) its characters.
  bool mupdf_reads = true;
};
const std::vector<ScriptName>& script_names();

}  // namespace kelvane::test
