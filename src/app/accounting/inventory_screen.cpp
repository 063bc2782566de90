/*
 * Shows the stock items and lets the user add items, book stock in or out and look at an item's
 * movements. The buttons share one state object, whose item list feeds both the table and the
 * printed report. That is why adding an item or moving stock ends with load_inventory: it reads
 * the items again and refills both. Questions are asked one after another, and what a cancelled
 * one means depends on its place in the sequence.
 */
#include <QHBoxLayout>
#include <QHeaderView>
#include <QVBoxLayout>
#include <memory>

#include "accounting/inventory.h"
#include "app/accounting/accounting_common.h"
#include "app/accounting/accounting_screens.h"
#include "app/widgets/prompter.h"
#include "core/formats.h"

namespace kelvane::app {

namespace {

const char* INVENTORY_TITLE = "Inventory Stock Report";
const char* INVENTORY_PREFIX = "Inventory_Stock";

struct InventoryScreen {
  RecordTable* table = nullptr;
  ReportState state;
  std::vector<accounting::InventoryItem> items;  // as last loaded
};

// Fills the table from the same list that is kept for the report, so the two agree. Each row
// carries its item's id, which selected_item later hands to the stock and history actions.
void load_inventory(App& app, InventoryScreen& s) {
  s.table->records()->clear_rows();
  s.items = accounting::inventory_items(app.db());
  for (const auto& i : s.items) {
    RecordRow row{
        i.id,
        {qs(i.sku), qs(i.name), qs(i.category), qs(i.unit), qs(stock_text(i.quantity)), qs(stock_text(i.reorder_level)),
         qs(stock_text(i.cost_price)), qs(stock_text(i.value())), qs(i.status())},
        {},
        {}};
    if (i.low()) row.background = QColor("#ffd9d9");
    s.table->add_row(std::move(row));
  }
}

// A cancelled question and an emptied field both give the fallback, so callers cannot tell them
// apart.
std::string text_or(const std::optional<QString>& answer, const std::string& fallback) {
  return answer && !answer->isEmpty() ? answer->toStdString() : fallback;
}

// Only the name can stop the entry. Cancelling a later question just moves on with a substitute:
// "General" for the category, "Unit" for the unit, and 0 for the reorder level, not the 5 passed
// to the prompt.
void add_item(App& app, InventoryScreen& s) {
  auto& p = app.prompter();
  auto name = p.ask_text("New Inventory Item", "Item name:");
  if (!name || name->isEmpty()) return;
  accounting::NewItem item;
  item.name = name->toStdString();
  item.sku = text_or(p.ask_text("SKU", "SKU / Code:"), "");
  item.category = text_or(
      p.ask_text("Category", "Film / Contrast / Injection / Disposable / Stationery / Other:", "General"), "General");
  item.unit = text_or(p.ask_text("Unit", "Unit (piece, box, bottle, roll):", "Unit"), "Unit");
  item.reorder_level = p.ask_number("Reorder", "Low-stock level:", 0.0, std::nullopt, 5.0).value_or(0);
  item.cost_price = p.ask_number("Cost", "Cost price per unit:", 0.0, std::nullopt, 0.0).value_or(0);
  item.supplier = text_or(p.ask_text("Supplier", "Supplier name:"), "");
  accounting::add_item(app.db(), item, app.clock());
  load_inventory(app, s);
}

// Tells the user itself when nothing is selected, so callers simply return. With several rows
// selected, the first id counts.
std::optional<std::int64_t> selected_item(App& app, InventoryScreen& s) {
  auto ids = s.table->selected_ids();
  if (ids.empty()) {
    app.prompter().info("Select Item", "Please select an inventory item.");
    return std::nullopt;
  }
  return ids.front();
}

void move_item(App& app, InventoryScreen& s, const std::string& type) {
  auto id = selected_item(app, s);
  if (!id) return;
  auto& p = app.prompter();
  auto quantity = p.ask_number(qs(type), "Quantity:", 0.01, std::nullopt);
  if (!quantity) return;
  // Runs before the cost is asked and before anything is written, so an exception from here leaves
  // the stock as it was. The returned item also supplies the cost price used below.
  auto item = accounting::check_movement(app.db(), *id, type, *quantity);
  // Stock going out is booked at the item's own cost price. For stock coming in that price is only
  // passed to the prompt, and cancelling the prompt books a unit cost of 0.
  double unit_cost = item.cost_price;
  if (type == accounting::STOCK_IN)
    unit_cost = p.ask_number("Unit Cost", "Purchase cost per unit:", 0.0, std::nullopt, item.cost_price).value_or(0);
  // The day comes back from the booking and is reused for the expense instead of asking the clock
  // again, so both carry one date even if the questions stay open past midnight.
  auto day = accounting::move_stock(app.db(), *id, type, *quantity, unit_cost, app.clock());
  if (type == accounting::STOCK_IN &&
      p.ask_yes_no("Record Purchase Expense", "Also record this stock purchase in Expenses and Profit & Loss?")) {
    auto paid_from =
        text_or(p.ask_text("Paid From", "Cash / Card / Bank Transfer / Easypaisa / JazzCash", "Cash"), "Cash");
    // The movement already stands: a refused expense must not read as a failed stock-in, or a
    // retry would book the stock twice.
    try {
      accounting::record_purchase_expense(app.db(), item, *quantity, unit_cost, paid_from, day);
    } catch (const std::exception& e) {
      p.error("Expense Not Recorded",
              "The stock movement was recorded, but the purchase expense could not be saved: " + QString(e.what()));
    }
  }
  // Also reached after a refused expense, because the handler above ends the exception; the table
  // must show the movement either way.
  load_inventory(app, s);
}

void history(App& app, InventoryScreen& s) {
  auto id = selected_item(app, s);
  if (!id) return;
  // Read afresh because the item may have gone since the table was loaded; in that case no window
  // opens.
  auto item = accounting::inventory_item(app.db(), *id);
  if (!item) return;
  // Not modal and owned by the main window, so that several can stay open beside the screens.
  auto* window = new QWidget(&app, Qt::Window);
  window->setAttribute(Qt::WA_DeleteOnClose);
  window->setObjectName("stockHistory");
  window->setWindowTitle(qs("Stock History \xE2\x80\x94 " + item->name));
  window->resize(760, 430);
  auto* v = new QVBoxLayout(window);
  v->setContentsMargins(10, 10, 10, 10);
  auto* table = new RecordTable({"date", "movement", "quantity", "cost", "reference"},
                                {"Date", "Movement", "Quantity", "Unit Cost", "Reference"}, window);
  table->horizontalHeader()->setStretchLastSection(true);
  // A running row number, not the movement's id. The window is filled once and does not follow
  // later movements.
  std::int64_t n = 0;
  for (const auto& m : accounting::movement_history(app.db(), *id))
    table->add_row(++n, {qs(m.date), qs(m.type), qs(plain_number_text(m.quantity)), qs(plain_number_text(m.unit_cost)),
                         qs(m.reference)});
  v->addWidget(table);
  window->show();
}

}  // namespace

void AccountingScreens::show_inventory() {
  clear("Inventory Management");
  auto s = std::make_shared<InventoryScreen>();
  std::string today = clock().today_text();
  s->state = {{today, today}};
  auto [row, outputs] = add_split_button_row(app_, 0);
  add_button(app_, row, "+ Add Item", [this, s] { add_item(app_, *s); });
  add_button(
      app_, row, "Stock In / Purchase", [this, s] { move_item(app_, *s, accounting::STOCK_IN); }, 6);
  add_button(app_, row, "Stock Use / Issue", [this, s] { move_item(app_, *s, accounting::STOCK_USE); });
  add_button(
      app_, row, "Movement History", [this, s] { history(app_, *s); }, 6);
  // The rows are built from the loaded items when the output asks for them and travel inside the
  // lambda. The database argument therefore goes unused, and a reload in the meantime does not
  // change a report already under way.
  auto print = add_report_outputs(
      app_, outputs, INVENTORY_TITLE, INVENTORY_PREFIX, [s] { return s->state; },
      [s] { return ReportRows([data = accounting::inventory_data(s->items)](Database&) { return data; }); });
  content_layout()->addSpacing(8);
  // The buttons above captured the shared state, not the table, so it can be set after them. It
  // must be set before load_inventory runs.
  s->table = tree({{"sku", "SKU"},
                   {"item", "Item"},
                   {"category", "Category"},
                   {"unit", "Unit"},
                   {"stock", "Stock"},
                   {"reorder", "Reorder Level"},
                   {"cost", "Cost Price"},
                   {"value", "Stock Value"},
                   {"status", "Status"}},
                  {{"item", 190}});
  s->table->setObjectName("inventoryTable");
  s->table->set_empty_text("No stock items yet.");
  // The activated row's id is ignored: history goes by the table's selection, as the button does.
  connect(s->table, &RecordTable::row_activated, this,
          [this, s](std::int64_t, int) { run_action([this, s] { history(app_, *s); }); });
  current_print_action = print;
  load_inventory(app_, *s);
}

}  // namespace kelvane::app
