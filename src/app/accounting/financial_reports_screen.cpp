/*
 * Reads the financial summaries, shows them as one tab per summary and offers the same data as an
 * Excel export. The tables are filled completely while the screen is being built, so switching
 * tabs queries nothing. The vector of summaries is shared between the screen builder and the
 * export button, and showing the screen again reads new figures.
 */
#include <QHBoxLayout>
#include <QHeaderView>
#include <QTabWidget>
#include <QVBoxLayout>
#include <memory>

#include "accounting/financial_summaries.h"
#include "app/accounting/accounting_common.h"
#include "app/accounting/accounting_screens.h"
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

}  // namespace

void AccountingScreens::show_financial_reports() {
  clear("Financial & Management Reports");
  // Read once: the export writes these same figures even if records are added meanwhile.
  auto summaries = std::make_shared<std::vector<accounting::Summary>>(accounting::financial_summaries(db()));
  auto* tabs = new QTabWidget;
  tabs->setObjectName("financialTabs");
  for (const auto& summary : *summaries) {
    auto* page = new QWidget;
    auto* v = new QVBoxLayout(page);
    v->setContentsMargins(10, 10, 10, 10);
    auto* table = new RecordTable({"label", "count", "amount"},
                                  {qs(accounting::summary_heading(summary.title)), "Count / Qty", "Amount"});
    table->setObjectName(qs(summary.title));
    table->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    table->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    table->setColumnWidth(0, 320);
    table->setColumnWidth(1, 140);
    table->horizontalHeader()->setStretchLastSection(true);
    // The rows are numbered from 1 to give the table its ids, and the count restarts in each tab:
    // an id is a position within one summary, not a database key.
    std::int64_t id = 0;
    for (const auto& r : summary.rows)
      table->add_row(++id, {qs(r.label), qs(money_text(r.count)), qs(money_text(r.amount))});
    v->addWidget(table);
    tabs->addTab(page, qs(summary.title));
  }
  content_layout()->addWidget(tabs, 1);
  auto* row = add_button_row(app_, 8);
  row->addStretch(1);
  // The lambda holds its own share of the vector, which keeps the figures alive after this method
  // returns.
  add_button(app_, row, "Export All to Excel", [this, summaries] { export_management_excel(app_, *summaries); });
  content_layout()->addSpacing(8);
}

}  // namespace kelvane::app
