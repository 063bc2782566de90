#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>
#include <memory>

#include "accounting/receivables.h"
#include "accounting/report_charts.h"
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
};

RecordRow receivable_row(const accounting::Receivable& r) {
  return {r.invoice_id,
          {qs(r.invoice_no), qs(r.invoice_date), qs(r.patient), qs(r.phone), qs(money_text(r.balance)),
           qs(accounting::band_label(r.band))},
          {},
          {}};
}

std::vector<RecordRow> receivable_rows(const std::vector<accounting::Receivable>& lines) {
  std::vector<RecordRow> rows;
  rows.reserve(lines.size());
  for (const auto& r : lines) rows.push_back(receivable_row(r));
  return rows;
}

std::string date_of(const RecordRow* row) {
  return row && row->cells.size() > 1 ? row->cells[1].toStdString() : std::string();
}

}  // namespace

void AccountingScreens::show_receivables() {
  clear("Accounts Receivable / Outstanding Aging");
  auto s = std::make_shared<ReceivablesScreen>();
  std::string today = clock().today_text();
  s->state = {{today, today}};

  auto* table = tree({{"invoice", "Invoice"},
                      {"date", "Date"},
                      {"patient", "Patient"},
                      {"phone", "Phone"},
                      {"balance", "Balance"},
                      {"band", "Age Bucket"}},
                     {{"patient", 200}});
  table->setObjectName("receivablesTable");
  table->set_empty_text("No outstanding balances.");
  // The rows are read by key around the rows shown. Counting the open invoices costs more than
  // the first page, so the list learns its length right after the screen is up; from then on
  // Ctrl+End reads the last rows rather than every row above them. The totals line comes from one
  // grouped query, after them too.
  KeyedRows source;
  source.after = [this, today](const RecordRow* row, int limit) {
    return receivable_rows(accounting::receivables_after(db(), today, date_of(row), row ? row->id : 0, limit));
  };
  source.before = [this, today](const RecordRow* row, int limit) {
    return receivable_rows(accounting::receivables_before(db(), today, date_of(row), row ? row->id : 0, limit));
  };
  // A jump far into the list (a drag of the scroll bar) finds its rows through the dates' counts,
  // which come with the count from the reading thread.
  auto days = std::make_shared<std::vector<accounting::ReceivableDay>>();
  source.from_position = [this, today, days](std::int64_t first, int limit) {
    if (days->empty()) return receivable_rows(accounting::receivables_from(db(), today, first, limit));
    return receivable_rows(accounting::receivables_at(db(), today, *days, first, limit));
  };
  table->records()->set_source(std::move(source));
  QPointer<RecordTable> counted(table);
  app_.read_later(
      "receivables:count", [](Database& reader) { return accounting::receivable_days(reader); },
      [counted, days](std::vector<accounting::ReceivableDay> read) {
        std::int64_t n = 0;
        for (const auto& day : read) n += day.lines;
        *days = std::move(read);
        if (counted) counted->records()->learn_count(n);
      });
  auto* totals = add_summary_line(app_, content_layout(), 11);
  totals->setObjectName("bandTotals");
  fill_summary_later(app_, totals, "receivables:totals", [today](Database& reader) {
    return qs(accounting::band_totals_line(accounting::receivable_totals(reader, today).bands));
  });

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
      [today] {
        return ReportRows([today](Database& reader) { return accounting::receivables_content(reader, today); });
      });
  connect(table, &RecordTable::row_activated, this, [this, table](std::int64_t, int) {
    run_action([this, table] { app_.billing_screens().open_selected_invoice(table); });
  });
  current_print_action = print;
}

}  // namespace kelvane::app
