#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "documents/pdf_reader.h"
#include "support/test_env.h"

namespace kelvane::test {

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

}  // namespace kelvane::test
