/*
 * Defines App's backup, support and settings screens as titled placeholders, and its backup band,
 * backup schedule and update check as empty functions.
 */
#include "app/app.h"

namespace kelvane::app {

void App::backup() { placeholder_screen("Backup & Restore"); }
void App::universal_support() { placeholder_screen("TAVRO Universal Support"); }
void App::settings() { placeholder_screen("Center Settings & Print Branding"); }

}  // namespace kelvane::app

namespace kelvane::app {

void App::add_backup_health_band() {}
void App::start_backup_schedule() {}
void App::arm_update_check() {}

}  // namespace kelvane::app
