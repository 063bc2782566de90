#include "app/app.h"

namespace kelvane::app {

void App::show_reports() { placeholder_screen("Reports / Delivery"); }
void App::communication_settings() { placeholder_screen("Communication Settings"); }

}  // namespace kelvane::app
