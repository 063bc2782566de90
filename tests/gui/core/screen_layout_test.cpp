// Screens at the smallest window the program allows.
#include <gtest/gtest.h>

#include <QPushButton>

#include "support/gui_harness.h"

using namespace kelvane;
using kelvane::test::GuiHarness;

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
