#include <QDate>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QPointer>
#include <QTabWidget>
#include <QVBoxLayout>
#include <memory>
#include <optional>
#include <string>

#include "accounting/chart_figures.h"
#include "accounting/financial_summaries.h"
#include "app/accounting/accounting_common.h"
#include "app/accounting/accounting_screens.h"
#include "app/widgets/bar_chart.h"
#include "app/widgets/prompter.h"
#include "core/formats.h"

namespace kelvane::app {

namespace {

void export_management_excel(App& app, const std::vector<accounting::Summary>& data) {
  auto path = ask_save_path(app, "Excel", ".xlsx", qs("Radiology_Reports_" + app.clock().today_text() + ".xlsx"));
  // Without a path nothing is written, and the success message below must not appear.
  if (!path) return;
  accounting::export_management_excel(data, *path);
  app.prompter().info("Exported", "The Excel reports have been saved successfully.");
}

// Received and spent per month of the period (per quarter or year over a long one), with the net.
void load_cash_chart(App& app, const QPointer<BarChart>& chart, const QString& start, const QString& end) {
  auto period = _valid_dates(app, start, end);
  if (!period || !chart) return;
  // Until the period's figures come the chart says it is calculating, not the last period's.
  chart->clear_figures(calculating_text());
  app.read_later(
      "financial_chart", [p = *period](Database& reader) { return accounting::cash_figures(reader, p); },
      [chart](accounting::CashFigures figures) {
        if (!chart) return;
        QStringList labels;
        ChartSeries received{"Received", income_colour(), {}};
        ChartSeries spent{"Expenses", spending_colour(), {}};
        ChartSeries net{"Net", net_colour(), {}};
        for (const auto& g : figures.groups) {
          labels << qs(g.label);
          received.values.push_back(g.received);
          spent.values.push_back(g.expenses);
          net.values.push_back(g.net());
        }
        chart->set_figures(labels, {received, spent}, net, figures.has_data);
      });
}

}  // namespace

void AccountingScreens::show_financial_reports() {
  // The period is the chart's: the summaries below cover everything ever recorded. It opens on
  // the last twelve months, this one included.
  QPointer<BarChart> chart = new BarChart(BarChart::Shape::columns);
  auto fields = _period_bar(app_, "Financial & Management Reports",
                            [this, chart](const QString& a, const QString& b) { load_cash_chart(app_, chart, a, b); });
  const QDate today = QDate::fromString(qs(clock().today_text()), Qt::ISODate);
  fields.from->setText(QDate(today.year(), today.month(), 1).addMonths(-11).toString(Qt::ISODate));
  chart->setObjectName("cashChart");
  chart->setAccessibleName("Received and expenses");
  chart->set_empty_text("No payments or expenses in this period.");
  chart->setFixedHeight(230);
  content_layout()->addWidget(chart);
  content_layout()->addSpacing(10);
  // The chart's figures are read first: they are few and stand at the top.
  load_cash_chart(app_, chart, fields.from->text(), fields.to->text());
  // Each summary reads every row of its table: each is read on the reading thread and shown as
  // soon as its own read ends, the tab in view first, the others cheapest first (which is tab
  // order). Read once: the export writes these same figures even if records are added meanwhile.
  const auto titles = accounting::summary_titles();
  auto read = std::make_shared<std::vector<std::optional<accounting::Summary>>>(titles.size());
  auto* tabs = new QTabWidget;
  tabs->setObjectName("financialTabs");
  std::vector<QPointer<RecordTable>> tables;
  for (const auto& title : titles) {
    auto* page = new QWidget;
    auto* v = new QVBoxLayout(page);
    v->setContentsMargins(10, 10, 10, 10);
    auto* table = new RecordTable({"label", "count", "amount"},
                                  {qs(accounting::summary_heading(title)), "Count / Qty", "Amount"});
    table->setObjectName(qs(title));
    table->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    table->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    table->setColumnWidth(0, 320);
    table->setColumnWidth(1, 140);
    table->horizontalHeader()->setStretchLastSection(true);
    table->set_empty_text(calculating_text());
    tables.emplace_back(table);
    v->addWidget(table);
    tabs->addTab(page, qs(title));
  }
  content_layout()->addWidget(tabs, 1);
  auto* row = add_button_row(app_, 8);
  row->addStretch(1);
  add_button(app_, row, "Export All to Excel", [this, read] {
    // Until every summary is in there is nothing whole to write.
    std::vector<accounting::Summary> data;
    for (const auto& s : *read)
      if (s) data.push_back(*s);
    if (data.size() == read->size()) export_management_excel(app_, data);
  });
  content_layout()->addSpacing(8);
  for (std::size_t k = 0; k < titles.size(); ++k)
    app_.read_later(
        "financial_summary_" + std::to_string(k),
        [k](Database& reader) { return accounting::financial_summary(reader, k); },
        [read, table = tables[k], k](accounting::Summary summary) {
          if (table) {
            table->set_empty_text({});
            std::int64_t id = 0;
            for (const auto& r : summary.rows)
              table->add_row(++id, {qs(r.label), qs(money_text(r.count)), qs(money_text(r.amount))});
          }
          (*read)[k] = std::move(summary);
        });
}

}  // namespace kelvane::app
