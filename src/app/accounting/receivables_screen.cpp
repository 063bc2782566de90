#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>
#include <memory>

#include "accounting/receivables.h"
#include "app/accounting/accounting_common.h"
#include "app/accounting/accounting_screens.h"
#include "app/billing/billing_screens.h"
#include "core/formats.h"

namespace kelvane::app {

namespace {

const char* RECEIVABLES_TITLE = "Accounts Receivable / Aging";
const char* RECEIVABLES_PREFIX = "Receivables_Aging";

struct ReceivablesScreen {
  ReportState state;
  // Read when the screen is built; the table pages through them and the PDF is made of them.
  std::vector<accounting::Receivable> lines;
};

}  // namespace

void AccountingScreens::show_receivables() {
  clear("Accounts Receivable / Outstanding Aging");
  auto s = std::make_shared<ReceivablesScreen>();
  std::string today = clock().today_text();
  s->state = {{today, today}};
  s->lines = accounting::receivables(db(), today);

  auto* table = tree({{"invoice", "Invoice"},
                      {"date", "Date"},
                      {"patient", "Patient"},
                      {"phone", "Phone"},
                      {"balance", "Balance"},
                      {"band", "Age Bucket"}},
                     {{"patient", 200}});
  table->setObjectName("receivablesTable");
  table->set_empty_text("No outstanding balances.");
  table->records()->set_pager([s](std::int64_t offset, std::int64_t limit) {
    std::vector<RecordRow> page;
    for (std::int64_t i = offset; i < offset + limit && i < static_cast<std::int64_t>(s->lines.size()); ++i) {
      const auto& r = s->lines[static_cast<size_t>(i)];
      page.push_back({r.invoice_id,
                      {qs(r.invoice_no), qs(r.invoice_date), qs(r.patient), qs(r.phone), qs(money_text(r.balance)),
                       qs(accounting::band_label(r.band))},
                      {},
                      {}});
    }
    return page;
  });
  auto* totals = add_summary_line(app_, content_layout(), 11);
  totals->setObjectName("bandTotals");
  totals->setText(qs(accounting::band_totals_line(accounting::band_totals(s->lines))));

  auto* row = add_button_row(app_, 0);
  // The row is checked here too, so that the refusal is the same whatever the invoice actions ask.
  add_button(app_, row, "Write Off Bad Debt", [this, table] {
    if (selected_id(table)) app_.billing_screens().write_off_bad_debt(table, [this] { show_receivables(); });
  });
  add_button(
      app_, row, "Receive Payment",
      [this, table] {
        if (selected_id(table)) app_.billing_screens().receive_payment(table);
      },
      6);
  row->addStretch(1);
  auto print = add_report_outputs(
      app_, row, RECEIVABLES_TITLE, RECEIVABLES_PREFIX, [s] { return s->state; },
      [s] { return accounting::receivables_data(s->lines); });
  connect(table, &RecordTable::row_activated, this,
          [this, table](std::int64_t, int) { run_action([this, table] { app_.billing_screens().open_selected_invoice(table); }); });
  current_print_action = print;
}

}  // namespace kelvane::app
