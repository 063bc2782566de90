#pragma once
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace kelvane::documents {

// Reading PDFs with MuPDF. Failures throw kelvane::Error with the reader's own message.

// The text of the first `max_pages` pages (all pages when negative), one string per page;
// lines are separated by "\n" and blocks by a blank line.
std::vector<std::string> pdf_page_texts(const std::filesystem::path& path, int max_pages = -1);

// A page rendered as packed RGB at a zoom (2 gives 144 dots per inch).
struct Raster {
  int width = 0, height = 0, stride = 0;
  std::vector<unsigned char> rgb;
};

// Renders the pages in order, one at a time: each raster is handed to `page` and released
// before the next page is rendered. Returns the number of pages.
int pdf_each_page_raster(const std::filesystem::path& path, float zoom,
                         const std::function<void(int index, int count, const Raster& raster)>& page);

}  // namespace kelvane::documents
