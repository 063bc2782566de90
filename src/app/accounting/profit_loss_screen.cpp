/*
 * Shows profit and loss for a period as three cards, a category table and a bar chart, and turns
 * the same figures into a PDF. The period bar, the preset buttons and the opening of the screen
 * all go through load_pl, which puts up a waiting view and redraws it when the figures arrive.
 * Preview, print and export work from the last figures that arrived. They do nothing before the
 * first load ends, and during a later load they still give the previous period.
 */
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>
#include <memory>

#include "accounting/chart_figures.h"
#include "accounting/profit_loss.h"
#include "accounting/report_charts.h"
#include "app/accounting/accounting_common.h"
#include "app/accounting/accounting_screens.h"
#include "app/widgets/bar_chart.h"
#include "app/widgets/prompter.h"
#include "app/widgets/theme.h"
#include "core/formats.h"

namespace kelvane::app {

namespace {

struct ProfitLossScreen {
  PeriodFields fields;
  QWidget* area = nullptr;  // the figures, rebuilt on every successful load
  // The current content of `area`, which itself stays in place. show_figures swaps it for the
  // waiting view as well as for loaded figures.
  QWidget* figures = nullptr;
  std::optional<accounting::ProfitLoss> state;  // the last successful load
};

QFrame* card(const QString& caption, const QString& amount, const char* colour) {
  auto* box = new QFrame;
  box->setObjectName("plCard");
  // The rule names the object because QLabel is itself a QFrame: a plain QFrame rule would draw
  // the border around both labels too.
  box->setStyleSheet("QFrame#plCard { background: white; border: 1px solid #ccd6dd; }");
  auto* v = new QVBoxLayout(box);
  v->setContentsMargins(18, 14, 18, 14);
  auto* c = new QLabel(caption);
  c->setObjectName("cardCaption");
  c->setAlignment(Qt::AlignCenter);
  c->setStyleSheet("QLabel { background: transparent; }");
  auto* value = new QLabel(amount);
  value->setObjectName("cardValue");
  value->setAlignment(Qt::AlignCenter);
  value->setFont(ui_font(18, true));
  value->setStyleSheet(QString("QLabel { color: %1; background: transparent; }").arg(colour));
  v->addWidget(c);
  v->addWidget(value);
  return box;
}

// The figures of `pl`, or while its figures are being read (`pl` empty) the cards with
// "Calculating…" and an empty table.
void show_figures(ProfitLossScreen& s, const accounting::ProfitLoss* pl) {
  auto value = [pl](double amount) { return pl ? qs(rs_text(amount)) : calculating_text(); };
  // Default figures let the layout below run without a null check at each use. Their amounts stay
  // hidden, since value() gives the waiting text instead, but they do decide the profit or loss
  // caption while waiting.
  accounting::ProfitLoss none;
  const auto& shown = pl ? *pl : none;
  if (s.figures) {
    // deleteLater acts only once control is back in the event loop, so the old figures are hidden
    // now to keep them from showing beside the new ones.
    s.figures->hide();
    s.figures->deleteLater();
  }
  s.figures = new QWidget;
  s.figures->setObjectName("plFigures");
  auto* v = new QVBoxLayout(s.figures);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(0);
  auto* cards = new QHBoxLayout;
  cards->setSpacing(10);
  cards->setContentsMargins(5, 0, 5, 0);
  cards->addWidget(card("Invoice Revenue", value(shown.income), "#1b7f4b"), 1);
  cards->addWidget(card("Expenses / Bad Debt", value(shown.expenses), "#b23a48"), 1);
  cards->addWidget(card(shown.is_profit() ? "Net Profit" : "Net Loss", value(shown.net()), "#173f5f"), 1);
  v->addLayout(cards);
  v->addSpacing(18);
  auto* table = new RecordTable({"category", "amount"}, {"Expense Category", "Amount"});
  table->setObjectName("plCategories");
  table->set_empty_text("No expenses in this period.");
  table->horizontalHeader()->setStretchLastSection(true);
  table->setColumnWidth(0, 320);
  // Room for the header, ten rows and 4 pixels: a 26 pixel header with 30 pixel rows gives 26 +
  // 300 + 4 = 330. A fixed height sets the maximum too, which is where the chart below takes its
  // own height from.
  table->setFixedHeight(table->horizontalHeader()->sizeHint().height() +
                        10 * table->verticalHeader()->defaultSectionSize() + 4);
  std::int64_t id = 0;
  for (const auto& [cat, amount] : shown.categories) table->add_row(++id, {qs(cat), qs(money_text(amount))});
  // Beside the table, as high as it: where the money went, largest first.
  auto* chart = new BarChart(BarChart::Shape::rows);
  chart->setObjectName("plChart");
  chart->setAccessibleName("Expenses by category");
  chart->set_waiting_text(calculating_text());
  chart->set_empty_text("No expenses in this period.");
  chart->setFixedHeight(table->maximumHeight());
  // While waiting, set_figures is not called, which leaves the chart with its waiting text. A
  // loaded period without expenses does call it, with false as the last argument, so that it
  // counts as empty and not as still waiting.
  if (pl) {
    QStringList labels;
    ChartSeries spent{"Expenses", spending_colour(), {}};
    for (const auto& bar : accounting::expense_category_bars(*pl)) {
      labels << qs(bar.label);
      spent.values.push_back(bar.amount);
    }
    chart->set_figures(labels, {spent}, std::nullopt, !labels.isEmpty());
  }
  auto* beside = new QHBoxLayout;
  beside->setContentsMargins(0, 0, 0, 0);
  beside->setSpacing(10);
  beside->addWidget(table, 1);
  beside->addWidget(chart, 1);
  v->addLayout(beside);
  v->addSpacing(18);
  v->addStretch(1);
  s.area->layout()->addWidget(s.figures);
}

// The figures are read on the reading thread; they and the report state are replaced together
// when they arrive. A later load (another period) replaces one still running.
void load_pl(App& app, const std::shared_ptr<ProfitLossScreen>& s, const QString& start, const QString& end) {
  auto period = _valid_dates(app, start, end);
  // Leaves before the waiting view goes up, so after a rejected period the figures on screen and
  // the stored ones stay as they are.
  if (!period) return;
  show_figures(*s, nullptr);
  app.read_later(
      "profit_loss", [p = *period](Database& reader) { return accounting::profit_loss(reader, p); },
      [s](accounting::ProfitLoss pl) {
        // Stored first and drawn from the stored copy, so what is on screen and what the outputs
        // use are the same object. `pl` is moved from here and must not be read afterwards.
        s->state = std::move(pl);
        show_figures(*s, &*s->state);
      });
}

// Hands the path back so that preview and print can write the file and pass it on in one
// expression.
std::filesystem::path pl_pdf(App& app, const accounting::ProfitLoss& pl, const std::filesystem::path& path) {
  auto content = accounting::pl_content(pl);
  write_report_pdf(app, path, accounting::pl_title(pl), content.table, content.chart);
  return path;
}

std::filesystem::path default_pl_path(App& app, const accounting::ProfitLoss& pl) {
  return app.paths().documents_dir / accounting::pl_file_name(pl);
}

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
  // The message follows only when the writing has returned, so an exception skips it.
  pl_pdf(app, *s.state, *path);
  app.prompter().info("Exported", "The Profit & Loss PDF has been saved successfully.");
}

}  // namespace

void AccountingScreens::show_profit_loss() {
  auto s = std::make_shared<ProfitLossScreen>();
  // The callback holds the shared state and receives the dates as arguments, so it does not depend
  // on `fields`, which is assigned only when this call returns.
  s->fields = _period_bar(app_, "Profit & Loss Statement",
                          [this, s](const QString& a, const QString& b) { load_pl(app_, s, a, b); });

  auto* presets = add_button_row(app_, 0);
  presets->setSpacing(5);
  // Fills both date fields, so they show the period being loaded, then starts the load itself. On
  // 2024-03-15 "Monthly" gives 2024-03-01 to 2024-03-15 and "Yearly" starts at 2024-01-01. The
  // clock is read at each click, so a screen left open overnight uses the new day.
  auto preset = [this, s](const std::string& from) {
    s->fields.from->setText(qs(from));
    s->fields.to->setText(qs(clock().today_text()));
    load_pl(app_, s, s->fields.from->text(), s->fields.to->text());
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

  // Must exist before the first load below, because show_figures adds its widget to this area's
  // layout at once, ahead of any result.
  s->area = add_rebuilt_area(app_, "plArea");
  current_print_action = [this, s] { direct_print_pl(app_, *s); };
  // Opens with the dates the period bar has put in its fields.
  load_pl(app_, s, s->fields.from->text(), s->fields.to->text());
}

}  // namespace kelvane::app
