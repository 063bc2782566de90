/*
 * Exercises stock items from creation through movements to the figures on screen, each test on its
 * own database with a clock it can set. An item is added, move_stock changes its quantity and
 * cost, and the item is read again because the earlier copy does not follow the change. Refused
 * calls are checked by their error title and, in the first two tests, by unchanged row counts as
 * well. The last test covers quantities whose sums are inexact in binary.
 */
#include "accounting/inventory.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "core/error.h"
#include "support/audit_log.h"
#include "support/fixtures.h"
#include "support/test_env.h"

using namespace kelvane;
using namespace kelvane::accounting;
using kelvane::test::error_title;
using kelvane::test::TestEnv;

TEST(Inventory, ItemsNamesAndSkus) {
  TestEnv env;
  auto& db = *env.db;
  add_item(db, {.name = "Film 8x10", .reorder_level = 5}, env.clock);
  add_item(db, {.name = "Contrast", .reorder_level = 0}, env.clock);  // no SKU, twice: both stored
  add_item(db, {.name = "Gloves", .sku = "G-1"}, env.clock);
  EXPECT_EQ(error_title([&] { add_item(db, {.name = "Gloves L", .sku = "G-1"}, env.clock); }), "Not Saved");
  // A repeated name is refused even when neither item has a SKU to clash.
  EXPECT_EQ(error_title([&] { add_item(db, {.name = "Contrast"}, env.clock); }), "Not Saved");
  EXPECT_EQ(error_title([&] { add_item(db, {.name = "Syringe", .cost_price = std::nan("")}, env.clock); }),
            "Invalid Entry");
  EXPECT_EQ(test::count(db, "inventory_items"), 3);
  // A missing SKU is stored as NULL, so items without one do not collide the way the two G-1 items
  // do.
  EXPECT_EQ(db.one("SELECT COUNT(*) FROM inventory_items WHERE sku IS NULL")->integer(0), 2);
  EXPECT_EQ(test::audit_count(db, "INVENTORY_ITEM_ADDED"), 3);

  auto items = inventory_items(db);
  ASSERT_EQ(items.size(), 3u);
  // The list is sorted by name: Film 8x10 was added first but comes second.
  EXPECT_EQ(items[0].name, "Contrast");
  EXPECT_EQ(items[0].status(), "LOW STOCK");  // 0 at a level of 0
  EXPECT_EQ(items[1].name, "Film 8x10");
  EXPECT_EQ(items[1].status(), "LOW STOCK");
  auto data = inventory_data(items);
  EXPECT_EQ(data[0], (std::vector<std::string>{"SKU", "Item", "Category", "Unit", "Stock", "Reorder", "Cost", "Value",
                                               "Status"}));
  // Row 0 is the header, so the third item is in row 3; its category and unit are the defaults.
  EXPECT_EQ(data[3], (std::vector<std::string>{"G-1", "Gloves", "General", "Unit", "0.00", "0.00", "0.00", "0.00",
                                               "LOW STOCK"}));
}

TEST(Inventory, MovementsAndThePurchaseExpense) {
  TestEnv env;
  auto& db = *env.db;
  auto film = add_item(db, {.name = "Film", .unit = "roll", .reorder_level = 1, .cost_price = 80}, env.clock);

  // The purchase question answered after midnight: the expense keeps the movement's day.
  env.clock.set("2026-03-14T23:59:59");
  // The returned day is the date the movement was booked under, and it has to be kept for the
  // expense recorded later.
  auto day = move_stock(db, film, STOCK_IN, 2.5, 100, env.clock);
  env.clock.set("2026-03-15T00:00:20");
  auto item = *inventory_item(db, film);
  EXPECT_DOUBLE_EQ(item.quantity, 2.5);
  // The purchase price replaces the item's earlier cost of 80; it is not averaged with it.
  EXPECT_DOUBLE_EQ(item.cost_price, 100);
  EXPECT_EQ(item.status(), "OK");
  record_purchase_expense(db, item, 2.5, 100, "Cash", day);
  auto expense = db.one("SELECT expense_date, category, description, amount, payment_method FROM expenses");
  EXPECT_EQ(expense->text(0), "2026-03-14");
  EXPECT_EQ(expense->text(1), "Inventory Purchase");
  EXPECT_EQ(expense->text(2), "Purchase: Film (2.5 roll)");
  EXPECT_DOUBLE_EQ(expense->real(3), 250);
  EXPECT_EQ(expense->text(4), "Cash");

  // More than the stock on hand is refused and changes nothing; exactly the stock is allowed.
  EXPECT_EQ(error_title([&] { move_stock(db, film, STOCK_USE, 2.51, 100, env.clock); }), "Insufficient Stock");
  EXPECT_DOUBLE_EQ(inventory_item(db, film)->quantity, 2.5);
  EXPECT_EQ(test::count(db, "stock_movements"), 1);
  // Every ordered comparison with NaN is false, so a plain check against the stock on hand would
  // not stop it.
  EXPECT_EQ(error_title([&] { move_stock(db, film, STOCK_USE, std::nan(""), 100, env.clock); }), "Invalid Entry");
  env.clock.set("2026-03-15T09:30:00");
  EXPECT_EQ(move_stock(db, film, STOCK_USE, 2.5, 100, env.clock), "2026-03-15");
  item = *inventory_item(db, film);
  EXPECT_DOUBLE_EQ(item.quantity, 0);
  EXPECT_EQ(item.status(), "LOW STOCK");

  // A purchase at cost 0 (the cost prompt cancelled) sets the cost price to 0.
  move_stock(db, film, STOCK_IN, 5, 0, env.clock);
  EXPECT_DOUBLE_EQ(inventory_item(db, film)->cost_price, 0);

  // History runs newest first while the audit details below run oldest first, so the first
  // purchase is history[2] but audit[0].
  auto history = movement_history(db, film);
  ASSERT_EQ(history.size(), 3u);
  EXPECT_EQ(history[0].type, STOCK_IN);
  EXPECT_DOUBLE_EQ(history[0].unit_cost, 0);
  EXPECT_EQ(history[1].type, STOCK_USE);
  EXPECT_EQ(history[1].date, "2026-03-15");
  EXPECT_EQ(history[2].date, "2026-03-14");
  auto audit = test::audit_details(db, "INVENTORY_MOVEMENT");
  // Five moves were tried and two refused; only the three that went through are logged.
  ASSERT_EQ(audit.size(), 3u);
  EXPECT_EQ(audit[0], "Film Stock In 2.5");
  EXPECT_EQ(audit[2], "Film Stock In 5.0");
}

// Fractions that binary floating point cannot hold exactly (0.3 − 0.1 is 0.19999999999999998)
// must still let the user take exactly what the screen shows, and leave exactly 0 behind.
TEST(Inventory, FractionalStockCanBeUsedUpExactly) {
  TestEnv env;
  auto& db = *env.db;
  struct Case {
    std::vector<std::pair<const char*, double>> moves;  // applied in order, the last one empties
    double level;
  } cases[] = {
      {{{STOCK_IN, 0.3}, {STOCK_USE, 0.1}, {STOCK_USE, 0.2}}, 0},
      {{{STOCK_IN, 0.1}, {STOCK_IN, 0.2}, {STOCK_USE, 0.3}}, 0},
      {{{STOCK_IN, 1.1}, {STOCK_USE, 0.7}, {STOCK_USE, 0.4}}, 0},
  };
  // The counter keeps the names distinct, since a second item of the same name would be refused.
  int n = 0;
  for (const auto& c : cases) {
    auto id = add_item(db, {.name = "Gel " + std::to_string(++n), .reorder_level = c.level}, env.clock);
    // In the first case 0.3 - 0.1 falls just short of 0.2, so an exact comparison would refuse the
    // last use. In the second, 0.1 + 0.2 - 0.3 would leave about 5.6e-17 in stock.
    for (const auto& [type, qty] : c.moves) move_stock(db, id, type, qty, 1, env.clock);
    auto item = *inventory_item(db, id);
    EXPECT_EQ(item.quantity, 0.0) << n;
    // With a level of 0, even a tiny leftover would count as above the level and the status would
    // no longer be low.
    EXPECT_EQ(item.status(), "LOW STOCK") << n;
    // Still nothing more can be taken.
    EXPECT_EQ(error_title([&] { move_stock(db, id, STOCK_USE, 0.01, 1, env.clock); }), "Insufficient Stock") << n;
  }
  // 0.1 + 0.2 is 0.30000000000000004: at a level of 0.3 the item shows 0.30 and is low.
  auto gel = add_item(db, {.name = "Gel level", .reorder_level = 0.3}, env.clock);
  move_stock(db, gel, STOCK_IN, 0.1, 1, env.clock);
  move_stock(db, gel, STOCK_IN, 0.2, 1, env.clock);
  EXPECT_EQ(inventory_item(db, gel)->status(), "LOW STOCK");
}
