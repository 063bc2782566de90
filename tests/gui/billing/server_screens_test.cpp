// The window on a centre server: the same screens as on the desk's file, with the data on a
// centre of its own on the run's PostgreSQL server.
#include <gtest/gtest.h>

#include "app/widgets/record_table.h"
#include "billing_gui.h"
#include "support/fixtures.h"
#include "support/test_env.h"

using namespace kelvane;
using namespace kelvane::test;

namespace {

// A window whose desk works on a fresh centre on the run's server.
struct ServerDesk {
  ServerCentre centre;  // before the window: the centre outlives the window's connections
  GuiHarness h{[this](app::AppContext& ctx) { ctx.server = centre.address(); }};
};

}  // namespace

TEST(WindowOnServer, NewInvoiceSavesOnTheServerAndTheListShowsIt) {
  ServerDesk desk;
  GuiHarness& h = desk.h;
  ASSERT_TRUE(h.db().on_server());
  make_patient(h.db());

  h.app().navigate("New Invoice", [&] { h.app().new_invoice(); });
  auto* f = invoice_form(h);
  ASSERT_TRUE(f);
  f->test_field()->setEditText("mammo");
  f->add_test();
  f->paid_edit()->setText("1000");
  h.click("Save & Generate Invoice");
  h.settle();

  auto boxes = h.prompter.boxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].title, "Invoice Saved");
  auto saved = h.db().one("SELECT invoice_no, total, paid FROM invoices");
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->real("total"), 5000);
  EXPECT_EQ(saved->real("paid"), 1000);
  EXPECT_TRUE(boxes[0].text.contains(QString::fromStdString(saved->text("invoice_no"))));
  EXPECT_TRUE(invoice_pdf_exists(h, saved->text("invoice_no")));

  // The save leads to the list, read from the server on the reading thread.
  EXPECT_EQ(h.app().screen_title(), "Invoices & Payments");
  auto* t = h.table("invoicesTable");
  ASSERT_TRUE(t);
  ASSERT_EQ(t->row_count(), 1);
  EXPECT_EQ(t->cell(0, "invoice").toStdString(), saved->text("invoice_no"));
  EXPECT_EQ(t->cell(0, "tests"), "Mammography");
  EXPECT_EQ(t->cell(0, "balance"), "4,000");
}
