/*
 * Gives the dashboard a placeholder screen under its title.
 */
#include "app/app.h"

namespace kelvane::app {

void App::show_dashboard() { placeholder_screen("Dashboard"); }

}  // namespace kelvane::app
