#pragma once
#include <filesystem>

#include "platform/spooler.h"

namespace kelvane::documents {

// Prints the PDF on the default printer as one job named after the file: every page is
// rendered at zoom 2, scaled to fill the printable area as far as its proportions allow,
// centred across and placed at the top edge, never rotated. One page raster is held at a
// time. A job that was started is always ended, so pages already sent are printed.
// Throws kelvane::Error (the reader's or the spooler's message) on failure.
void print_pdf(platform::Spooler& spooler, const std::filesystem::path& path);

// Where a raster of that size goes in a printable area: the rectangle direct printing uses.
struct Placement {
  int x, y, width, height;
};
Placement place_on_page(int raster_width, int raster_height, int area_width, int area_height);

}  // namespace kelvane::documents
