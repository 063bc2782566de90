/*
 * Builds the results page for one search term: a table of matching invoices, a bar of invoice
 * actions and the print action. The table is given callbacks instead of a finished result, and
 * asks them for pages and counts as it needs them. The buttons, the row activation and the print
 * action are all handed this same table to work on.
 */
#include <QHBoxLayout>

#include "app/billing/billing_screens.h"
#include "app/billing/billing_ui.h"
#include "app/widgets/prompter.h"
#include "app/widgets/theme.h"
#include "billing/invoice_list.h"
#include "core/formats.h"

namespace kelvane::app {

void BillingScreens::global_search(const QString& typed) {
  // Trimming comes first, so a term of spaces alone counts as empty. Returning before clear()
  // leaves the current screen as it was.
  QString term = typed.trimmed();
  if (term.isEmpty()) {
    prompter().info("Search", "Enter a patient name, MR number, invoice number, or report name.");
    return;
  }
  clear(QString::fromUtf8("Search Results \u2014 ") + term);
  auto* table = tree({{"invoice", "Invoice"},
                      {"date", "Date"},
                      {"mr", "MR No"},
                      {"patient", "Patient"},
                      {"tests", "Reports / Tests"},
                      {"balance", "Balance"}},
                     {{"patient", 170}, {"tests", 330}});
  table->setObjectName("searchTable");
  table->set_empty_text("No invoices match this search.");
  // Copied by value into each callback below, since they run after this function has returned.
  std::string t = term.toStdString();
  // Read on by key as the view scrolls: each page costs the same however far down it is. The
  // matches are counted a slice at a time once the screen is up, or at Ctrl+End.
  auto rows_of = [](const std::vector<billing::InvoiceListRow>& list) {
    std::vector<RecordRow> rows;
    rows.reserve(list.size());
    for (const auto& r : list)
      rows.push_back(
          {r.id,
           {qs(r.invoice_no), qs(r.invoice_date), qs(r.mr_no), qs(r.patient), qs(r.tests), qs(money_text(r.balance))},
           {},
           {}});
    return rows;
  };
  KeyedRows source;
  source.count_slice = [this, t](std::int64_t key, std::int64_t span) {
    return billing::count_invoices_step(db(), t, "", key, span);
  };
  // Counts on the reading thread with the connection it is handed, so it captures only the term
  // and uses neither this screen nor db().
  source.count_at_end = app_.count_at_end_later(
      "search end", [t](Database& reader, std::int64_t key) { return billing::count_invoices(reader, t, "", key); });
  // The key is the invoice id: after a row with id 40 the query gets 40, and with no row it gets
  // 0, meaning no bound.
  source.after = [this, t, rows_of](const RecordRow* row, int limit) {
    return rows_of(billing::list_invoices_before(db(), t, "", row ? row->id : 0, limit));
  };
  source.before = [this, t, rows_of](const RecordRow* row, int limit) {
    return rows_of(billing::list_invoices_above(db(), t, "", row ? row->id : 0, limit));
  };
  // Takes a position in the list instead of a row, for a jump to a place whose neighbouring ids
  // are not known.
  source.from_position = [this, t, rows_of](std::int64_t first, int limit) {
    return rows_of(billing::search_invoices(db(), t, first, limit));
  };
  table->records()->set_source(std::move(source));
  connect(table, &RecordTable::row_activated, this, [this, table](std::int64_t, int) { open_selected_invoice(table); });

  auto* bar = new QWidget;
  auto* h = new QHBoxLayout(bar);
  h->setContentsMargins(0, 0, 0, 0);
  h->setSpacing(0);
  h->addWidget(new ModernButton("Print Preview", bar, [this, table] { open_invoice(table); }));
  h->addSpacing(6);
  h->addWidget(new ModernButton("Direct Print", bar, [this, table] { print_invoice(table); }));
  h->addSpacing(6);
  h->addWidget(new ModernButton("Receive Payment", bar, [this, table] { receive_payment(table); }));
  h->addStretch(1);
  content_layout()->addSpacing(8);
  content_layout()->addWidget(bar);
  content_layout()->addSpacing(8);
  current_print_action = [this, table] { print_invoice_dialog(table); };
}

}  // namespace kelvane::app
