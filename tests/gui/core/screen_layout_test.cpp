// Every screen at the smallest window the program allows and at its normal size, with records in
// it: no button or label squeezed below the room its text needs, no control drawn over its neighbour,
// no identifier in a table cut short.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QComboBox>
#include <QFrame>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "app/billing/billing_screens.h"
#include "app/widgets/record_table.h"
#include "support/fixtures.h"
#include "support/gui_harness.h"

using namespace kelvane;
using kelvane::test::GuiHarness;

namespace {

// A busy centre's records at their realistic lengths: the longest identifiers each column shows
// (invoice numbers, seven-figure amounts, the longest status, a delivery moment) beside long
// names and descriptions.
void fill(Database& db) {
  db.set_setting("center_name", "Al-Shifa Advanced Diagnostic & Radiology Imaging Centre");
  auto long_name = test::make_patient(db, "Muhammad Abdullah Siddiqui Rehmani");
  auto big = test::make_invoice(
      db, {.patient_id = long_name,
           .invoice_no = "INV-20260314-10428",
           .paid = 500,
           .items = {{"MRI Brain Plain with Contrast and Spectroscopy", 1248500}, {"X-Ray Chest PA View", 1500}}});
  test::make_invoice(db, {.invoice_no = "INV-20260314-10429", .paid = 1500});
  db.execute(
      "UPDATE reports SET status = 'Reporting Pending', delivered_at = '2026-03-14T11:42:05' "
      "WHERE invoice_item_id = (SELECT MIN(id) FROM invoice_items WHERE invoice_id = ?)",
      {big});
  db.execute(
      "INSERT INTO expenses (expense_date, category, description, amount, payment_method) "
      "VALUES ('2026-03-14', 'Utilities', 'Electricity bill for the MRI suite and the CT room, March', 318500, "
      "'Bank Transfer')");
  db.execute(
      "INSERT INTO inventory_items (sku, name, category, unit, quantity, reorder_level, cost_price, supplier, "
      "active, created_at) VALUES ('SKU-CM-0012', 'Contrast medium Gadolinium 10 ml vial', 'Contrast', 'Vial', 3, "
      "5, 2450, 'Medisource', 1, '2026-03-14T09:00:00')");
}

// Identifier cells (and every heading) drawn narrower than their text, one line per finding.
// The width a text needs is what the table's own item delegate asks for it.
QStringList cut_identifiers(QWidget* content) {
  QStringList found;
  for (auto* table : content->findChildren<app::RecordTable*>()) {
    if (!table->isVisible()) continue;
    auto* model = table->records();
    for (int c = 0; c < model->columnCount(); ++c) {
      QString key = model->keys().value(c);
      QString heading = model->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString();
      int width = table->columnWidth(c);
      if (width < table->horizontalHeader()->sectionSizeHint(c))
        found << QString("heading \"%1\" is %2 px wide").arg(heading).arg(width);
      if (app::elides_text(key)) continue;
      for (int r = 0; r < model->rowCount(); ++r) {
        QModelIndex index = model->index(r, c);
        QStyleOptionViewItem option;
        option.initFrom(table);
        option.font = table->font();
        int needs = table->itemDelegate()->sizeHint(option, index).width();
        if (width < needs)
          found << QString("\"%1\" under %2 is %3 px wide, needs %4")
                       .arg(index.data().toString(), heading)
                       .arg(width)
                       .arg(needs);
      }
    }
  }
  return found;
}

bool shown_control(QWidget* w) {
  return w->isVisible() && (qobject_cast<QAbstractButton*>(w) || qobject_cast<QLabel*>(w) ||
                            qobject_cast<QLineEdit*>(w) || qobject_cast<QComboBox*>(w));
}

// Texts cut short, and controls of one row that overlap; one line per finding.
QStringList crowding(QWidget* content) {
  QStringList found;
  auto name = [](QWidget* w) {
    QString text;
    if (auto* b = qobject_cast<QAbstractButton*>(w)) text = b->text();
    if (auto* l = qobject_cast<QLabel*>(w)) text = l->text();
    return QString(w->metaObject()->className()) + " \"" + text + "\"";
  };
  for (auto* w : content->findChildren<QWidget*>()) {
    if (!shown_control(w)) continue;
    auto* label = qobject_cast<QLabel*>(w);
    bool has_text = qobject_cast<QAbstractButton*>(w) ||
                    (label && !label->text().isEmpty() && !label->wordWrap() && label->pixmap().isNull());
    if (has_text && w->width() < w->sizeHint().width())
      found << name(w) + QString(" is %1 px wide, needs %2").arg(w->width()).arg(w->sizeHint().width());
  }
  // Whatever does not fit the content area sits in something that scrolls.
  for (auto* w : content->findChildren<QWidget*>()) {
    if (!shown_control(w)) continue;
    bool scrolls = false;
    for (QWidget* up = w->parentWidget(); up && up != content && !scrolls; up = up->parentWidget())
      scrolls = qobject_cast<QAbstractScrollArea*>(up) != nullptr;
    QRect at(w->mapTo(content, QPoint()), w->size());
    if (!scrolls && !content->rect().contains(at)) found << name(w) + " runs past the content area";
  }
  for (auto* parent : content->findChildren<QWidget*>()) {
    QList<QWidget*> kids;
    for (auto* c : parent->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
      if (shown_control(c)) kids << c;
    for (int i = 0; i < kids.size(); ++i)
      for (int j = i + 1; j < kids.size(); ++j)
        if (kids[i]->geometry().intersects(kids[j]->geometry())) found << name(kids[i]) + " overlaps " + name(kids[j]);
  }
  return found;
}

}  // namespace

TEST(ScreenLayout, EveryScreenFitsTheSmallestAndTheNormalWindow) {
  GuiHarness h;
  fill(h.db());
  auto& app = h.app();
  for (QSize size : {app.minimumSize(), QSize(1280, 760)}) {
    app.resize(size);
    h.settle();
    std::string at = " at " + std::to_string(size.width()) + "x" + std::to_string(size.height());
    for (const auto& [label, button] : app.navigation()) {
      button->click();
      h.settle();
      EXPECT_EQ(crowding(app.content_area()), QStringList()) << label.toStdString() << at;
      EXPECT_EQ(cut_identifiers(app.content_area()), QStringList()) << label.toStdString() << at;
      // A screen whose least height is more than the window has would push the window larger.
      EXPECT_EQ(app.size(), size) << label.toStdString() << at;
    }
    // The Dashboard's four cards share the row equally, a seven-figure day's billing included.
    app.show_dashboard();
    h.settle();
    auto cards = app.content_area()->findChildren<QFrame*>("figureCard");
    ASSERT_EQ(cards.size(), 4);
    for (auto* card : cards) EXPECT_LE(std::abs(card->width() - cards[0]->width()), 1) << at;
    EXPECT_EQ(cards[1]->findChild<QLabel*>("cardValue")->text(), "Rs. 1,251,500");
    app.billing_screens().global_search("MRI");
    h.settle();
    EXPECT_EQ(crowding(app.content_area()), QStringList()) << "search results" << at;
    EXPECT_EQ(cut_identifiers(app.content_area()), QStringList()) << "search results" << at;
  }
}

TEST(ScreenLayout, InventoryOutputsTakeASecondLineOnlyWhenNeeded) {
  GuiHarness h;
  auto& app = h.app();
  app.resize(1280, 760);
  app.show_inventory();
  h.settle();
  auto* add = h.button("Add Item");
  auto* out = h.button("Export PDF");
  EXPECT_EQ(out->mapTo(&app, QPoint()).y(), add->mapTo(&app, QPoint()).y());
  app.resize(app.minimumSize());
  h.settle();
  EXPECT_GT(out->mapTo(&app, QPoint()).y(), add->mapTo(&app, QPoint()).y());
  auto right_end = [&](QWidget* w) { return w->mapTo(&app, QPoint(w->width(), 0)).x(); };
  EXPECT_EQ(right_end(h.button("Print Preview")), right_end(h.table())) << "still at the right end";
  app.resize(1280, 760);
  h.settle();
  EXPECT_EQ(out->mapTo(&app, QPoint()).y(), add->mapTo(&app, QPoint()).y());
}

// The Cash & Bank Book's balances go on to a second line rather than being cut short, and the
// window keeps its size.
TEST(ScreenLayout, CashBookBalancesWrapRatherThanBeingCut) {
  GuiHarness h;
  fill(h.db());
  // Ten years of a busy centre: ten-figure balances.
  h.db().execute("UPDATE financial_accounts SET opening_balance = 1234567890");
  auto& app = h.app();
  const QString waiting = QString::fromUtf8("Calculating\xE2\x80\xA6");
  for (QSize size : {app.minimumSize(), QSize(1280, 760)}) {
    std::string at = std::to_string(size.width()) + "x" + std::to_string(size.height());
    app.resize(size);
    app.show_cashbook();
    h.settle();
    QLabel* line = nullptr;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
          for (auto* l : app.content_area()->findChildren<QLabel*>("balanceLine"))
            if (l->isVisibleTo(app.content_area())) line = l;
          return line && line->text() != waiting;
        },
        10000))
        << at;
    h.settle();
    EXPECT_TRUE(line->text().contains("JazzCash: Rs. 1,234,567,890")) << at;
    EXPECT_TRUE(line->text().endsWith("Credit: Rs. 1,234,567,890")) << at;
    line->grab();
    EXPECT_EQ(line->toolTip(), QString()) << "the balances are cut at " << at;
    EXPECT_GE(line->height(), line->heightForWidth(line->width())) << at;
    EXPECT_GT(line->heightForWidth(line->width()), line->fontMetrics().height()) << "one line holds them at " << at;
    EXPECT_EQ(crowding(app.content_area()), QStringList()) << at;
    EXPECT_EQ(app.size(), size) << at;
  }
}

TEST(ScreenLayout, NewInvoiceTipKeepsClearOfTheSaveButton) {
  GuiHarness h;
  test::make_patient(h.db());
  auto& app = h.app();
  app.resize(app.minimumSize());
  app.new_invoice();
  h.settle();
  auto* tip = app.content_area()->findChild<QLabel*>("invoiceTip");
  auto* save = h.button("Save & Generate Invoice");
  ASSERT_TRUE(tip && save);
  EXPECT_GE(save->mapTo(&app, QPoint()).x() - tip->mapTo(&app, QPoint(tip->width(), 0)).x(), 6);
}

// An empty list says in one muted line what would appear in it, and a search that finds nothing
// says so instead.
TEST(ScreenLayout, EmptyListsSayWhatWouldAppear) {
  GuiHarness h;
  auto& app = h.app();
  app.resize(1280, 760);
  struct Case {
    const char* screen;
    QString shown;
    const char* search_field;  // typed into, then "Search" pressed; none: the list as it opens
  } cases[] = {
      {"Dashboard", "No invoices yet.", nullptr},
      {"Patients", "No patients yet.", nullptr},
      {"Invoices & Payments", "No invoices yet.", nullptr},
      {"Invoices & Payments", "No invoices match this search.", "invoiceSearchText"},
      {"Reports / Delivery", "No reports yet.", nullptr},
      {"Reports / Delivery", "No reports match this search.", "reportTerm"},
      {"Expenses", "No expenses yet.", nullptr},
      {"Inventory", "No stock items yet.", nullptr},
  };
  for (const auto& c : cases) {
    app.nav_button(c.screen)->click();
    h.settle();
    if (c.search_field) {
      app.content_area()->findChild<QLineEdit*>(c.search_field)->setText("no such thing");
      h.click("Search");
      h.settle();
    }
    app::RecordTable* table = h.table();
    ASSERT_TRUE(table) << c.screen;
    EXPECT_EQ(table->row_count(), 0) << c.screen;
    EXPECT_EQ(table->empty_text(), c.shown) << c.screen;
    // The line is drawn: the empty table is not blank white.
    QImage shot = table->viewport()->grab().toImage();
    bool ink = false;
    for (int y = 0; y < std::min(shot.height(), 40) && !ink; ++y)
      for (int x = 0; x < std::min(shot.width(), 300) && !ink; ++x) ink = shot.pixelColor(x, y) != QColor(Qt::white);
    EXPECT_TRUE(ink) << c.screen;
  }
}
