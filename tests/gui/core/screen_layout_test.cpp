// Every screen at the smallest window the program allows and at its normal size, with records in
// it: no button or label squeezed below the room its text needs, no control drawn over its neighbour.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "support/fixtures.h"
#include "support/gui_harness.h"

using namespace kelvane;
using kelvane::test::GuiHarness;

namespace {

void fill(Database& db) {
  db.set_setting("center_name", "Al-Shifa Advanced Diagnostic & Radiology Imaging Centre");
  auto long_name = test::make_patient(db, "Muhammad Abdullah Siddiqui Rehmani");
  test::make_invoice(db, {.patient_id = long_name,
                          .paid = 500,
                          .items = {{"MRI Brain Plain", 15000}, {"X-Ray Chest PA View", 1500}}});
  test::make_invoice(db, {.paid = 1500});
  db.execute(
      "INSERT INTO expenses (expense_date, category, description, amount, payment_method) "
      "VALUES ('2026-03-14', 'Utilities', 'Electricity bill for the MRI suite', 3100, 'Cash')");
  db.execute(
      "INSERT INTO inventory_items (sku, name, category, unit, quantity, reorder_level, cost_price, supplier, "
      "active, created_at) VALUES ('SKU-001', 'Contrast medium 10 ml vial', 'Contrast', 'Vial', 3, 5, 2450, "
      "'Medisource', 1, '2026-03-14T09:00:00')");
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
    bool has_text = qobject_cast<QAbstractButton*>(w) || (label && !label->text().isEmpty() && !label->wordWrap() &&
                                                          label->pixmap().isNull());
    if (has_text && w->width() < w->sizeHint().width())
      found << name(w) + QString(" is %1 px wide, needs %2").arg(w->width()).arg(w->sizeHint().width());
  }
  for (auto* parent : content->findChildren<QWidget*>()) {
    QList<QWidget*> kids;
    for (auto* c : parent->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
      if (shown_control(c)) kids << c;
    for (int i = 0; i < kids.size(); ++i)
      for (int j = i + 1; j < kids.size(); ++j)
        if (kids[i]->geometry().intersects(kids[j]->geometry()))
          found << name(kids[i]) + " overlaps " + name(kids[j]);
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
    }
    app.global_search("MRI");
    h.settle();
    EXPECT_EQ(crowding(app.content_area()), QStringList()) << "search results" << at;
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
