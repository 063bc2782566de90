#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QVBoxLayout>
#include <algorithm>
#include <memory>
#include <optional>

#include "accounting/cash_book.h"
#include "accounting/report_charts.h"
#include "app/accounting/accounting_common.h"
#include "app/accounting/accounting_screens.h"
#include "app/widgets/prompter.h"
#include "core/formats.h"
#include "documents/invoice_document.h"

namespace kelvane::app {

namespace {

const char* CASHBOOK_TITLE = "Cash & Bank Book";
const char* CASHBOOK_PREFIX = "Cash_Bank_Book";

// `area` lasts as long as the screen, while a load replaces `book` and with it `table`, so a table
// pointer must not be kept across loads.
struct CashbookScreen {
  QWidget* area = nullptr;
  QWidget* book = nullptr;
  RecordTable* table = nullptr;
  ReportState state;
};

void open_cash_entry(App& app, CashbookScreen& s) {
  auto selected = s.table->selectionModel()->selectedRows();
  if (selected.isEmpty()) return;
  int first = selected.front().row();
  for (const auto& index : selected) first = std::min(first, index.row());
  const auto& row = s.table->records()->row(first);
  if (row.cells.size() < 4) return;
  auto invoice = accounting::receipt_invoice(app.db(), row.cells[3].toStdString());
  if (!invoice) return;
  app.open_file(qs(documents::invoice_pdf(app.db(), app.paths(), *invoice).string()));
}

// The table rows of these entries, keyed by entry.
std::vector<RecordRow> cash_rows(const std::vector<accounting::CashEntry>& entries) {
  std::vector<RecordRow> rows;
  rows.reserve(entries.size());
  auto data = accounting::cashbook_data(entries);
  // The first element of `data` belongs to no entry, so entries[0] takes its cells from data[1].
  for (size_t i = 0; i < entries.size(); ++i) {
    QStringList cells;
    for (const auto& c : data[i + 1]) cells << qs(c);
    rows.push_back({entries[i].key, cells, {}, {}});
  }
  return rows;
}

// The position of a row in the list is its date and its key, both in the row itself.
std::optional<accounting::CashEntry> entry_of(const RecordRow* row) {
  // Cell 0 must stay the Date column, since paging rebuilds its position from it. A null row gives
  // nothing, which the page queries receive as a null pointer.
  if (!row || row->cells.isEmpty()) return std::nullopt;
  accounting::CashEntry e;
  e.date = row->cells[0].toStdString();
  e.key = row->id;
  return e;
}

void load_cashbook(App& app, CashbookScreen& s, const QString& start, const QString& end) {
  auto period = _valid_dates(app, start, end);
  if (!period) return;
  s.state = {*period};

  if (s.book) {
    s.book->hide();
    s.book->deleteLater();
  }
  s.book = new QWidget;
  auto* v = new QVBoxLayout(s.book);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(0);
  // A month of a busy centre is thousands of entries, read a page at a time as the view scrolls:
  // this table keeps its scroll bar, or the rows below the first screenful could not be reached.
  s.table = new RecordTable({"date", "account", "type", "reference", "in", "out"},
                            {"Date", "Account", "Type", "Reference", "Money In", "Money Out"});
  s.table->set_column_widths({100, 130, 100, 260, 120, 120});
  s.table->setObjectName("cashbookTable");
  s.table->set_empty_text("No entries in this period.");
  // The rows are read by key around the rows shown; the period's count lets Ctrl+End read the
  // last rows rather than every row above them.
  KeyedRows source;
  const auto p = *period;
  source.after = [&app, p](const RecordRow* row, int limit) {
    auto last = entry_of(row);
    return cash_rows(accounting::cash_entries_after(app.db(), p, last ? &*last : nullptr, limit));
  };
  source.before = [&app, p](const RecordRow* row, int limit) {
    auto next = entry_of(row);
    return cash_rows(accounting::cash_entries_before(app.db(), p, next ? &*next : nullptr, limit));
  };
  // A jump far into the book (a drag of the scroll bar) finds its rows through the days' counts,
  // which come with the count from the reading thread.
  auto days = std::make_shared<std::vector<accounting::CashDay>>();
  source.from_position = [&app, p, days](std::int64_t first, int limit) {
    if (days->empty()) return cash_rows(accounting::cash_entries_from(app.db(), p, first, limit));
    return cash_rows(accounting::cash_entries_at(app.db(), p, *days, first, limit));
  };
  s.table->records()->set_source(std::move(source));
  QPointer<RecordTable> counted(s.table);
  app.read_later(
      "cashbook:count", [p](Database& reader) { return accounting::cash_days(reader, p); },
      [counted, days](std::vector<accounting::CashDay> read) {
        std::int64_t n = 0;
        for (const auto& day : read) n += day.entries;
        *days = std::move(read);
        if (counted) counted->records()->learn_count(n);
      });
  v->addWidget(s.table, 1);
  auto* line = add_summary_line(app, v, 11, true);
  line->setObjectName("balanceLine");
  s.area->layout()->addWidget(s.book);
  fill_summary_later(app, line, "cashbook:balances", [end = period->end](Database& reader) {
    return qs(accounting::balance_line(accounting::account_balances(reader, end)));
  });
  QObject::connect(s.table, &RecordTable::row_activated, s.table,
                   [&app, &s](std::int64_t, int) { app.run_action([&app, &s] { open_cash_entry(app, s); }); });
}

// Cancelling either box, or leaving the name empty, stores nothing. Afterwards the screen is built
// anew, so its dates return to the first of the month and today.
void set_opening_balance(App& app) {
  auto name = app.prompter().ask_text("Account", "Account name: Cash / Bank Transfer / Easypaisa / JazzCash / Card");
  if (!name || name->isEmpty()) return;
  auto amount = app.prompter().ask_number("Opening Balance", "Opening balance:", std::nullopt, std::nullopt);
  if (!amount) return;
  accounting::set_opening_balance(app.db(), name->toStdString(), *amount);
  app.accounting_screens().show_cashbook();
}

}  // namespace

void AccountingScreens::show_cashbook() {
  auto s = std::make_shared<CashbookScreen>();
  auto fields = _period_bar(app_, CASHBOOK_TITLE,
                            [this, s](const QString& a, const QString& b) { load_cashbook(app_, *s, a, b); });
  auto* row = add_button_row(app_, 0);
  add_button(app_, row, "Set Opening Balance", [this] { set_opening_balance(app_); });
  row->addStretch(1);
  auto print = add_report_outputs(
      app_, row, CASHBOOK_TITLE, CASHBOOK_PREFIX, [s] { return s->state; },
      [s] {
        return ReportRows([p = s->state.period](Database& reader) { return accounting::cashbook_content(reader, p); });
      });
  content_layout()->addSpacing(8);
  s->area = add_rebuilt_area(app_, "cashbookArea");
  current_print_action = print;
  load_cashbook(app_, *s, fields.from->text(), fields.to->text());
}

}  // namespace kelvane::app
