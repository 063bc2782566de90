/*
 * Keeps the stock list and its history. An item starts with a stock of 0, and move_stock is what
 * changes the level here: it runs check_movement, then stores the new level, the movement row and
 * the audit entry in one transaction. check_movement writes nothing, so it can also be called on
 * its own before a movement is confirmed. The expense for a purchase is a separate write, made
 * with the day move_stock returned.
 */
#include "accounting/inventory.h"

#include <cmath>

#include "core/error.h"
#include "core/formats.h"

namespace kelvane::accounting {

namespace {

// Shared by both item reads. item_of looks columns up by name, so the aliases on the COALESCE
// expressions must stay.
const char* ITEM_COLUMNS =
    "id, COALESCE(sku, '') AS sku, name, COALESCE(category, '') AS category, unit, quantity, "
    "reorder_level, cost_price";

// The values follow the field order of InventoryItem. The last three are all doubles, so swapping
// two of them would still compile.
InventoryItem item_of(const Row& r) {
  return {r.integer("id"), r.text("sku"),      r.text("name"),          r.text("category"),
          r.text("unit"),  r.real("quantity"), r.real("reorder_level"), r.real("cost_price")};
}

// Stock is typed in hundredths but summed in binary floating point, which leaves dust behind
// (0.3 - 0.1 is 0.19999999999999998): the user could then not take the 0.20 the screen shows.
// Every stock level is kept rounded to nine decimals, far below anything typed or shown.
double settled(double v) {
  // For a v beyond about 1.8e299 the product overflows to infinity; the value is then given back
  // unrounded.
  double s = std::round(v * 1e9) / 1e9;
  return std::isfinite(s) ? s + 0.0 : v;  // + 0.0: no "-0" stock
}

// Needed ahead of range tests: NaN compares false with everything, so `quantity <= 0` alone would
// let it through.
void require_finite(double v, const char* what) {
  if (!std::isfinite(v)) throw Error("Invalid Entry", std::string("The ") + what + " must be a number.");
}

}  // namespace

std::vector<InventoryItem> inventory_items(Database& db) {
  std::vector<InventoryItem> out;
  for (const auto& r :
       db.q(std::string("SELECT ") + ITEM_COLUMNS + " FROM inventory_items WHERE active = 1 ORDER BY name, id"))
    out.push_back(item_of(r));
  return out;
}

// Unlike the list, this does not filter on `active`, so an inactive item is still found by its id.
std::optional<InventoryItem> inventory_item(Database& db, std::int64_t id) {
  auto r = db.one(std::string("SELECT ") + ITEM_COLUMNS + " FROM inventory_items WHERE id = ?", {id});
  if (!r) return std::nullopt;
  return item_of(*r);
}

std::int64_t add_item(Database& db, const NewItem& item, const Clock& clock) {
  require_finite(item.reorder_level, "low-stock level");
  require_finite(item.cost_price, "cost price");
  if (item.name.empty()) throw Error("Not Saved", "An item name is required.");
  std::int64_t id = 0;
  try {
    Transaction tx(db);
    // An empty SKU is bound as no value instead of empty text, so items without one do not clash
    // as duplicates; ITEM_COLUMNS reads it back as ''.
    id = db.execute(
               "INSERT INTO inventory_items (sku, name, category, unit, quantity, reorder_level, cost_price, "
               "supplier, active, created_at) VALUES (?, ?, ?, ?, 0, ?, ?, ?, 1, ?) RETURNING id",
               {item.sku.empty() ? Param() : Param(item.sku), item.name, item.category, item.unit, item.reorder_level,
                item.cost_price, item.supplier, clock.moment_text()})
             .last_id;
    // Written before the commit, so the item and its audit entry are stored together.
    db.audit("INVENTORY_ITEM_ADDED", item.name);
    tx.commit();
  } catch (const DatabaseError& e) {
    throw Error("Not Saved", e.what());
  }
  return id;
}

InventoryItem check_movement(Database& db, std::int64_t item_id, const std::string& type, double quantity) {
  require_finite(quantity, "quantity");
  if (quantity <= 0) throw Error("Invalid Entry", "The quantity must be above 0.");
  if (type != STOCK_IN && type != STOCK_USE) throw Error("Unknown stock movement: " + type);
  auto item = inventory_item(db, item_id);
  if (!item) throw Error("Select Item", "The selected inventory item no longer exists.");
  double change = type == STOCK_IN ? quantity : -quantity;
  // The result is rounded before the comparison. With 5 in stock, a use of 5.01 gives -0.01 and is
  // refused, while a rounding remainder such as -0.00000000001 settles to 0 and passes.
  if (settled(item->quantity + change) < 0)
    throw Error("Insufficient Stock", "The requested quantity exceeds the available stock.");
  return *item;
}

std::string move_stock(Database& db, std::int64_t item_id, const std::string& type, double quantity, double unit_cost,
                       const Clock& clock) {
  require_finite(unit_cost, "unit cost");
  // Opened before the check, so the level that is read, tested and updated belongs to the same
  // transaction.
  Transaction tx(db);
  auto item = check_movement(db, item_id, type, quantity);
  double change = type == STOCK_IN ? quantity : -quantity;
  // Read once, so the movement date, created_at and the returned day agree even when midnight
  // passes during the call.
  std::string now = clock.moment_text();
  // The cost price is replaced, not averaged, and by a use as well as a receipt: 10 in stock at 5
  // plus 10 received at 7 leaves 20 at 7, a value of 140.
  db.execute("UPDATE inventory_items SET quantity = ?, cost_price = ? WHERE id = ?",
             {settled(item.quantity + change), unit_cost, item_id});
  // The quantity is stored as a positive number; movement_type alone tells the direction.
  db.execute(
      "INSERT INTO stock_movements (item_id, movement_date, movement_type, quantity, unit_cost, reference, notes, "
      "created_at) VALUES (?, ?, ?, ?, ?, '', '', ?)",
      {item_id, now.substr(0, 10), type, quantity, unit_cost, now});
  db.audit("INVENTORY_MOVEMENT", item.name + " " + type + " " + plain_number_text(quantity));
  tx.commit();
  return now.substr(0, 10);
}

void record_purchase_expense(Database& db, const InventoryItem& item, double quantity, double unit_cost,
                             const std::string& paid_from, const std::string& day) {
  // Adds the expense row and leaves the stock alone. The amount is not rounded: 3 at 12.50 is
  // stored as 37.5.
  db.execute(
      "INSERT INTO expenses (expense_date, category, description, amount, payment_method) "
      "VALUES (?, 'Inventory Purchase', ?, ?, ?)",
      {day, "Purchase: " + item.name + " (" + plain_number_text(quantity) + " " + item.unit + ")", quantity * unit_cost,
       paid_from});
}

std::vector<Movement> movement_history(Database& db, std::int64_t item_id) {
  std::vector<Movement> out;
  // Ordered by id, so the list follows the order of recording, not the date text.
  for (const auto& r : db.q("SELECT movement_date, movement_type, quantity, unit_cost, COALESCE(reference, '') "
                            "FROM stock_movements WHERE item_id = ? ORDER BY id DESC",
                            {item_id}))
    out.push_back({r.text(0), r.text(1), r.real(2), r.real(3), r.text(4)});
  return out;
}

documents::TableData inventory_data(const std::vector<InventoryItem>& items) {
  // The first row holds the headings, and the cells below must keep their order. With no items the
  // table is this row alone.
  documents::TableData data{{"SKU", "Item", "Category", "Unit", "Stock", "Reorder", "Cost", "Value", "Status"}};
  for (const auto& i : items)
    data.push_back({i.sku, i.name, i.category, i.unit, stock_text(i.quantity), stock_text(i.reorder_level),
                    stock_text(i.cost_price), stock_text(i.value()), i.status()});
  return data;
}

}  // namespace kelvane::accounting
