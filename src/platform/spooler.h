#pragma once
#include <memory>
#include <optional>
#include <string>

namespace kelvane::platform {

// One print job on the default printer. Pages go out one at a time, in order.
class PrintJob {
 public:
  // Ends the job when end() was not reached, so that pages already given are printed.
  virtual ~PrintJob() = default;
  // The printable area of the device, in device pixels.
  virtual int page_width() const = 0;
  virtual int page_height() const = 0;
  // Prints a page: the packed RGB raster stretched into the rectangle (x, y, w, h) of the
  // printable area. Throws std::runtime_error on a spooler error.
  virtual void print_page(const unsigned char* rgb, int raster_width, int raster_height, int stride, int x, int y,
                          int w, int h) = 0;
  // Hands the job to the spooler; a second call does nothing. Throws std::runtime_error when
  // the spooler refuses it.
  virtual void end() = 0;
};

// The system's print spooler.
class Spooler {
 public:
  virtual ~Spooler() = default;
  // The default printer's name, or nothing when there is none.
  virtual std::optional<std::string> default_printer() = 0;
  // Starts a job named `document_name` on the default printer, with that printer's own
  // defaults. Throws std::runtime_error when there is no default printer or it refuses.
  virtual std::unique_ptr<PrintJob> start_job(const std::string& document_name) = 0;
  // Whether the platform has a printers folder the user can open, and opening it (no wait).
  virtual bool has_printer_settings() const { return false; }
  virtual void open_printer_settings() {}
};

}  // namespace kelvane::platform
