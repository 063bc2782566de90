/*
 * Prints rasterised pages on the default printer through Qt. A started job owns a QPrinter with a
 * QPainter open on it; the caller sizes its raster from the page measurements, sends pages in
 * order, then calls end to hand the job over.
 */
#include "app/qt_spooler.h"

#include <QImage>
#include <QPainter>
#include <QPrinter>
#include <QPrinterInfo>
#include <stdexcept>

namespace kelvane::app {

namespace {

class QtPrintJob final : public platform::PrintJob {
 public:
  QtPrintJob(const QPrinterInfo& info, const std::string& name) : printer_(info, QPrinter::HighResolution) {
    printer_.setDocName(QString::fromStdString(name));
    if (!painter_.begin(&printer_))
      throw std::runtime_error("The printer \"" + info.printerName().toStdString() + "\" could not start the job.");
    area_ = printer_.pageLayout().paintRectPixels(printer_.resolution());
  }
  ~QtPrintJob() override {
    // A job dropped without end, as when a page throws, still has its painter closed while
    // printer_ is alive.
    if (!ended_) painter_.end();
  }
  int page_width() const override { return area_.width(); }
  int page_height() const override { return area_.height(); }
  void print_page(const unsigned char* rgb, int raster_width, int raster_height, int stride, int x, int y, int w,
                  int h) override {
    // Beginning the painter already opened page one, so a new page is requested from the second
    // call on.
    if (pages_ > 0 && !printer_.newPage()) throw std::runtime_error("The printer refused a new page.");
    ++pages_;
    // The image wraps the caller's pixels without copying. Passing stride matters: three RGB
    // pixels take 9 bytes, but Qt would otherwise assume rows padded to 12.
    QImage image(rgb, raster_width, raster_height, stride, QImage::Format_RGB888);
    painter_.drawImage(QRect(x, y, w, h), image);
  }
  void end() override {
    if (ended_) return;
    // Set before closing, so a failed end is not tried again by the destructor.
    ended_ = true;
    if (!painter_.end()) throw std::runtime_error("The print job could not be handed to the spooler.");
  }

 private:
  QPrinter printer_;
  QPainter painter_;
  QRect area_;
  int pages_ = 0;
  bool ended_ = false;
};

}  // namespace

std::optional<std::string> QtSpooler::default_printer() {
  QPrinterInfo info = QPrinterInfo::defaultPrinter();
  if (info.isNull() || info.printerName().isEmpty()) return std::nullopt;
  return info.printerName().toStdString();
}

std::unique_ptr<platform::PrintJob> QtSpooler::start_job(const std::string& document_name) {
  QPrinterInfo info = QPrinterInfo::defaultPrinter();
  if (info.isNull() || info.printerName().isEmpty()) throw std::runtime_error("No default printer is configured.");
  return std::make_unique<QtPrintJob>(info, document_name);
}

}  // namespace kelvane::app
