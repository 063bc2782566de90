// Every long list of the window, filtered or not: one Ctrl+End shows its true last row, and Page
// Down from the top passes every row exactly once. The lists are longer than the pages they are
// read in, so a list that only reads on as it scrolls stops short of its end.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QTest>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "app/billing/billing_screens.h"
#include "support/fixtures.h"
#include "support/gui_harness.h"

using namespace kelvane;
using kelvane::test::GuiHarness;

namespace {

constexpr int INVOICES = 650;  // more than three pages of 200

// One patient per invoice; every third invoice an X-ray, every third an ultrasound; one expense
// a day.
void fill(Database& db) {
  const char* tests[] = {"X_Ray Chest PA View", "Ultrasound Abdomen", "MRI Brain"};
  for (int i = 0; i < INVOICES; ++i) {
    auto p = test::make_patient(db, "Patient " + std::to_string(i));
    test::make_invoice(db, {.patient_id = p, .items = {{tests[i % 3], 1000}}});
    db.execute(
        "INSERT INTO expenses (expense_date, category, description, amount, payment_method) VALUES "
        "('2026-03-01', 'General', ?, 10, 'Cash')",
        {"Expense " + std::to_string(i)});
  }
}

void search_in(GuiHarness& h, const char* field, const QString& term) {
  h.settle();  // the screen before goes first: its fields have the same names
  auto* box = h.app().content_area()->findChild<QLineEdit*>(field);
  ASSERT_TRUE(box) << field;
  box->setText(term);
  QTest::keyClick(box, Qt::Key_Return);
  h.settle();
}

struct ListCase {
  const char* what;
  std::function<void(GuiHarness&)> open;
  const char* table;
  // The ids of the list in order, straight from the file.
  const char* ids_sql;
  // Left alone for a moment first: a list read on by key counts itself while the window is idle.
  bool idle_first = false;
};

const ListCase LISTS[] = {
    {"Patients", [](GuiHarness& h) { h.app().show_patients(); }, "patientsTable",
     "SELECT id FROM patients ORDER BY id DESC"},
    {"Invoices & Payments", [](GuiHarness& h) { h.app().show_invoices(); }, "invoicesTable",
     "SELECT id FROM invoices ORDER BY id DESC"},
    {"Invoices & Payments searched",
     [](GuiHarness& h) {
       h.app().show_invoices();
       search_in(h, "invoiceSearchText", "x_ray");
     },
     "invoicesTable",
     "SELECT DISTINCT invoice_id FROM invoice_items WHERE description LIKE '%x_ray%' ORDER BY invoice_id DESC"},
    {"global search", [](GuiHarness& h) { h.app().billing_screens().global_search("ultra"); }, "searchTable",
     "SELECT DISTINCT invoice_id FROM invoice_items WHERE description LIKE '%ultra%' ORDER BY invoice_id DESC"},
    {"global search, idle first", [](GuiHarness& h) { h.app().billing_screens().global_search("ultra"); },
     "searchTable",
     "SELECT DISTINCT invoice_id FROM invoice_items WHERE description LIKE '%ultra%' ORDER BY invoice_id DESC", true},
    {"Reports / Delivery", [](GuiHarness& h) { h.app().show_reports(); }, "reportsTable",
     "SELECT id FROM reports ORDER BY id DESC"},
    {"Reports / Delivery searched",
     [](GuiHarness& h) {
       h.app().show_reports();
       search_in(h, "reportTerm", "mri");
     },
     "reportsTable",
     "SELECT r.id FROM reports r JOIN invoice_items ii ON ii.id = r.invoice_item_id WHERE ii.description LIKE "
     "'%mri%' ORDER BY r.id DESC",
     true},
    {"Expenses", [](GuiHarness& h) { h.app().show_expenses(); }, "expensesTable",
     "SELECT id FROM expenses ORDER BY id DESC"},
};

}  // namespace

TEST(ListEnds, CtrlEndShowsTheTrueLastRowAndPageDownPassesEveryRowOnce) {
  GuiHarness h;
  fill(h.db());
  for (const auto& c : LISTS) {
    SCOPED_TRACE(c.what);
    std::vector<std::int64_t> ids;
    for (const auto& r : h.db().q(c.ids_sql)) ids.push_back(r.integer(0));
    ASSERT_GT(ids.size(), 200u);
    const int last = static_cast<int>(ids.size()) - 1;

    c.open(h);
    h.settle();
    auto* t = h.table(c.table);
    ASSERT_TRUE(t);
    if (c.idle_first) {
      EXPECT_TRUE(QTest::qWaitFor([&] { return t->row_count() == static_cast<int>(ids.size()); }, 5000))
          << t->row_count();
    }
    t->setFocus();
    QTest::keyClick(t, Qt::Key_End, Qt::ControlModifier);
    h.settle();
    EXPECT_EQ(t->currentIndex().row(), last);
    EXPECT_EQ(t->row_count(), last + 1);
    EXPECT_EQ(t->id_at(last), ids.back());

    // From the top again, a page at a time: the rows passed are the list, each once, in order.
    QTest::keyClick(t, Qt::Key_Home, Qt::ControlModifier);
    h.settle();
    ASSERT_EQ(t->currentIndex().row(), 0);
    std::vector<std::int64_t> passed{t->id_at(0)};
    for (int presses = 0; presses < 1000; ++presses) {
      int from = t->currentIndex().row();
      QTest::keyClick(t, Qt::Key_PageDown);
      h.settle();
      int to = t->currentIndex().row();
      if (to == from) break;
      for (int r = from + 1; r <= to; ++r) passed.push_back(t->id_at(r));
    }
    EXPECT_EQ(passed, ids);
    EXPECT_EQ(std::set<std::int64_t>(passed.begin(), passed.end()).size(), passed.size());
  }
}

// The count Ctrl+End asks for comes from the reading thread after the window has moved on: a
// new search started meanwhile is not given the length of the list it replaced.
TEST(ListEnds, ACountArrivingAfterANewSearchIsDropped) {
  GuiHarness h;
  fill(h.db());
  const auto matches = [&](const char* like) {
    return static_cast<int>(
        h.db()
            .one("SELECT COUNT(DISTINCT invoice_id) FROM invoice_items WHERE description LIKE ?", {like})
            ->integer(0));
  };
  const int x_rays = matches("%x_ray%"), scans = matches("%mri%");
  ASSERT_NE(x_rays, scans);
  h.app().show_invoices();
  search_in(h, "invoiceSearchText", "x_ray");
  auto* t = h.table("invoicesTable");
  ASSERT_TRUE(t);
  t->setFocus();
  QTest::keyClick(t, Qt::Key_End, Qt::ControlModifier);
  // Before the count is in, another search.
  auto* box = h.app().content_area()->findChild<QLineEdit*>("invoiceSearchText");
  ASSERT_TRUE(box);
  box->setText("mri");
  QTest::keyClick(box, Qt::Key_Return);
  h.settle();
  t->setFocus();
  QTest::keyClick(t, Qt::Key_End, Qt::ControlModifier);
  h.settle();
  EXPECT_EQ(t->row_count(), scans);
  EXPECT_EQ(t->currentIndex().row(), scans - 1);
}
