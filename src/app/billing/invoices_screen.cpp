#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QShortcut>
#include <QVBoxLayout>

#include "app/billing/billing_screens.h"
#include "app/billing/billing_ui.h"
#include "app/list_counts.h"
#include "app/widgets/theme.h"
#include "billing/invoice_list.h"
#include "core/formats.h"

namespace kelvane::app {

namespace {

// The cells have to follow the column order given in show_invoices; `adjustments` fills the
// "Written Off" column. The row id is the invoice id, which serves both the actions and the paging
// callbacks.
RecordRow invoice_row(const billing::InvoiceListRow& r) {
  return {r.id,
          {qs(r.invoice_no), qs(r.invoice_date), qs(r.patient), qs(r.tests), qs(money_text(r.total)),
           qs(money_text(r.paid)), qs(money_text(r.adjustments)), qs(money_text(r.balance)), qs(r.status)},
          {},
          {}};
}

std::vector<RecordRow> invoice_rows(const std::vector<billing::InvoiceListRow>& list) {
  std::vector<RecordRow> rows;
  rows.reserve(list.size());
  for (const auto& r : list) rows.push_back(invoice_row(r));
  return rows;
}

// The list reads the rows the view shows, by key, with the filters as they stand when it is
// loaded. A day's list knows its length at once; the whole list and a search count themselves a
// slice at a time once the screen is up (counting a decade of invoices at once costs more than
// their first page), and from then on the end is one read away. Ctrl+End counts what is left on
// the reading thread.
void load_invoices(App& app, RecordTable* table, const QString& search, const QString& date) {
  std::string s = search.toStdString(), d = date.toStdString();
  table->set_empty_text(s.empty() && d.empty() ? "No invoices yet." : "No invoices match this search.");
  KeyedRows source;
  count_list(
      app, source, trim(s).empty() && !trim(d).empty(), "invoices end",
      [s, d](Database& db, std::int64_t key) { return billing::count_invoices(db, s, d, key); },
      [s, d](Database& db, std::int64_t key, std::int64_t span) {
        return billing::count_invoices_step(db, s, d, key, span);
      });
  source.after = [&app, s, d](const RecordRow* row, int limit) {
    return invoice_rows(billing::list_invoices_before(app.db(), s, d, row ? row->id : 0, limit));
  };
  source.before = [&app, s, d](const RecordRow* row, int limit) {
    return invoice_rows(billing::list_invoices_above(app.db(), s, d, row ? row->id : 0, limit));
  };
  source.from_position = [&app, s, d](std::int64_t first, int limit) {
    return invoice_rows(billing::list_invoices(app.db(), s, d, first, limit));
  };
  table->records()->set_source(std::move(source));
}

}  // namespace

// Builds the whole screen each time, with empty search fields, so an action that ends here also
// drops the user's filters.
void BillingScreens::show_invoices() {
  clear("Invoices & Payments");
  auto* search_box = new QGroupBox("Search Invoice / Payment");
  search_box->setObjectName("invoiceSearch");
  auto* sh = new QHBoxLayout(search_box);
  sh->addWidget(new QLabel("Name / MR / Invoice / Test:"));
  auto* search = new QLineEdit;
  search->setObjectName("invoiceSearchText");
  // 32 characters when there is room; at the smallest window the row is narrower than its
  // fixed parts, so the entry gives way instead of sliding under the date label.
  search->setMinimumWidth(chars(search, 16));
  search->setMaximumWidth(chars(search, 32));
  search->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  sh->addWidget(search, 10);  // the entry takes the room first, the trailing stretch what is left
  sh->addWidget(new QLabel("Date (YYYY-MM-DD):"));
  auto* date = new QLineEdit;
  date->setObjectName("invoiceSearchDate");
  date->setFixedWidth(chars(date, 14));
  sh->addWidget(date);
  // Made without an action, because what they do needs the table, which is created further down;
  // they are connected there.
  auto* search_button = new ModernButton("Search", search_box);
  auto* clear_button = new ModernButton("Clear", search_box);
  sh->addWidget(search_button);
  sh->addWidget(clear_button);
  sh->addStretch(1);
  content_layout()->addWidget(search_box);
  content_layout()->addSpacing(8);

  // The keys in the width list are those of the columns, so renaming a column key means changing
  // both.
  auto* table = tree({{"invoice", "Invoice"},
                      {"date", "Date"},
                      {"patient", "Patient"},
                      {"tests", "Tests"},
                      {"total", "Total"},
                      {"paid", "Paid"},
                      {"written", "Written Off"},
                      {"balance", "Balance"},
                      {"status", "Payment Status"}},
                     {{"invoice", 120},
                      {"date", 82},
                      {"patient", 105},
                      {"tests", 205},
                      {"total", 72},
                      {"paid", 72},
                      {"written", 82},
                      {"balance", 72},
                      {"status", 92}});
  table->setObjectName("invoicesTable");
  load_invoices(app_, table, {}, {});

  // Holds the widgets' pointers and reads both fields when it runs. The button and Return in the
  // search field share it.
  auto reload = [this, table, search, date] {
    run_action([&] { load_invoices(app_, table, search->text(), date->text()); });
  };
  connect(search_button, &QPushButton::clicked, this, reload);
  connect(search, &QLineEdit::returnPressed, this, reload);
  // Emptying the fields does not load anything by itself, as no text change is connected, so the
  // unfiltered list is loaded here, once.
  connect(clear_button, &QPushButton::clicked, this, [this, table, search, date] {
    search->clear();
    date->clear();
    run_action([&] { load_invoices(app_, table, {}, {}); });
  });

  auto* actions = new QGroupBox("Selected Invoice Actions");
  actions->setObjectName("invoiceActions");
  auto* av = new QVBoxLayout(actions);
  auto* row1 = new QHBoxLayout;
  auto* row2 = new QHBoxLayout;
  // Takes any action of the form void(RecordTable*) as a member pointer and binds it to this
  // screen's table.
  auto add = [this, table](QHBoxLayout* row, const QString& label, void (BillingScreens::*op)(RecordTable*)) {
    row->addWidget(new ModernButton(label, nullptr, [this, table, op] { (this->*op)(table); }));
  };
  add(row1, "Print Preview", &BillingScreens::open_invoice);
  add(row1, "Direct Print", &BillingScreens::print_invoice);
  add(row1, "Export Invoice PDF", &BillingScreens::export_invoice_pdf);
  add(row1, "Send Receipt", &BillingScreens::send_selected_invoice);
  add(row1, "Receive Payment", &BillingScreens::receive_payment);
  row1->addStretch(1);
  add(row2, "Edit Invoice (within 24h)", &BillingScreens::edit_invoice);
  add(row2, "Duplicate Invoice", &BillingScreens::duplicate_invoice);
  add(row2, "Delete (within 24h)", &BillingScreens::delete_invoice);
  // Has a lambda of its own because write_off_bad_debt takes a second parameter, and a default
  // value does not make its member pointer fit `add`. Without `refresh` it returns to this screen.
  row2->addWidget(new ModernButton("Write Off Bad Debt", nullptr, [this, table] { write_off_bad_debt(table); }));
  auto* hint = new QLabel("Double-click: Preview   |   Ctrl+E: Edit selected");
  hint->setStyleSheet("QLabel { color: #52616b; }");
  // Fills the rest of the row, right-aligned; on a narrow window it takes two lines rather than
  // squeezing the buttons.
  hint->setWordWrap(true);
  hint->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  row2->addWidget(hint, 1);
  av->addLayout(row1);
  av->addLayout(row2);
  content_layout()->addSpacing(8);
  content_layout()->addWidget(actions);

  connect(table, &RecordTable::row_activated, this, [this, table](std::int64_t, int) { open_selected_invoice(table); });
  auto* edit_key = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_E), table);
  // The shortcut acts while the table itself has the focus, so Ctrl+E in a search field does not
  // open the editor.
  edit_key->setContext(Qt::WidgetShortcut);
  connect(edit_key, &QShortcut::activated, this, [this, table] { edit_invoice(table); });
  // Set at each build because the lambda holds this build's table; Ctrl+P then prints the invoice
  // selected in it.
  current_print_action = [this, table] { print_invoice_dialog(table); };
}

}  // namespace kelvane::app
