/*
 * Sends a PDF to the spooler page by page: the reader renders a raster, place_on_page fits it to
 * the printable area, and the job prints it before the next one arrives.
 */
#include "documents/direct_print.h"

#include <algorithm>
#include <cmath>

#include "core/error.h"
#include "documents/pdf_reader.h"

namespace kelvane::documents {

namespace fs = std::filesystem;

Placement place_on_page(int raster_width, int raster_height, int area_width, int area_height) {
  // The smaller ratio wins, so neither side overflows: a 1000x2000 raster in an 800x1000 area
  // scales by 0.5 to 500x1000, with x = 150.
  double scale =
      std::min(static_cast<double>(area_width) / raster_width, static_cast<double>(area_height) / raster_height);
  int w = static_cast<int>(raster_width * scale), h = static_cast<int>(raster_height * scale);
  return Placement{(area_width - w) / 2, 0, w, h};
}

void print_pdf(platform::Spooler& spooler, const fs::path& path) {
  std::error_code ec;
  fs::path absolute = fs::absolute(path, ec);
  if (ec) absolute = path;
  std::unique_ptr<platform::PrintJob> job;
  try {
    // The document is opened before the job starts, so that a file that cannot be read
    // sends no empty job; the job starts with the first page.
    pdf_each_page_raster(absolute, 2.0f, [&](int, int, const Raster& r) {
      if (!job) job = spooler.start_job(path.filename().string());
      Placement p = place_on_page(r.width, r.height, job->page_width(), job->page_height());
      job->print_page(r.rgb.data(), r.width, r.height, r.stride, p.x, p.y, p.width, p.height);
    });
    if (!job) throw Error("Print", "The PDF has no pages to print.");
    job->end();
  } catch (const Error&) {
    // Ending the job has its own try, so a second failure cannot replace the error being rethrown.
    if (job) try {
        job->end();
      } catch (...) {
      }
    throw;
  } catch (const std::exception& e) {
    if (job) try {
        job->end();
      } catch (...) {
      }
    // Other standard exceptions become Error, the type callers expect.
    throw Error("Print", e.what());
  }
}

}  // namespace kelvane::documents
