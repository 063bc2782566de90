/*
 * Routes App's reports and communication settings to placeholder screens and gives its package and
 * publish calls empty bodies that ignore their arguments.
 */
#include "app/app.h"

namespace kelvane::app {

void App::show_reports() { placeholder_screen("Reports / Delivery"); }
void App::communication_settings() { placeholder_screen("Communication Settings"); }

}  // namespace kelvane::app

namespace kelvane::app {

void App::send_invoice_package(std::int64_t, const QString&, bool) {}
void App::send_report_package(std::int64_t, bool) {}
void App::publish_report(std::int64_t, bool) {}

}  // namespace kelvane::app
