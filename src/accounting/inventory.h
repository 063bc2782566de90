#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/database.h"
#include "documents/tabular_pdf.h"

namespace kelvane::accounting {

inline constexpr const char* STOCK_IN = "Stock In";
inline constexpr const char* STOCK_USE = "Stock Use";

struct InventoryItem {
  std::int64_t id = 0;
  std::string sku, name, category, unit;
  double quantity = 0, reorder_level = 0, cost_price = 0;
  bool low() const { return quantity <= reorder_level; }
  std::string status() const { return low() ? "LOW STOCK" : "OK"; }
  double value() const { return quantity * cost_price; }
};

// Active items by name.
std::vector<InventoryItem> inventory_items(Database& db);
std::optional<InventoryItem> inventory_item(Database& db, std::int64_t id);

struct NewItem {
  std::string name, sku, category = "General", unit = "Unit";
  double reorder_level = 0, cost_price = 0;
  std::string supplier;
};
// Stores the item with stock 0 and audits it; a name or SKU already used is refused
// ("Not Saved" with the database's own text). An empty SKU stores none.
std::int64_t add_item(Database& db, const NewItem& item, const Clock& clock);

// Refuses ("Insufficient Stock") a use that would take the stock below 0; gives the item as read now.
InventoryItem check_movement(Database& db, std::int64_t item_id, const std::string& type, double quantity);
// Applies a "Stock In" or "Stock Use" of `quantity` at `unit_cost`: stock, cost price, movement
// row and audit in one transaction, checked again against the stock on hand. Gives the day the
// movement is recorded under.
std::string move_stock(Database& db, std::int64_t item_id, const std::string& type, double quantity, double unit_cost,
                       const Clock& clock);
// The purchase as an expense: "Purchase: {name} ({quantity} {unit})", quantity × unit cost, dated
// `day`, the movement's own day: the question before it may be answered after midnight.
void record_purchase_expense(Database& db, const InventoryItem& item, double quantity, double unit_cost,
                             const std::string& paid_from, const std::string& day);

struct Movement {
  std::string date, type;
  double quantity = 0, unit_cost = 0;
  std::string reference;
};
// Newest first.
std::vector<Movement> movement_history(Database& db, std::int64_t item_id);

documents::TableData inventory_data(const std::vector<InventoryItem>& items);

}  // namespace kelvane::accounting
