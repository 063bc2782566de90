/*
 * Sends a generated three-page PDF through the print window to the real spooler and checks both
 * outcomes: a finished job where a cups-pdf queue is the default printer, and a reported failure
 * where no spooler can be reached. KELVANE_NO_PRINTER decides which of the two tests runs; the
 * other skips itself. The successful print is followed outside the program, by looking for its
 * output file in the user's PDF folder.
 */
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <QLabel>
#include <QPrinterInfo>
#include <chrono>
#include <cstdlib>
#include <random>
#include <thread>

#include "app/print_window.h"
#include "app/qt_spooler.h"
#include "core/error.h"
#include "documents/pdf_layout.h"
#include "documents/pdf_reader.h"
#include "support/gui_harness.h"
#include "support/pdf_check.h"

using namespace kelvane;
using kelvane::test::GuiHarness;
namespace fs = std::filesystem;
namespace layout = documents::layout;

namespace {

fs::path three_page_pdf(const fs::path& path) {
  layout::PdfWriter w;
  for (int i = 1; i <= 3; ++i)
    w.draw_text(w.add_page(layout::A4_WIDTH, layout::A4_HEIGHT), 72, 700, "Printed page " + std::to_string(i),
                layout::Font::Bold, 24, {});
  fs::create_directories(path.parent_path());
  w.save(path);
  return path;
}

// cups-pdf writes a job of this user into ~/PDF, named after the job's title.
fs::path cups_pdf_folder() {
  // Asks the user database rather than HOME, and falls back to /root when there is no entry.
  const passwd* pw = getpwuid(getuid());
  return fs::path(pw && pw->pw_dir ? pw->pw_dir : "/root") / "PDF";
}

// With the error code, a folder that does not exist yet gives an empty list instead of an
// exception.
std::vector<fs::path> outputs_named(const std::string& tag) {
  std::vector<fs::path> found;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(cups_pdf_folder(), ec))
    if (e.path().filename().string().find(tag) != std::string::npos) found.push_back(e.path());
  return found;
}

}  // namespace

TEST(CupsPrinting, ThreePagesGiveOneJobNamedAfterTheFile) {
  if (std::getenv("KELVANE_NO_PRINTER")) GTEST_SKIP() << "runs with a spooler only";
  QPrinterInfo info = QPrinterInfo::defaultPrinter();
  if (info.isNull() || info.printerName() != "PDF")
    GTEST_SKIP() << "no cupsd with the cups-pdf queue \"PDF\" as the default (scripts/services/cups.sh start)";

  // Declared before the harness, which holds a pointer to it, so it is destroyed after the
  // harness.
  app::QtSpooler spooler;
  GuiHarness h(&spooler);
  std::random_device rd;
  // A random tag keeps output left by earlier runs from matching.
  const std::string tag = "kvprint" + std::to_string(rd() % 1000000000u);
  fs::path pdf = three_page_pdf(h.paths.root / (tag + ".pdf"));

  h.app().preview_print_pdf(QString::fromStdString(pdf.string()), "Test Page");
  h.settle();
  auto* w = h.app().findChild<app::PrintWindow*>();
  ASSERT_TRUE(w);
  EXPECT_EQ(w->printer_line()->text(), "Printer: PDF");
  h.click("Print Now", w);
  // The message reads boxes()[0] only when the check fails, so the list is not empty then.
  EXPECT_TRUE(h.prompter.boxes().empty()) << h.prompter.boxes()[0].text.toStdString();
  EXPECT_FALSE(h.app().findChild<app::PrintWindow*>());

  // The job's output lands once cups-pdf has run; it is named after the job, hence the file.
  std::vector<fs::path> out;
  int pages = -1;
  // Polls for up to 300 x 100 ms, about 30 seconds. A file that cannot be read yet leaves pages at
  // -1 and is tried again.
  for (int i = 0; i < 300 && pages != 3; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    out = outputs_named(tag);
    if (out.size() == 1) try {
        pages = test::pdf_page_count(out[0]);
      } catch (const Error&) {
        // still being written
      }
  }
  ASSERT_EQ(out.size(), 1u) << "one job named after " << tag << " in " << cups_pdf_folder();
  EXPECT_EQ(pages, 3);
  auto r = test::pdf_render_page(out[0], 0, 1.0f);
  // A4 is about 595 x 842 points, and scale 1 gives one pixel per point; 2 allows for rounding.
  EXPECT_NEAR(r.width, 595, 2);
  EXPECT_NEAR(r.height, 842, 2);
  std::error_code ec;
  // The output lies outside the test's own folder, so it is removed here; a failure to do so is
  // ignored.
  fs::remove(out[0], ec);
}

TEST(NoPrinter, PrintNowEndsInPrintFailedAndClosesTheWindow) {
  if (!std::getenv("KELVANE_NO_PRINTER")) GTEST_SKIP() << "runs only where no spooler can be reached";
  app::QtSpooler spooler;
  GuiHarness h(&spooler);
  fs::path pdf = three_page_pdf(h.paths.root / "doc.pdf");
  h.app().preview_print_pdf(QString::fromStdString(pdf.string()));
  h.settle();
  auto* w = h.app().findChild<app::PrintWindow*>();
  ASSERT_TRUE(w);
  EXPECT_EQ(w->printer_line()->text(), "Printer: System default printer");
  h.click("Print Now", w);
  ASSERT_EQ(h.prompter.boxes().size(), 1u);
  EXPECT_EQ(h.prompter.boxes()[0].title, "Print Failed");
  EXPECT_EQ(h.prompter.boxes()[0].text, "No default printer is configured.");
  // The window must close after a failed print too, just as after a good one.
  EXPECT_FALSE(h.app().findChild<app::PrintWindow*>());
}
