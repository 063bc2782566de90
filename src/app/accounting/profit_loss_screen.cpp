/*
 * Shows income, expenses and the net result for a chosen period, with a breakdown by expense
 * category, and outputs the same figures as a PDF. Typed dates and the preset buttons both end in
 * load_pl, which checks the dates, stores the result in the shared ProfitLossScreen and has
 * show_figures draw it. Preview, print and export work from that stored result and not from the
 * date fields, so what is output is what was last loaded.
 */
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>
#include <memory>

#include "accounting/profit_loss.h"
#include "app/accounting/accounting_common.h"
#include "app/accounting/accounting_screens.h"
#include "app/widgets/prompter.h"
#include "app/widgets/theme.h"
#include "core/formats.h"

namespace kelvane::app {

namespace {

// Shared by the lambdas of this screen, so it lives on after show_profit_loss returns. The fields
// and the area must be set before the first load, since show_figures puts its widgets into the
// area's layout.
struct ProfitLossScreen {
  PeriodFields fields;
  QWidget* area = nullptr;  // the figures, rebuilt on every successful load
  QWidget* figures = nullptr;
  std::optional<accounting::ProfitLoss> state;  // the last successful load
};

QFrame* card(const QString& caption, double amount, const char* colour) {
  auto* box = new QFrame;
  box->setObjectName("plCard");
  // QLabel derives from QFrame, so a plain QFrame selector would draw the border around the two
  // labels as well; the object name limits it to the box.
  box->setStyleSheet("QFrame#plCard { background: white; border: 1px solid #ccd6dd; }");
  auto* v = new QVBoxLayout(box);
  v->setContentsMargins(18, 14, 18, 14);
  auto* c = new QLabel(caption);
  c->setObjectName("cardCaption");
  c->setAlignment(Qt::AlignCenter);
  c->setStyleSheet("QLabel { background: transparent; }");
  auto* value = new QLabel(qs(rs_text(amount)));
  value->setObjectName("cardValue");
  value->setAlignment(Qt::AlignCenter);
  value->setFont(ui_font(18, true));
  value->setStyleSheet(QString("QLabel { color: %1; background: transparent; }").arg(colour));
  v->addWidget(c);
  v->addWidget(value);
  return box;
}

// Needs s.state to hold a value, which load_pl sees to by storing the result just before the call.
void show_figures(App& app, ProfitLossScreen& s) {
  const auto& pl = *s.state;
  // deleteLater leaves the old figures to the event loop, so the widget is not destroyed while one
  // of its events may still be running. On the first load there is nothing to remove.
  if (s.figures) s.figures->deleteLater();
  s.figures = new QWidget;
  s.figures->setObjectName("plFigures");
  auto* v = new QVBoxLayout(s.figures);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(0);
  auto* cards = new QHBoxLayout;
  cards->setSpacing(10);
  cards->setContentsMargins(5, 0, 5, 0);
  cards->addWidget(card("Invoice Revenue", pl.income, "#1b7f4b"), 1);
  cards->addWidget(card("Expenses / Bad Debt", pl.expenses, "#b23a48"), 1);
  // Caption and amount both come from the loaded result; is_profit() decides only the wording.
  cards->addWidget(card(pl.is_profit() ? "Net Profit" : "Net Loss", pl.net(), "#173f5f"), 1);
  v->addLayout(cards);
  v->addSpacing(18);
  auto* table = new RecordTable({"category", "amount"}, {"Expense Category", "Amount"});
  table->setObjectName("plCategories");
  table->set_empty_text("No expenses in this period.");
  table->horizontalHeader()->setStretchLastSection(true);
  table->setColumnWidth(0, 320);
  // Room for the header and ten rows, whatever the number of categories. With a header of 30 and
  // rows of 24 pixels that is 30 + 240 + 4 = 274.
  table->setFixedHeight(table->horizontalHeader()->sizeHint().height() +
                        10 * table->verticalHeader()->defaultSectionSize() + 4);
  std::int64_t id = 0;
  for (const auto& [cat, amount] : pl.categories) table->add_row(++id, {qs(cat), qs(money_text(amount))});
  v->addWidget(table);
  v->addSpacing(18);
  v->addStretch(1);
  s.area->layout()->addWidget(s.figures);
  (void)app;
}

// Dates that fail the check end the load early, leaving the former state and figures in place, so
// screen and PDF still agree.
void load_pl(App& app, ProfitLossScreen& s, const QString& start, const QString& end) {
  auto period = _valid_dates(app, start, end);
  if (!period) return;
  s.state = accounting::profit_loss(app.db(), *period);
  show_figures(app, s);
}

// Returns the path it was given, so that preview and direct print can write the file and pass it
// on in one expression.
std::filesystem::path pl_pdf(App& app, const accounting::ProfitLoss& pl, const std::filesystem::path& path) {
  write_report_pdf(app, path, accounting::pl_title(pl), accounting::pl_data(pl));
  return path;
}

std::filesystem::path default_pl_path(App& app, const accounting::ProfitLoss& pl) {
  return app.paths().documents_dir / accounting::pl_file_name(pl);
}

// The state is empty until a load has succeeded; until then preview, print and export do nothing.
void preview_pl(App& app, const ProfitLossScreen& s) {
  if (!s.state) return;
  app.open_file(qs(pl_pdf(app, *s.state, default_pl_path(app, *s.state)).string()));
}

void direct_print_pl(App& app, const ProfitLossScreen& s) {
  if (!s.state) return;
  app.print_file(qs(pl_pdf(app, *s.state, default_pl_path(app, *s.state)).string()));
}

void export_pl(App& app, const ProfitLossScreen& s) {
  if (!s.state) return;
  auto path = ask_save_path(app, "PDF", ".pdf", qs(accounting::pl_file_name(*s.state)));
  if (!path) return;
  pl_pdf(app, *s.state, *path);
  app.prompter().info("Exported", "The Profit & Loss PDF has been saved successfully.");
}

}  // namespace

void AccountingScreens::show_profit_loss() {
  auto s = std::make_shared<ProfitLossScreen>();
  s->fields = _period_bar(app_, "Profit & Loss Statement",
                          [this, s](const QString& a, const QString& b) { load_pl(app_, *s, a, b); });

  auto* presets = add_button_row(app_, 0);
  presets->setSpacing(5);
  // Presets end today, so Daily puts the same date in both fields. The dates are written to the
  // fields and read back from there, which keeps the period on view in step with the one loaded
  // and sends it through the same check as typed dates.
  auto preset = [this, s](const std::string& from) {
    s->fields.from->setText(qs(from));
    s->fields.to->setText(qs(clock().today_text()));
    load_pl(app_, *s, s->fields.from->text(), s->fields.to->text());
  };
  add_button(app_, presets, "Daily", [this, preset] { preset(clock().today_text()); });
  add_button(app_, presets, "Monthly", [this, preset] { preset(accounting::first_of_month(clock())); });
  add_button(app_, presets, "Yearly", [this, preset] { preset(accounting::first_of_year(clock())); });
  presets->addStretch(1);

  auto* outputs = add_button_row(app_, 8);
  outputs->addStretch(1);
  add_button(app_, outputs, "Print Preview", [this, s] { preview_pl(app_, *s); });
  add_button(
      app_, outputs, "Direct Print", [this, s] { direct_print_pl(app_, *s); }, 6);
  add_button(app_, outputs, "Export PDF", [this, s] { export_pl(app_, *s); });
  content_layout()->addSpacing(8);

  s->area = add_rebuilt_area(app_, "plArea");
  current_print_action = [this, s] { direct_print_pl(app_, *s); };
  // Comes last because the load needs the area created above.
  load_pl(app_, *s, s->fields.from->text(), s->fields.to->text());
}

}  // namespace kelvane::app
