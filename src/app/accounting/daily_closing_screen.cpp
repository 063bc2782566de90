#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <memory>
#include <string>
#include <vector>

#include "accounting/cash_book.h"
#include "app/accounting/accounting_common.h"
#include "app/accounting/accounting_screens.h"
#include "core/formats.h"

namespace kelvane::app {

namespace {

struct ClosingScreen {
  QLineEdit* day = nullptr;
  QWidget* area = nullptr;
  QWidget* sheet = nullptr;
  std::string generated;  // the day of the last generation whose every figure came in
  std::vector<accounting::ClosingLine> lines;
  // The day's own figures of the generation under way, until its openings come.
  std::string pending_day;
  std::vector<accounting::ClosingLine> pending;
};

enum class Openings { waiting, in, failed };

// Replaces the sheet. Until the openings are in, their cells and the closings say so.
void show_sheet(ClosingScreen& s, const std::vector<accounting::ClosingLine>& lines, Openings openings) {
  if (s.sheet) s.sheet->deleteLater();
  auto* table = new RecordTable({"account", "opening", "received", "expenses", "closing"},
                                {"Account", "Opening", "Received", "Expenses", "Closing"});
  table->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  table->set_column_widths({150, 150, 150, 150, 150});
  table->setObjectName("closingTable");
  const QString unknown = openings == Openings::waiting ? calculating_text() : QString();
  std::int64_t id = 0;
  for (const auto& l : lines) {
    bool in = openings == Openings::in;
    table->add_row(++id, {qs(l.account), in ? qs(money_text(l.opening)) : unknown, qs(money_text(l.received)),
                          qs(money_text(l.expenses)), in ? qs(money_text(l.closing())) : unknown});
  }
  s.sheet = table;
  s.area->layout()->addWidget(table);
}

// The day's own figures are a few index ranges of one day and come at once; the openings sum
// every record before the day and follow. Both are read on the reading thread, one after the
// other; the report state is replaced only when the openings are in.
void load_closing(App& app, const std::shared_ptr<ClosingScreen>& s) {
  auto day = _valid_date(app, s->day->text());
  if (!day) return;
  s->pending_day.clear();
  app.read_later(
      "closing", [d = *day](Database& reader) { return accounting::closing_movements(reader, d); },
      [s, d = *day](std::vector<accounting::ClosingLine> lines) {
        s->pending_day = d;
        s->pending = std::move(lines);
        show_sheet(*s, s->pending, Openings::waiting);
      });
  app.read_later(
      "closing_openings", [d = *day](Database& reader) { return accounting::closing_openings(reader, d); },
      [s, d = *day](std::vector<accounting::AccountBalance> openings) {
        if (s->pending_day != d) return;  // the day's own figures did not come
        s->lines = accounting::with_openings(std::move(s->pending), openings);
        s->generated = d;
        s->pending_day.clear();
        show_sheet(*s, s->lines, Openings::in);
      },
      [s, d = *day] {
        if (s->pending_day != d) return;
        show_sheet(*s, s->pending, Openings::failed);
        s->pending_day.clear();
      });
}

void print_closing(App& app, const ClosingScreen& s) {
  if (s.generated.empty()) return;
  auto path = app.paths().documents_dir / ("Daily_Closing_" + s.generated + ".pdf");
  write_report_pdf(app, path, accounting::closing_title(s.generated), accounting::closing_data(s.lines));
  app.preview_print_pdf(qs(path.string()));
}

}  // namespace

void AccountingScreens::show_daily_closing() {
  clear("Daily Closing Report");
  auto s = std::make_shared<ClosingScreen>();
  auto* row = add_button_row(app_, 0);
  row->addWidget(new QLabel("Date:"));
  s->day = new QLineEdit(qs(clock().today_text()));
  s->day->setObjectName("closingDate");
  s->day->setFixedWidth(s->day->fontMetrics().horizontalAdvance(QLatin1Char('0')) * 14 + 12);
  row->addSpacing(6);
  row->addWidget(s->day);
  row->addSpacing(6);
  add_button(app_, row, "Generate", [this, s] { load_closing(app_, s); });
  add_button(
      app_, row, "Print / Preview", [this, s] { print_closing(app_, *s); }, 6);
  row->addStretch(1);
  content_layout()->addSpacing(12);
  s->area = add_rebuilt_area(app_, "closingArea");
  content_layout()->addSpacing(12);
  current_print_action = [this, s] { print_closing(app_, *s); };
  load_closing(app_, s);
}

}  // namespace kelvane::app
