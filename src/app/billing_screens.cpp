#include "app/app.h"

namespace kelvane::app {

void App::new_invoice() { placeholder_screen("New Invoice"); }
void App::show_invoices() { placeholder_screen("Invoices & Payments"); }

}  // namespace kelvane::app
