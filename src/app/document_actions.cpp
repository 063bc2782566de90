/*
 * Opens, previews and prints document files for the main window. preview_print_pdf() collects the
 * actions for a PrintWindow, whose buttons lead back to open_file() and print_file(). Failures are
 * caught here and shown as messages, so they do not reach the caller.
 */
#include <QFileInfo>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "app/app.h"
#include "app/print_window.h"
#include "app/widgets/prompter.h"
#include "documents/direct_print.h"
#include "platform/desktop.h"
#include "platform/spooler.h"

namespace kelvane::app {

void App::open_file(const QString& path) {
  try {
    // The viewer is not waited for, so a missing file would fail out of sight: check first.
    std::error_code ec;
    // With ec given, a failed check does not throw; it counts as a missing file and is reported as
    // one.
    if (!std::filesystem::exists(path.toStdString(), ec))
      throw std::runtime_error("Cannot open " + path.toStdString() + ": " + std::strerror(ENOENT));
    ctx_.desktop.open_file(path.toStdString());
  } catch (const std::exception& e) {
    prompter().error("Open Failed", QString::fromStdString(e.what()));
  }
}

void App::preview_print_pdf(const QString& path, const QString& title) {
  const QString shown = title.isEmpty() ? QString("Document") : title;
#ifdef _WIN32
  QString printer = "Windows default printer";
#else
  QString printer = "System default printer";
#endif
  try {
    if (auto name = ctx_.spooler.default_printer(); name && !name->empty()) printer = QString::fromStdString(*name);
  } catch (const std::exception&) {
    // A printer query that fails leaves the fixed name.
  }
  PrintWindow::Actions actions;
  // path is captured by value, as the window outlives this call.
  actions.preview = [this, path] { open_file(path); };
  actions.print_now = [this, path] { print_file(path); };
  // Left empty without printer settings, and PrintWindow then makes no button for them.
  if (ctx_.spooler.has_printer_settings())
    actions.printer_settings = [this] {
      try {
        ctx_.spooler.open_printer_settings();
      } catch (const std::exception& e) {
        prompter().error("Open Failed", QString::fromStdString(e.what()));
      }
    };
  auto* window = new PrintWindow(this, path, shown, printer, std::move(actions));
  window->setAttribute(Qt::WA_DeleteOnClose);
  // open() returns at once, so the window lives on the heap and deletes itself when closed.
  window->open();
}

void App::print_file(const QString& path) {
  try {
    documents::print_pdf(ctx_.spooler, path.toStdString());
  } catch (const std::exception& e) {
    prompter().error("Print Failed", QString::fromStdString(e.what()));
  }
}

}  // namespace kelvane::app
