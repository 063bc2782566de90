/*
 * Exercises the inventory and expenses screens from the user's side and checks the result in the
 * database, the tables, the message boxes and the PDFs. Inventory actions ask a chain of
 * questions, answered from replies queued in the same order, where an empty reply means cancel. A
 * purchase runs in two steps, the stock movement first and then an optional expense, and the tests
 * cover both the joint success and a refused second step. Most actions need a selected row, and
 * the selection is made anew before the next one.
 */
#include <QComboBox>
#include <QLineEdit>
#include <QTest>

#include "app/accounting/add_expense_dialog.h"
#include "screen_helpers.h"
#include "support/fixtures.h"
#include "support/ledger_fixtures.h"

using namespace kelvane;
using namespace kelvane::test;
namespace fs = std::filesystem;

TEST(InventoryScreen, ItemsMovementsHistoryAndPrint) {
  GuiHarness h;
  h.app().show_inventory();
  auto& p = h.prompter;
  // Name, SKU, category cancelled, unit, low-stock level cancelled although 5 was offered,
  // cost, supplier cancelled.
  p.text(QString("Film"));
  // An empty SKU is an answer and not a cancel; it is stored as null, as checked below.
  p.text(QString(""));
  p.text(std::nullopt);
  p.text(QString("roll"));
  p.number(std::nullopt);
  p.number(80);
  p.text(std::nullopt);
  h.click("Add Item");
  auto item = h.db().one("SELECT id, sku, category, unit, reorder_level, cost_price, supplier FROM inventory_items");
  ASSERT_TRUE(item);
  EXPECT_TRUE(item->is_null("sku"));
  // Cancelling an optional question does not end the action: the category falls back to "General"
  // and the low-stock level to 0.
  EXPECT_EQ(item->text("category"), "General");
  EXPECT_EQ(item->real("reorder_level"), 0);
  EXPECT_EQ(item->real("cost_price"), 80);
  auto id = item->integer("id");
  auto* t = live<app::RecordTable>(h, "inventoryTable");
  ASSERT_EQ(t->row_count(), 1);
  // A new item has no stock and a level of 0, so being exactly at the level already counts as low.
  EXPECT_EQ(t->cell(0, "status"), "LOW STOCK");
  EXPECT_EQ(t->records()->row(0).background, QColor("#ffd9d9"));

  // No row is selected yet, so both actions stop before their first question and need no queued
  // reply.
  h.click("Stock In / Purchase");
  h.click("Movement History");
  EXPECT_EQ(box_titles(p), (std::vector<QString>{"Select Item", "Select Item"}));

  // 2.5 rolls at 100, recorded as a purchase paid in cash.
  t->select_ids({id});
  // The replies are, in order, the quantity, the unit cost, yes to recording an expense, and a
  // cancelled payment method, which becomes "Cash".
  p.number(2.5);
  p.number(100);
  p.yes();
  p.text(std::nullopt);
  h.click("Stock In / Purchase");
  auto expense = h.db().one("SELECT description, amount, payment_method FROM expenses");
  ASSERT_TRUE(expense);
  EXPECT_EQ(expense->text(0), "Purchase: Film (2.5 roll)");
  // 2.5 rolls at 100 each make 250.
  EXPECT_EQ(expense->real(1), 250);
  EXPECT_EQ(expense->text(2), "Cash");
  t = live<app::RecordTable>(h, "inventoryTable");
  EXPECT_EQ(t->cell(0, "stock"), "2.50");
  // The value uses the new purchase cost: 2.5 x 100 = 250.00, where the item's first cost of 80
  // would give 200.00.
  EXPECT_EQ(t->cell(0, "value"), "250.00");
  EXPECT_EQ(t->cell(0, "status"), "OK");

  // More than on hand: refused before the cost is asked; exactly the stock: allowed.
  p.forget();
  t->select_ids({id});
  // Three is more than the 2.5 on hand.
  p.number(3);
  h.click("Stock Use / Issue");
  EXPECT_EQ(box_titles(p), (std::vector<QString>{"Insufficient Stock"}));
  t->select_ids({id});
  // Issuing the full 2.5 leaves exactly 0.00, the lowest stock that this check lets through.
  p.number(2.5);
  h.click("Stock Use / Issue");
  t = live<app::RecordTable>(h, "inventoryTable");
  EXPECT_EQ(t->cell(0, "stock"), "0.00");

  t->select_ids({id});
  h.click("Movement History");
  // The second click is intended: it must open another window for the same item instead of reusing
  // the first.
  h.click("Movement History");
  h.settle();
  auto windows = h.app().findChildren<QWidget*>("stockHistory");
  ASSERT_EQ(windows.size(), 2);  // several may be open, none modal
  EXPECT_FALSE(windows[0]->isModal());
  EXPECT_EQ(windows[0]->windowTitle(), QString::fromUtf8("Stock History \xE2\x80\x94 Film"));
  // Ctrl+P in a history window runs the screen's print action, as in every window.
  QApplication::setActiveWindow(windows[0]);
  h.settle();
  QTest::keyClick(windows[0], Qt::Key_P, Qt::ControlModifier);
  h.settle();
  // The same date appears twice because the name has room for a start and an end, and this report
  // covers just today.
  auto printed = h.paths.documents_dir / "Inventory_Stock_Report_2026-03-14_2026-03-14.pdf";
  EXPECT_TRUE(fs::exists(printed));
  // Removed so that the same name found later proves a fresh print from the main window.
  fs::remove(printed);
  auto* history = windows[0]->findChild<app::RecordTable*>();
  // The purchase and the issue of 2.5 make two rows, newest first; the refused issue of 3 left no
  // trace.
  ASSERT_EQ(history->row_count(), 2);
  EXPECT_EQ(history->cell(0, "movement"), "Stock Use");
  EXPECT_EQ(history->cell(0, "quantity"), "2.5");
  EXPECT_EQ(history->cell(1, "cost"), "100.0");
  for (auto* w : windows) w->close();

  // The main window is made active again after the history windows close, so that Ctrl+P reaches
  // it.
  QApplication::setActiveWindow(&h.app());
  h.press_ctrl_p();
  ASSERT_TRUE(fs::exists(printed));
  EXPECT_NE(pdf_text(printed).find("Inventory Stock Report"), std::string::npos);
  EXPECT_TRUE(p.unexpected.empty());
}

// The expense is asked for after the movement is saved: when it is refused, the user learns that
// the stock-in itself stands, and the table shows it.
TEST(InventoryScreen, ARefusedPurchaseExpenseSaysTheMovementStands) {
  GuiHarness h;
  // The item is inserted directly, which skips the chain of questions; RETURNING hands back the id
  // needed to select its row.
  auto id = h.db()
                .execute(
                    "INSERT INTO inventory_items (name, unit, quantity, reorder_level, cost_price, active, "
                    "created_at) VALUES ('Film', 'roll', 0, 0, 80, 1, '2026-03-14T09:00:00') RETURNING id")
                .last_id;
  h.app().show_inventory();
  // Inserts into expenses now abort, while the stock movement, kept in another table, can still be
  // saved.
  h.db().exec_script("CREATE TRIGGER refuse BEFORE INSERT ON expenses BEGIN SELECT RAISE(ABORT, 'disk full'); END");
  auto& p = h.prompter;
  live<app::RecordTable>(h, "inventoryTable")->select_ids({id});
  p.number(2);
  p.number(100);
  p.yes();
  p.text(QString("Cash"));
  h.click("Stock In / Purchase");
  ASSERT_EQ(box_titles(p), (std::vector<QString>{"Expense Not Recorded"}));
  EXPECT_TRUE(p.boxes()[0].text.startsWith("The stock movement was recorded, but"));
  EXPECT_TRUE(p.boxes()[0].text.contains("disk full"));
  // One movement and no expense show that the two are not stored in one transaction: the failure
  // of the second does not undo the first.
  EXPECT_EQ(count(h.db(), "stock_movements"), 1);
  EXPECT_EQ(count(h.db(), "expenses"), 0);
  EXPECT_EQ(live<app::RecordTable>(h, "inventoryTable")->cell(0, "stock"), "2.00");
  EXPECT_TRUE(p.unexpected.empty());
}

TEST(ExpensesScreen, DialogRefusesThenSavesAndReportPrints) {
  GuiHarness h;
  test::add_expense_row(h.db(), "2026-02-01", 700, "Card", "Rent", "February rent");
  h.app().show_expenses();
  h.click("Add Expense");
  // The dialog is reached after the click has returned, so it must open without blocking the
  // caller.
  auto* d = h.app().findChild<app::AddExpenseDialog*>();
  ASSERT_TRUE(d);
  EXPECT_EQ(d->windowTitle(), "Add Expense");
  EXPECT_EQ(d->size(), QSize(520, 390));
  EXPECT_EQ(d->date()->text(), "2026-03-14");
  EXPECT_EQ(d->category()->currentText(), "General");
  EXPECT_EQ(d->method()->currentText(), "Cash");
  EXPECT_EQ(d->category()->count(), 18);

  // "1,500" is not accepted as a number and gives an error. "0" is a number but not a usable
  // amount, and a description of spaces counts as missing; these two give a warning.
  struct Case {
    const char* description;
    const char* amount;
    const char* kind;
    const char* title;
  } refusals[] = {{"Diesel", "1,500", "error", "Invalid Entry"},
                  {"Diesel", "0", "warning", "Required"},
                  {"   ", "1500", "warning", "Required"}};
  for (const auto& c : refusals) {
    // Earlier boxes are dropped for each case, so that the count of one below refers to this
    // refusal.
    h.prompter.forget();
    d->description()->setText(c.description);
    d->amount()->setText(c.amount);
    QTest::keyClick(d->amount(), Qt::Key_Return);
    h.settle();
    ASSERT_EQ(h.prompter.boxes().size(), 1u) << c.amount;
    EXPECT_EQ(h.prompter.boxes()[0].kind, c.kind);
    EXPECT_EQ(h.prompter.boxes()[0].title, c.title);
    EXPECT_TRUE(d->isVisible());
  }
  // Just the seeded rent is there: none of the three refused entries was stored.
  EXPECT_EQ(test::count(h.db(), "expenses"), 1);
  d->description()->setText("Diesel");
  d->amount()->setText("1500");
  // A blank category is not refused but saved as "General".
  d->category()->setCurrentText("");
  d->method()->setCurrentText("Easypaisa");
  QTest::keyClick(d->amount(), Qt::Key_Return);
  h.settle();
  auto row = h.db().one("SELECT category, amount, payment_method FROM expenses ORDER BY id DESC");
  EXPECT_EQ(row->text(0), "General");
  EXPECT_EQ(row->real(1), 1500);
  EXPECT_EQ(row->text(2), "Easypaisa");
  auto* t = h.table("expensesTable");
  ASSERT_EQ(t->row_count(), 2);
  EXPECT_EQ(t->cell(0, "description"), "Diesel");
  EXPECT_EQ(t->cell(0, "amount"), "1,500");

  // Escape closes without saving.
  h.click("Add Expense");
  // Looked up again because the first dialog closed when its entry was saved.
  d = h.app().findChild<app::AddExpenseDialog*>();
  ASSERT_TRUE(d);
  d->description()->setText("Not saved");
  d->amount()->setText("5");
  QTest::keyClick(d, Qt::Key_Escape);
  h.settle();
  EXPECT_EQ(test::count(h.db(), "expenses"), 2);

  QApplication::setActiveWindow(&h.app());
  h.press_ctrl_p();
  auto report = h.paths.root / "Expense_Report_2026-03-14.pdf";
  ASSERT_TRUE(fs::exists(report));
  auto text = pdf_text(report);
  // The report lists the newer Diesel entry ahead of the February rent, the same order as in the
  // table.
  EXPECT_LT(text.find("Diesel"), text.find("February rent"));
  EXPECT_NE(text.find("Expense Report \xE2\x80\x94 2026-03-14"), std::string::npos);
}
