#include "app/app.h"
#include "app/prompter.h"
#include "platform/desktop.h"

namespace kelvane::app {

void App::open_file(const QString& path) {
  try {
    ctx_.desktop.open_file(path.toStdString());
  } catch (const std::exception& e) {
    prompter().error("Open Failed", QString::fromStdString(e.what()));
  }
}

void App::preview_print_pdf(const QString& path, const QString&) { open_file(path); }

void App::print_file(const QString& path) { open_file(path); }

}  // namespace kelvane::app
