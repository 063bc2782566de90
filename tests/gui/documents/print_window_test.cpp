/*
 * Drives the print window and direct printing through a GuiHarness, then reads what the harness's
 * spooler, prompter and desktop recorded. make_pdf writes a real PDF into the harness's folders,
 * open_window asks the application to show it and returns the window found among its children, and
 * the tests click that window's buttons by label. Each test builds its own harness, so jobs, boxes
 * and opened files do not carry over from one test to the next. Printer settings are changed
 * before the window opens.
 */
#include <gtest/gtest.h>

#include <QImage>
#include <QLabel>
#include <QPushButton>

#include "app/print_window.h"
#include "documents/direct_print.h"
#include "documents/pdf_layout.h"
#include "support/gui_harness.h"
#include "support/os_files.h"

using namespace kelvane;
using kelvane::test::GuiHarness;
namespace fs = std::filesystem;
namespace layout = documents::layout;

namespace {

// A PDF with pages of the sizes given (points).
fs::path make_pdf(const fs::path& path, const std::vector<std::pair<double, double>>& sizes) {
  layout::PdfWriter w;
  for (const auto& [width, height] : sizes)
    w.draw_text(w.add_page(width, height), 20, 20, "page", layout::Font::Regular, 10, {});
  // The folder must exist before the save; create_directories accepts one that is already there.
  fs::create_directories(path.parent_path());
  w.save(path);
  return path;
}

// A null title selects the call without a title, so the application's own default shows; an empty
// but non-null title would be passed on. The result is null when no window opened, which is why
// callers assert it before use.
app::PrintWindow* open_window(GuiHarness& h, const QString& path, const QString& title = {}) {
  if (title.isNull())
    h.app().preview_print_pdf(path);
  else
    h.app().preview_print_pdf(path, title);
  h.settle();
  return h.app().findChild<app::PrintWindow*>();
}

// Searches recursively and returns the labels in the order of the object tree, not of the screen.
// The tests index into this list, so they depend on that order.
QStringList button_texts(QWidget* w) {
  QStringList out;
  for (auto* b : w->findChildren<QPushButton*>()) out << b->text();
  return out;
}

}  // namespace

TEST(PrintWindow, ShowsTheDocumentThePrinterAndItsButtons) {
  GuiHarness h;
  fs::path pdf = make_pdf(h.paths.invoices_dir / "INV-20260314-00042.pdf", {{595.28, 841.89}});
  // The first title is null, for which the window must fall back to "Document" in both its caption
  // and its heading.
  struct Case {
    QString title;
    QString shown;
  } cases[] = {{QString(), "Document"}, {"Invoice INV-20260314-00042", "Invoice INV-20260314-00042"}};
  for (const auto& c : cases) {
    auto* w = open_window(h, QString::fromStdString(pdf.string()), c.title);
    ASSERT_TRUE(w);
    EXPECT_TRUE(w->isModal());
    EXPECT_EQ(w->windowTitle(), "Print - " + c.shown);
    EXPECT_EQ(w->size(), QSize(560, 300));
    // Equal limits mean that the user cannot resize the window.
    EXPECT_EQ(w->minimumSize(), w->maximumSize());
    EXPECT_EQ(w->heading()->text(), "Print " + c.shown);
    EXPECT_EQ(w->printer_line()->text(), "Printer: Front Desk Laser");
    EXPECT_EQ(w->file_line()->text(), "INV-20260314-00042.pdf");
    QStringList texts = button_texts(w);
    ASSERT_EQ(texts.size(), 3) << texts.join("|").toStdString();
    EXPECT_TRUE(texts[0].endsWith("Preview PDF"));
    EXPECT_TRUE(texts[1].endsWith("Print Now"));
    EXPECT_TRUE(texts[2].endsWith("Close"));
    // Together with endsWith above, this shows that something stands in front of the label.
    EXPECT_NE(texts[0], "Preview PDF") << "action buttons carry their icons";
    bool hint = false;
    for (auto* l : w->findChildren<QLabel*>())
      hint |= l->text() == "Shortcut: Ctrl+P opens this print window on supported screens.";
    EXPECT_TRUE(hint);
    // The panel's colour shows all over the window, behind the texts too (right of each text).
    QImage shot = w->grab().toImage();
    for (QLabel* l : {w->heading(), w->printer_line(), w->file_line()}) {
      // Two pixels inside the label's right edge at half its height, moved into window
      // coordinates: a label 200 wide and 20 high gives (198, 10) before mapTo. The text must end
      // before that point, or the sample would hit a letter.
      QPoint beside = l->mapTo(w, QPoint(l->width() - 2, l->height() / 2));
      EXPECT_EQ(shot.pixelColor(beside).name().toStdString(), "#eef5f9") << l->text().toStdString();
    }
    EXPECT_EQ(shot.pixelColor(5, 5).name().toStdString(), "#eef5f9");
    h.click("Close", w);
    // The old window must be gone before the next case, because open_window takes the first
    // PrintWindow it finds.
    EXPECT_FALSE(h.app().findChild<app::PrintWindow*>());
  }
  EXPECT_TRUE(h.spooler.jobs.empty());
  EXPECT_TRUE(h.prompter.boxes().empty());
}

TEST(PrintWindow, PrinterSettingsOnlyWhereThereIsAPrintersFolder) {
  GuiHarness h;
  // Set before the window opens, so that the extra button is there; it takes the place between
  // "Print Now" and "Close".
  h.spooler.printers_folder = true;
  fs::path pdf = make_pdf(h.paths.root / "doc.pdf", {{595.28, 841.89}});
  auto* w = open_window(h, QString::fromStdString(pdf.string()));
  ASSERT_TRUE(w);
  ASSERT_EQ(button_texts(w).size(), 4);
  EXPECT_TRUE(button_texts(w)[2].endsWith("Printer Settings"));
  h.click("Printer Settings", w);
  EXPECT_EQ(h.spooler.printers_folder_opened, 1);
  EXPECT_TRUE(h.app().findChild<app::PrintWindow*>()) << "stays open";
}

TEST(PrintWindow, PreviewOpensTheViewerAndStaysOpen) {
  GuiHarness h;
  fs::path pdf = make_pdf(h.paths.root / "doc.pdf", {{595.28, 841.89}});
  QString path = QString::fromStdString(pdf.string());
  auto* w = open_window(h, path);
  ASSERT_TRUE(w);
  h.click("Preview PDF", w);
  EXPECT_EQ(h.desktop.opened_files, std::vector<std::string>{pdf.string()});
  EXPECT_TRUE(h.app().findChild<app::PrintWindow*>());

  // A file that is gone: "Open Failed" from the preview, "Print Failed" from printing.
  fs::remove(pdf);
  h.click("Preview PDF", w);
  // The prompter keeps earlier boxes, so the print failure further down is expected at index 1.
  ASSERT_EQ(h.prompter.boxes().size(), 1u);
  EXPECT_EQ(h.prompter.boxes()[0].title, "Open Failed");
  EXPECT_TRUE(h.prompter.boxes()[0].text.contains("doc.pdf")) << h.prompter.boxes()[0].text.toStdString();
  // Still the one entry from the first preview: a missing file is not handed to the viewer.
  EXPECT_EQ(h.desktop.opened_files.size(), 1u);
  h.click("Print Now", w);
  ASSERT_EQ(h.prompter.boxes().size(), 2u);
  EXPECT_EQ(h.prompter.boxes()[1].title, "Print Failed");
  EXPECT_TRUE(h.spooler.jobs.empty()) << "no empty job for a file that cannot be read";
  // A failed print closes the window, whereas the failed preview left it open for the click on
  // "Print Now".
  EXPECT_FALSE(h.app().findChild<app::PrintWindow*>());
}

TEST(PrintWindow, PrintNowPrintsOneJobAndCloses) {
  GuiHarness h;
  fs::path pdf = make_pdf(h.paths.root / "Daily_Closing_2026-03-14.pdf",
                          {{595.28, 841.89}, {841.89, 595.28}, {200, 100}, {200, 800}});
  auto* w = open_window(h, QString::fromStdString(pdf.string()), "Daily Closing");
  ASSERT_TRUE(w);
  h.click("Print Now", w);
  EXPECT_TRUE(h.prompter.boxes().empty());
  EXPECT_FALSE(h.app().findChild<app::PrintWindow*>());
  ASSERT_EQ(h.spooler.jobs.size(), 1u);
  const auto& job = h.spooler.jobs[0];
  // The job takes the file name, not the title "Daily Closing" given to the window.
  EXPECT_EQ(job.name, "Daily_Closing_2026-03-14.pdf");
  EXPECT_TRUE(job.ended);
  ASSERT_EQ(job.pages.size(), 4u);
  // Area 4800 x 6800: zoom-2 rasters, filled as far as proportions allow, centred across, at the top.
  struct Expect {
    // The raster is twice the page in points, rounded: 595.28 x 2 = 1190.56 gives 1191. The scale
    // is the smaller of 4800 / width and 6800 / height, and fractions are cut: A4 gives 1684 x
    // 4800 / 1191 = 6786.9, so 6786. The tall page scales by 6800 / 1600 = 4.25 to a width of
    // 1700, leaving (4800 - 1700) / 2 = 1550 on the left.
    int rw, rh, x, w, h;
  } expected[] = {
      {1191, 1684, 0, 4800, 6786},    // A4 portrait: the width meets the area
      {1684, 1191, 0, 4800, 3394},    // landscape: reduced to the width, not rotated
      {400, 200, 0, 4800, 2400},      // small: enlarged until the width meets the area
      {400, 1600, 1550, 1700, 6800},  // tall: the height meets the area, centred across
  };
  for (size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    const auto& p = job.pages[i];
    EXPECT_EQ(p.raster_width, expected[i].rw);
    EXPECT_EQ(p.raster_height, expected[i].rh);
    EXPECT_EQ(p.x, expected[i].x);
    EXPECT_EQ(p.y, 0);
    EXPECT_EQ(p.width, expected[i].w);
    EXPECT_EQ(p.height, expected[i].h);
  }
}

TEST(PrintWindow, NoDefaultPrinterEndsInPrintFailedAndCloses) {
  GuiHarness h;
  // Without a printer the window still opens and shows a fallback name; the lack is reported only
  // on "Print Now".
  h.spooler.printer.reset();
  fs::path pdf = make_pdf(h.paths.root / "doc.pdf", {{595.28, 841.89}});
  auto* w = open_window(h, QString::fromStdString(pdf.string()));
  ASSERT_TRUE(w);
  EXPECT_EQ(w->printer_line()->text(), QString::fromStdString("Printer: " + test::fallback_printer_name()));
  h.click("Print Now", w);
  ASSERT_EQ(h.prompter.boxes().size(), 1u);
  EXPECT_EQ(h.prompter.boxes()[0].kind, "error");
  EXPECT_EQ(h.prompter.boxes()[0].title, "Print Failed");
  EXPECT_EQ(h.prompter.boxes()[0].text, "No default printer is configured.");
  EXPECT_FALSE(h.app().findChild<app::PrintWindow*>());
}

TEST(DirectPrint, ASpoolerErrorEndsTheJobWithThePagesAlreadySent) {
  GuiHarness h;
  h.spooler.fail_on_page = 1;
  fs::path pdf = make_pdf(h.paths.root / "three.pdf", {{595.28, 841.89}, {595.28, 841.89}, {595.28, 841.89}});
  // No button is involved here: print_file prints at once, yet reports a failure under the same
  // title as the window does.
  h.app().print_file(QString::fromStdString(pdf.string()));
  ASSERT_EQ(h.prompter.boxes().size(), 1u);
  EXPECT_EQ(h.prompter.boxes()[0].title, "Print Failed");
  EXPECT_EQ(h.prompter.boxes()[0].text, "The spooler lost the printer.");
  ASSERT_EQ(h.spooler.jobs.size(), 1u);
  // The job is closed in spite of the error and keeps the one page of three that got through.
  EXPECT_TRUE(h.spooler.jobs[0].ended);
  EXPECT_EQ(h.spooler.jobs[0].pages.size(), 1u);
}
