/*
 * Lists the active tests with their rates, and adds a test or changes a rate through a short
 * series of prompts. Both edits write to the database first and then call show_services() again,
 * so the table shows what was stored. Leaving a prompt that needs an answer ends the action with
 * nothing written.
 */
#include <QHBoxLayout>

#include "app/register/register_screens.h"
#include "app/widgets/prompter.h"
#include "app/widgets/theme.h"
#include "core/error.h"
#include "core/formats.h"
#include "register/test_catalogue.h"

namespace kelvane::app {

void RegisterScreens::show_services() {
  clear("Tests & Rates");
  auto* bar = new QWidget;
  auto* h = new QHBoxLayout(bar);
  h->setContentsMargins(0, 0, 0, 0);
  h->setSpacing(6);
  h->addWidget(new ModernButton("+ Add Test", bar, [this] { run_action([this] { add_service(); }); }));
  auto* edit = new ModernButton("Edit Selected", bar);
  h->addWidget(edit);
  h->addStretch(1);
  content_layout()->addWidget(bar);
  content_layout()->addSpacing(8);

  auto* table = tree({{"id", "ID"}, {"name", "Test / Service"}, {"category", "Category"}, {"rate", "Rate"}},
                     {{"name", 330}, {"category", 180}});
  table->setObjectName("servicesTable");
  table->set_empty_text("No tests yet.");
  // The catalogue is loaded in full here, with no paging source as the patient list has. The row
  // id is the service id, which edit_service() reads back from the selection.
  for (const auto& s : reg::active_services(db(), reg::CatalogueOrder::by_category))
    table->add_row(s.id, {QString::number(s.id), QString::fromStdString(s.name), QString::fromStdString(s.category),
                          QString::fromStdString(money_text(s.rate))});
  connect(edit, &QPushButton::clicked, this, [this, table] { run_action([this, table] { edit_service(table); }); });
  connect(table, &RecordTable::row_activated, this,
          [this, table](std::int64_t, int) { run_action([this, table] { edit_service(table); }); });
}

void RegisterScreens::add_service() {
  auto name = prompter().ask_text("New Test", "Test / service name:");
  if (!name || name->isEmpty()) return;
  auto category = prompter().ask_text("Category", "Category:");
  // Cancelling or leaving the category blank does not stop the addition: the test goes under
  // "Other". A missing name or rate does stop it.
  QString cat = category && !category->isEmpty() ? *category : QString("Other");
  auto rate = prompter().ask_number("Rate", "Rate (Rs.):", 0.0, std::nullopt);
  if (!rate) return;
  try {
    reg::add_service(db(), name->toStdString(), cat.toStdString(), *rate);
  } catch (const Error& e) {
    // Returning here skips the rebuild, so the table stays as it was after a refusal.
    prompter().error(QString::fromStdString(e.title()), QString::fromStdString(e.what()));
    return;
  }
  show_services();
}

void RegisterScreens::edit_service(RecordTable* table) {
  // Works from the selection, for the button and an activated row alike. With several rows
  // selected only the first is edited.
  auto ids = table->selected_ids();
  if (ids.empty()) {
    prompter().info("Select Test", "Please select a test first.");
    return;
  }
  // The table may be older than the database, so the test is read again; if it is not found,
  // nothing happens. The prompt then starts from the stored rate, not the formatted text in the
  // cell.
  auto test = reg::find_service(db(), ids.front());
  if (!test) return;
  auto rate = prompter().ask_number("Update Rate", QString::fromStdString(test->name), 0.0, std::nullopt, test->rate);
  if (!rate) return;
  reg::set_service_rate(db(), ids.front(), *rate);
  show_services();
}

}  // namespace kelvane::app
