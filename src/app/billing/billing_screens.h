#pragma once
#include <functional>

#include "app/area_screens.h"

namespace kelvane::app {

// Dashboard, New Invoice, Invoices & Payments, the search results, and the invoice actions.
class BillingScreens final : public AreaScreens {
 public:
  using AreaScreens::AreaScreens;

  void show_dashboard();
  void new_invoice();
  void show_invoices();
  void global_search(const QString& term);
  // Invoice actions; each takes a table whose row identifiers are invoice ids.
  void open_selected_invoice(RecordTable* table);
  void open_invoice(RecordTable* table);
  void print_invoice(RecordTable* table);
  void print_invoice_dialog(RecordTable* table);
  void export_invoice_pdf(RecordTable* table);
  void send_selected_invoice(RecordTable* table);
  void receive_payment(RecordTable* table);
  // `refresh` rebuilds the calling screen afterwards; without it Invoices & Payments is shown.
  void write_off_bad_debt(RecordTable* table, std::function<void()> refresh = {});
  void edit_invoice(RecordTable* table);
  void duplicate_invoice(RecordTable* table);
  void delete_invoice(RecordTable* table);
};

}  // namespace kelvane::app
