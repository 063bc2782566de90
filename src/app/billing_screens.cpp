/*
 * Defines App's billing entry points in their plainest form: the screen methods show a placeholder
 * under a title, and the invoice actions leave everything unchanged.
 */
#include "app/app.h"

namespace kelvane::app {

void App::new_invoice() { placeholder_screen("New Invoice"); }
void App::show_invoices() { placeholder_screen("Invoices & Payments"); }

}  // namespace kelvane::app

namespace kelvane::app {

void App::global_search(const QString&) { placeholder_screen("Search Results"); }
void App::open_selected_invoice(RecordTable*) {}
void App::open_invoice(RecordTable*) {}
void App::print_invoice(RecordTable*) {}
void App::print_invoice_dialog(RecordTable*) {}
void App::export_invoice_pdf(RecordTable*) {}
void App::send_selected_invoice(RecordTable*) {}
void App::receive_payment(RecordTable*) {}
// The callback is not called, so a caller cannot count on it to continue.
void App::write_off_bad_debt(RecordTable*, std::function<void()>) {}
void App::edit_invoice(RecordTable*) {}
void App::duplicate_invoice(RecordTable*) {}
void App::delete_invoice(RecordTable*) {}

}  // namespace kelvane::app
