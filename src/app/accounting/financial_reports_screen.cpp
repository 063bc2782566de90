#include <QHBoxLayout>
#include <QHeaderView>
#include <QPointer>
#include <QTabWidget>
#include <QVBoxLayout>
#include <memory>
#include <optional>

#include "accounting/financial_summaries.h"
#include "app/accounting/accounting_common.h"
#include "app/accounting/accounting_screens.h"
#include "app/widgets/prompter.h"
#include "core/formats.h"

namespace kelvane::app {

namespace {

void export_management_excel(App& app, const std::vector<accounting::Summary>& data) {
  auto path = ask_save_path(app, "Excel", ".xlsx", qs("Radiology_Reports_" + app.clock().today_text() + ".xlsx"));
  if (!path) return;
  accounting::export_management_excel(data, *path);
  app.prompter().info("Exported", "The Excel reports have been saved successfully.");
}

}  // namespace

void AccountingScreens::show_financial_reports() {
  clear("Financial & Management Reports");
  // Read once, on the reading thread (the summaries read every record ever made): the export
  // writes these same figures even if records are added meanwhile.
  auto summaries = std::make_shared<std::optional<std::vector<accounting::Summary>>>();
  auto* tabs = new QTabWidget;
  tabs->setObjectName("financialTabs");
  std::vector<QPointer<RecordTable>> tables;
  for (const auto& title : accounting::summary_titles()) {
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
  add_button(app_, row, "Export All to Excel", [this, summaries] {
    if (*summaries) export_management_excel(app_, **summaries);
  });
  content_layout()->addSpacing(8);
  app_.read_later(
      "financial_summaries", [](Database& reader) { return accounting::financial_summaries(reader); },
      [summaries, tables](std::vector<accounting::Summary> read) {
        for (size_t k = 0; k < read.size() && k < tables.size(); ++k) {
          RecordTable* table = tables[k];
          if (!table) continue;
          table->set_empty_text({});
          std::int64_t id = 0;
          for (const auto& r : read[k].rows)
            table->add_row(++id, {qs(r.label), qs(money_text(r.count)), qs(money_text(r.amount))});
        }
        *summaries = std::move(read);
      });
}

}  // namespace kelvane::app
