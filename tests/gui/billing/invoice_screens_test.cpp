/*
 * Drives the invoice screens as a user would, with clicks, keys and typed text, and checks the
 * message boxes, the database rows and the PDF files that result. Each test builds its own
 * GuiHarness, whose prompter records the boxes shown and supplies queued answers, and whose clock
 * decides what still counts as within 24 hours. Answers must be queued before the action that asks
 * for them, and the prompter is cleared with forget before a step whose boxes are counted. Tables
 * are fetched again after navigation.
 */
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <chrono>

#include "app/billing/billing_screens.h"
#include "app/widgets/record_table.h"
#include "billing_gui.h"
#include "documents/pdf_reader.h"
#include "support/audit_log.h"
#include "support/fixtures.h"
#include "support/os_files.h"
#include "support/test_env.h"

using namespace kelvane;
using namespace kelvane::test;

namespace {

// Gives the figures the tests below rely on: 1,500 + 3,500 = 5,000 billed and 2,000 paid, so the
// invoice is partly paid with 3,000 open.
std::int64_t two_test_invoice(GuiHarness& h, const std::string& created_at = "2026-03-14T09:00:00") {
  return make_invoice(h.db(), {.invoice_no = "INV-20260314-00001",
                               .created_at = created_at,
                               .paid = 2000,
                               .items = {{"X-Ray Chest PA View", 1500}, {"Ultrasound Abdomen", 3500}}});
}

// Settles after navigating, so that callers find the table already filled.
void show_invoices(GuiHarness& h) {
  h.app().navigate("Invoices & Payments", [&] { h.app().show_invoices(); });
  h.settle();
}

// Joins the rows an edit could touch into one string, so that two calls can be compared. The audit
// count is part of it: an edit that was undone but still logged would show up as a difference.
std::string snapshot(Database& db) {
  std::string s;
  for (const char* sql :
       {"SELECT group_concat(patient_id || '/' || total || '/' || discount || '/' || "
        "payment_method || '/' || COALESCE(notes, '')) FROM invoices",
        "SELECT group_concat(id || ':' || description || ':' || rate, ',') FROM invoice_items",
        "SELECT group_concat(id || ':' || status, ',') FROM reports",
        "SELECT group_concat(amount || ':' || payment_method, ',') FROM payments", "SELECT COUNT(*) FROM audit"})
    s += db.one(sql)->text(0) + "|";
  return s;
}

// The shortcut goes to the focused widget of the active window, so both are set before the key is
// sent.
void press_ctrl_e(GuiHarness& h, app::RecordTable* t) {
  h.app().activateWindow();
  t->setFocus();
  QTest::keyClick(t, Qt::Key_E, Qt::ControlModifier);
  h.settle();
}

}  // namespace

TEST(InvoiceActions, EveryActionWithoutASelectionAsksForOne) {
  GuiHarness h;
  two_test_invoice(h);
  struct Screen {
    const char* name;
    std::function<void()> open;
    std::vector<const char*> buttons;
  } screens[] = {
      {"list",
       [&] { show_invoices(h); },
       {"Print Preview", "Direct Print", "Export Invoice PDF", "Send Receipt", "Receive Payment",
        "Edit Invoice (within 24h)", "Duplicate Invoice", "Delete (within 24h)", "Write Off Bad Debt"}},
      {"search",
       [&] { h.app().billing_screens().global_search("ayesha"); },
       {"Print Preview", "Direct Print", "Receive Payment"}},
  };
  // The prompter is cleared before each button, so a count of exactly one proves that the button
  // asked once and did nothing further that shows a box.
  for (auto& s : screens) {
    s.open();
    h.settle();
    for (const char* b : s.buttons) {
      h.prompter.forget();
      h.click(b);
      ASSERT_EQ(h.prompter.shown.size(), 1u) << s.name << ": " << b;
      EXPECT_EQ(h.prompter.shown[0].title, "Select Record") << s.name << ": " << b;
      EXPECT_EQ(h.prompter.shown[0].text, "Please select a record first.");
    }
    h.prompter.forget();
    h.press_ctrl_p();
    ASSERT_EQ(h.prompter.boxes().size(), 1u) << s.name;
    EXPECT_EQ(h.prompter.boxes()[0].title, "Select Record");
    // A double-click without a row says nothing.
    h.prompter.forget();
    // Calls the double-click's handler directly, since there is no selected row to click on.
    h.app().billing_screens().open_selected_invoice(h.table());
    EXPECT_TRUE(h.prompter.shown.empty()) << s.name;
  }
  // None of the refused actions may have had an effect: no document opened, and still the one
  // invoice although Duplicate and Delete were both pressed.
  EXPECT_TRUE(h.desktop.opened_files.empty());
  EXPECT_EQ(count(h.db(), "invoices"), 1);

  // A double-click on a row opens its document, made afresh, in the viewer.
  show_invoices(h);
  auto* t = h.table("invoicesTable");
  // The cell's rectangle is in viewport coordinates, so the mouse events go to the viewport and
  // not to the table itself.
  QRect r = t->visualRect(t->model()->index(0, 0));
  QTest::mouseClick(t->viewport(), Qt::LeftButton, {}, r.center());
  QTest::mouseDClick(t->viewport(), Qt::LeftButton, {}, r.center());
  h.settle();
  ASSERT_EQ(h.desktop.opened_files.size(), 1u);
  EXPECT_EQ(h.desktop.opened_files[0], (h.paths.invoices_dir / "INV-20260314-00001.pdf").string());
}

TEST(InvoiceActions, CtrlPOpensThePrintWindowOnTheListAndTheSearchResult) {
  GuiHarness h;
  two_test_invoice(h);
  struct Case {
    const char* name;
    std::function<void()> open;
  } cases[] = {{"list", [&] { show_invoices(h); }},
               {"search", [&] { h.app().billing_screens().global_search("  MRI  "); }}};
  // Created after the case table but before the loop; the lambdas run only inside it, so both
  // screens already see this second invoice.
  make_invoice(h.db(), {.items = {{"MRI Brain Plain", 15000}}});
  for (auto& c : cases) {
    c.open();
    h.settle();
    h.prompter.forget();
    auto* t = h.table();
    ASSERT_TRUE(t) << c.name;
    ASSERT_GE(t->row_count(), 1) << c.name;
    // Ctrl+P works on the selected row, and without one it would end in the Select Record box.
    select_first(t);
    h.press_ctrl_p();
    auto* pw = print_window("Invoice / Receipt");
    ASSERT_TRUE(pw) << c.name;
    EXPECT_TRUE(h.prompter.boxes().empty()) << c.name;
    h.click("Close", pw);
    EXPECT_FALSE(print_window("Invoice / Receipt")) << c.name;
  }
  // The search ran last, so its screen is still open. The blanks around MRI are gone from the
  // title, and only the MRI invoice matches, not the one with the X-ray and ultrasound.
  EXPECT_EQ(h.app().screen_title(), QString::fromUtf8("Search Results \u2014 MRI"));
  EXPECT_EQ(h.table()->row_count(), 1);
  EXPECT_EQ(h.table()->cell(0, "tests"), "MRI Brain Plain");

  h.app().navigate("Dashboard", [&] { h.app().show_dashboard(); });
  h.prompter.forget();
  // The dashboard offers nothing to print, so the shortcut answers with a different box from the
  // one for a missing selection.
  h.press_ctrl_p();
  ASSERT_EQ(h.prompter.boxes().size(), 1u);
  EXPECT_EQ(h.prompter.boxes()[0].title, "Print Unavailable");
}

TEST(InvoiceEditDialog, EscapeChangesNothing) {
  GuiHarness h;
  two_test_invoice(h);
  // Taken before the dialog opens, so that the comparison at the end covers opening it as well as
  // the edits.
  auto before = snapshot(h.db());
  show_invoices(h);
  auto* t = h.table("invoicesTable");
  select_first(t);
  press_ctrl_e(h, t);
  auto* d = edit_dialog(h);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->windowTitle(), QString::fromUtf8("Edit Invoice \u2014 INV-20260314-00001"));
  EXPECT_EQ(d->total_label()->text(), "Updated Total: Rs. 5,000   |   Already Received: Rs. 2,000");
  set_field(d->discount_edit(), "1000");
  // The total follows the typing: 5,000 - 1,000 = 4,000, while the amount already received stays
  // as it was.
  EXPECT_EQ(d->total_label()->text(), "Updated Total: Rs. 4,000   |   Already Received: Rs. 2,000");
  // Touches items, discount, payment method and notes before Escape, so that an edit written at
  // once instead of on save would show in the snapshot.
  d->items()->select_row(0);
  d->remove_selected();
  d->test_box()->setCurrentIndex(0);
  d->add_test();
  d->method_box()->setCurrentText("Card");
  d->notes_edit()->setText("changed");
  QTest::keyClick(d, Qt::Key_Escape);
  h.settle();
  EXPECT_FALSE(h.app().findChild<app::InvoiceEditDialog*>());
  EXPECT_EQ(snapshot(h.db()), before);
  // Escape drops the edits without asking for confirmation, and none of the edits before it raised
  // a box.
  EXPECT_TRUE(h.prompter.shown.empty());
}

TEST(InvoiceEditDialog, RefusalsKeepItOpenAndASaveUpdates) {
  GuiHarness h;
  auto id = two_test_invoice(h);
  // Attaches a file to the report of the first test, which is what makes removing row 0 a refused
  // step below. The second test's report stays without one.
  h.db().execute("UPDATE reports SET pdf_path = 'reports/x.pdf' WHERE id = (SELECT MIN(id) FROM reports)");
  show_invoices(h);
  select_first(h.table("invoicesTable"));
  h.click("Edit Invoice");
  auto* d = edit_dialog(h);
  ASSERT_TRUE(d);
  // The steps share one open dialog and run in order, so a refusal must leave it usable for the
  // step that follows.
  struct Step {
    std::function<void()> act;
    const char* title;
  } steps[] = {
      {[&] {
         d->items()->clearSelection();
         d->remove_selected();
       },
       "Select Test"},
      {[&] {
         // Row 0 is the test whose report was given a file above; removing it would leave that
         // report without its invoice line.
         d->items()->select_row(0);
         d->remove_selected();
       },
       "Report Attached"},
      {[&] {
         // Index -1 means that no test is chosen in the box, which is refused with the same title
         // as removing without a selection.
         d->test_box()->setCurrentIndex(-1);
         d->add_test();
       },
       "Select Test"},
      {[&] {
         // One rupee too much: 5,000 - 3,001 = 1,999, which is less than the 2,000 already
         // received.
         set_field(d->discount_edit(), "3001");
         d->save();
       },
       "Invalid Total"},
      {[&] {
         set_field(d->discount_edit(), "abc");
         d->save();
       },
       "Invalid Discount"},
  };
  for (auto& s : steps) {
    h.prompter.forget();
    s.act();
    h.settle();
    ASSERT_EQ(h.prompter.boxes().size(), 1u) << s.title;
    EXPECT_EQ(h.prompter.boxes()[0].title, s.title);
    EXPECT_TRUE(d->isVisible()) << s.title;
  }
  // The field still holds abc here, yet the label reads the full 5,000 and not the 1,999 of the
  // refused discount. Both tests are still listed.
  EXPECT_EQ(d->total_label()->text(), "Updated Total: Rs. 5,000   |   Already Received: Rs. 2,000");
  EXPECT_EQ(d->items()->row_count(), 2);

  h.prompter.forget();
  set_field(d->discount_edit(), "3000");
  d->items()->select_row(1);
  // Queued before change_rate, which asks for the new rate and takes this number as the answer.
  h.prompter.number(4000);
  d->change_rate();
  d->save();
  h.settle();
  EXPECT_FALSE(h.app().findChild<app::InvoiceEditDialog*>());
  // The second test goes from 3,500 to 4,000, so 1,500 + 4,000 - 3,000 = 2,500, which again covers
  // the 2,000 received.
  EXPECT_EQ(h.db().one("SELECT total FROM invoices WHERE id = ?", {id})->real(0), 2500);
  ASSERT_FALSE(h.prompter.boxes().empty());
  // Takes the last box, because others may come before the confirmation.
  EXPECT_EQ(h.prompter.boxes().back().title, "Invoice Updated");
  EXPECT_EQ(h.prompter.boxes().back().text, "INV-20260314-00001 has been updated successfully.");
  EXPECT_EQ(h.app().screen_title(), "Invoices & Payments");

  // A day later the editor does not open.
  h.clock.advance(std::chrono::hours(24));
  h.prompter.forget();
  select_first(h.table("invoicesTable"));
  h.click("Edit Invoice");
  // Looks for the dialog only after settling, so an editor that opened late would still be found.
  EXPECT_FALSE(edit_dialog(h));
  ASSERT_EQ(h.prompter.boxes().size(), 1u);
  EXPECT_EQ(h.prompter.boxes()[0].title, "Record Locked");
}

TEST(NewInvoice, ChoicesAddingRemovingAndRefusedSaves) {
  GuiHarness h;
  make_patient(h.db());
  h.app().navigate("New Invoice", [&] { h.app().new_invoice(); });
  auto* f = invoice_form(h);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->total_label()->text(), "Total: Rs. 0");
  type_test(f, "Con");
  // Labels starting with the text first, then those containing it, in catalogue order.
  QStringList expected = {QString::fromUtf8("Contrast Charges \u2014 Rs. 2,500"),
                          QString::fromUtf8("CT Scan Brain with Contrast \u2014 Rs. 11,000"),
                          QString::fromUtf8("MRI Brain with Contrast \u2014 Rs. 20,000")};
  EXPECT_EQ(f->choices(), expected);
  // The typed text stays as it is; the field must not complete it to the first choice while the
  // user is still typing.
  EXPECT_EQ(f->test_field()->currentText(), "Con");
  f->test_field()->setEditText("");
  f->filter_choices();
  // Only 15,000 and 5,000 contain this text; neither label starts with it, so the catalogue order
  // alone decides.
  type_test(f, "5,0");  // the rates are part of the labels
  EXPECT_EQ(f->choices(), QStringList({QString::fromUtf8("MRI Brain Plain \u2014 Rs. 15,000"),
                                       QString::fromUtf8("Mammography \u2014 Rs. 5,000")}));
  f->test_field()->setEditText("");
  type_test(f, "con");

  // The field holds text that matches three choices, but an invoice needs an added item; typed
  // text alone does not count as one.
  h.click("Save & Generate Invoice");
  ASSERT_EQ(h.prompter.boxes().size(), 1u);
  EXPECT_EQ(h.prompter.boxes()[0].title, "Required");
  EXPECT_EQ(h.prompter.boxes()[0].text, "Add at least one test or service.");

  // Contrast Charges starts with the text while the other two only contain it, so it is the first
  // choice and the one added.
  QTest::keyClick(f->test_field()->lineEdit(), Qt::Key_Return);  // the first of the choices
  EXPECT_EQ(f->items()->cell(0, "test"), "Contrast Charges");
  EXPECT_EQ(f->test_field()->currentText(), "");
  // Adding clears the field, and the choices go back to the list offered for an empty text.
  EXPECT_EQ(f->choices().size(), 10);
  // Matches no label, so there is no first choice to fall back on and the add is refused.
  type_test(f, "zzz");
  h.prompter.forget();
  h.click("Add Selected Test");
  ASSERT_EQ(h.prompter.boxes().size(), 1u);
  EXPECT_EQ(h.prompter.boxes()[0].title, "Select Report");
  EXPECT_EQ(h.prompter.boxes()[0].text, "Select a valid report or test from the list.");
  // Adds the same test twice, once by its full label and once by a fragment. They stay separate
  // rows: 2,500 + 500 + 500 = 3,500.
  f->test_field()->setEditText(QString::fromUtf8("Film Charges \u2014 Rs. 500"));
  f->add_test();
  f->test_field()->setEditText("film");
  f->add_test();
  EXPECT_EQ(f->total_label()->text(), "Total: Rs. 3,500");

  // Remove with nothing selected does nothing; a double-click removes its row.
  f->items()->clearSelection();
  h.click("Remove Selected");
  EXPECT_EQ(f->items()->row_count(), 3);
  // Row 1 is the first of the two film charges, so the total drops from 3,500 to 3,000.
  QRect r = f->items()->visualRect(f->items()->model()->index(1, 0));
  QTest::mouseClick(f->items()->viewport(), Qt::LeftButton, {}, r.center());
  QTest::mouseDClick(f->items()->viewport(), Qt::LeftButton, {}, r.center());
  h.settle();
  EXPECT_EQ(f->items()->row_count(), 2);
  EXPECT_EQ(f->total_label()->text(), "Total: Rs. 3,000");

  // A discount that is not a number keeps the last total and saves nothing.
  set_field(f->discount_edit(), "abc");
  EXPECT_EQ(f->total_label()->text(), "Total: Rs. 3,000");
  // A negative discount must not act as a surcharge: the total stays at 3,000 and does not rise to
  // 3,200.
  set_field(f->discount_edit(), "-200");
  EXPECT_EQ(f->total_label()->text(), "Total: Rs. 3,000");
  for (const char* paid : {"nan", "inf", "1,000", ""}) {
    h.prompter.forget();
    set_field(f->paid_edit(), paid);
    h.click("Save & Generate Invoice");
    ASSERT_EQ(h.prompter.boxes().size(), 1u) << paid;
    EXPECT_EQ(h.prompter.boxes()[0].title, "Invalid Amount") << paid;
  }
  // After the refusals nothing is stored and the two items are still in the form, so the user can
  // correct the amounts and save again.
  EXPECT_EQ(count(h.db(), "invoices"), 0);
  EXPECT_EQ(f->items()->row_count(), 2);

  // The list opens while typing goes on in the field; arrows and Return take an entry from it.
  QTest::keyClicks(f->test_field()->lineEdit(), "co");
  QCoreApplication::processEvents();
  QTest::keyClicks(f->test_field()->lineEdit(), "n");
  QCoreApplication::processEvents();
  EXPECT_EQ(f->test_field()->currentText(), "con");
  auto* list = f->completer()->popup();
  ASSERT_TRUE(list->isVisible());
  // The open list narrows with the text: the same three labels as for the first search.
  EXPECT_EQ(list->model()->rowCount(), 3);
  QTest::keyClick(list, Qt::Key_Down);
  QTest::keyClick(list, Qt::Key_Down);
  // Read before Return, because taking the entry closes the list. The test does not assume which
  // row two Down keys reach, only that this entry is the one added.
  QString taken = list->currentIndex().data().toString();
  ASSERT_FALSE(taken.isEmpty());
  QTest::keyClick(list, Qt::Key_Return);
  h.settle();
  ASSERT_EQ(f->items()->row_count(), 3);
  // The label is the test's name, a dash and the rate, while the item row holds the name alone,
  // hence the comparison by prefix.
  EXPECT_TRUE(taken.startsWith(f->items()->cell(2, "test") + QString::fromUtf8(" \u2014 "))) << taken.toStdString();
  EXPECT_EQ(f->test_field()->currentText(), "");
  // Return while the list is open with nothing taken from it adds the first match, once.
  QTest::keyClicks(f->test_field()->lineEdit(), "ammo");
  QCoreApplication::processEvents();
  ASSERT_TRUE(list->isVisible());
  // Clears the current row, so that Return has no entry to take and must fall back on the first
  // match for the typed text.
  list->setCurrentIndex({});
  QTest::keyClick(list, Qt::Key_Return);
  h.settle();
  // Exactly one more row: the list and the field could both react to the same Return, which would
  // add the test twice.
  ASSERT_EQ(f->items()->row_count(), 4);
  EXPECT_EQ(f->items()->cell(3, "test"), "Mammography");
  EXPECT_FALSE(list->isVisible());
}

TEST(InvoiceActions, DeleteWithinTheDayAfterAYes) {
  GuiHarness h;
  auto old = two_test_invoice(h, "2026-03-13T10:00:00");  // exactly 24 hours ago
  // One second younger than the locked invoice. With the clock at 10:00:00 on 14 March, an age of
  // exactly 24 hours is already too old, and 23:59:59 may still be deleted.
  auto fresh = make_invoice(h.db(), {.created_at = "2026-03-13T10:00:01"});
  show_invoices(h);
  auto* t = h.table("invoicesTable");
  // The locked case has no answer because the question must never be reached. The other two delete
  // the same invoice, first answered no and then yes, so their order matters.
  struct Case {
    std::int64_t id;
    std::optional<bool> answer;
    const char* box;
    bool gone;
  } cases[] = {
      {old, std::nullopt, "Record Locked", false}, {fresh, false, nullptr, false}, {fresh, true, nullptr, true}};
  for (const auto& c : cases) {
    h.prompter.forget();
    if (c.answer) h.prompter.yes(*c.answer);
    // Fetched again for each case, as a deletion or refresh may have replaced the table.
    t = h.table("invoicesTable");
    t->select_ids({c.id});
    h.click("Delete (within 24h)");
    if (c.box) {
      ASSERT_EQ(h.prompter.boxes().size(), 1u);
      EXPECT_EQ(h.prompter.boxes()[0].title, c.box);
      EXPECT_EQ(h.prompter.boxes()[0].text,
                "An invoice cannot be edited or deleted after 24 hours. You can create a duplicate instead.");
    } else {
      // Looks at the first thing shown only, since a yes may be followed by further boxes.
      ASSERT_FALSE(h.prompter.shown.empty());
      EXPECT_EQ(h.prompter.shown[0].title, "Confirm Delete");
      EXPECT_EQ(h.prompter.shown[0].text, "Delete invoice INV-20260314-00002?");
    }
    // The query gives no row once the invoice is gone, so the negation reads as "deleted".
    EXPECT_EQ(!h.db().one("SELECT 1 FROM invoices WHERE id = ?", {c.id}), c.gone);
  }
  // The two reports of the locked invoice remain; the deleted invoice's report went with it.
  EXPECT_EQ(count(h.db(), "reports"), 2);
}

TEST(InvoiceActions, ExportDuplicateAndSearch) {
  GuiHarness h;
  two_test_invoice(h);
  show_invoices(h);
  auto target = h.dir.path() / "out" / "copy";
  std::filesystem::create_directories(target.parent_path());
  // No path stands for a cancelled file dialog, which must write nothing and confirm nothing. The
  // chosen path has no extension, so the export has to add .pdf.
  struct Case {
    std::optional<QString> path;
    bool written;
  } cases[] = {{std::nullopt, false}, {QString::fromStdString(target.string()), true}};
  for (const auto& c : cases) {
    h.prompter.forget();
    h.prompter.file(c.path);
    select_first(h.table("invoicesTable"));
    h.click("Export Invoice PDF");
    EXPECT_EQ(std::filesystem::exists(target.string() + ".pdf"), c.written);
    EXPECT_EQ(h.prompter.saw("Export Complete"), c.written);
    EXPECT_EQ(h.prompter.shown[0].text, "INV-20260314-00001.pdf");  // the suggested name
  }
  // Exported again over a copy a PDF viewer has open: Windows keeps it from being replaced, and
  // the export says so and leaves the copy as it was; elsewhere the copy is replaced.
  {
    const std::string before = test::read_file(target.string() + ".pdf");
    // The added marker tells the two outcomes apart: it survives if the copy was kept and vanishes
    // if a new export replaced it.
    test::write_file(target.string() + ".pdf", before + "%viewed");
    test::HeldByAViewer viewer(target.string() + ".pdf");
    h.prompter.forget();
    h.prompter.file(QString::fromStdString(target.string()));
    select_first(h.table("invoicesTable"));
    h.click("Export Invoice PDF");
    // Whether a held file resists replacement depends on the platform, so the same steps are
    // checked against opposite expectations.
    const bool kept = test::HeldByAViewer::keeps_it();
    EXPECT_EQ(h.prompter.saw("Export Complete"), !kept);
    EXPECT_EQ(test::read_file(target.string() + ".pdf") == before + "%viewed", kept);
    if (kept) {
      ASSERT_EQ(h.prompter.boxes().size(), 1u);
      EXPECT_TRUE(h.prompter.boxes()[0].text.contains("open in another program"))
          << h.prompter.boxes()[0].text.toStdString();
    }
  }

  h.prompter.forget();
  select_first(h.table("invoicesTable"));
  h.click("Duplicate Invoice");
  ASSERT_EQ(h.prompter.boxes().size(), 1u);
  EXPECT_EQ(h.prompter.boxes()[0].title, "Duplicate Created");
  EXPECT_EQ(h.prompter.boxes()[0].text, "INV-20260314-00002 has been created with a DUPLICATE watermark.");
  // The duplicate's document carries the watermark; the source's does not.
  ASSERT_TRUE(invoice_pdf_exists(h, "INV-20260314-00002"));
  auto page = documents::pdf_page_texts(h.paths.invoices_dir / "INV-20260314-00002.pdf", 1);
  ASSERT_FALSE(page.empty());
  // Read from the written file, so the watermark is proved on the document itself and not just by
  // the message.
  EXPECT_NE(page[0].find("DUPLICATE"), std::string::npos);
  auto source = documents::pdf_page_texts(h.paths.invoices_dir / "INV-20260314-00001.pdf", 1);
  ASSERT_FALSE(source.empty());
  EXPECT_EQ(source[0].find("DUPLICATE"), std::string::npos);
  // The duplicate is listed first and starts unpaid, because the 2,000 received on the source is
  // not carried over; the source stays partly paid.
  EXPECT_EQ(h.table("invoicesTable")->cell(0, "status"), "Unpaid");
  EXPECT_EQ(h.table("invoicesTable")->cell(1, "status"), "Partial");

  // The list's own search and date filter.
  auto* search = h.app().content_area()->findChild<QLineEdit*>("invoiceSearchText");
  auto* date = h.app().content_area()->findChild<QLineEdit*>("invoiceSearchDate");
  // The duplicate has the same tests, so "ultra" finds both invoices. A date is matched only in
  // year-month-day form; the same day written with slashes finds nothing.
  struct Filter {
    const char* text;
    const char* date;
    int rows;
  } filters[] = {{"ultra", "", 2}, {"", "2026-03-14", 2}, {"", "14/03/2026", 0}, {"nobody", "", 0}};
  for (const auto& f : filters) {
    search->setText(f.text);
    date->setText(f.date);
    h.click("Search");
    EXPECT_EQ(h.table("invoicesTable")->row_count(), f.rows) << f.text << f.date;
  }
  h.click("Clear");
  EXPECT_EQ(h.table("invoicesTable")->row_count(), 2);
  EXPECT_EQ(search->text(), "");
}

TEST(Dashboard, FiguresRecentInvoicesAndQuickSearch) {
  GuiHarness h;
  // One more than the dashboard lists, so that the limit of twelve shows.
  for (int i = 0; i < 13; ++i) make_invoice(h.db(), {.paid = 500});
  h.app().navigate("Dashboard", [&] { h.app().show_dashboard(); });
  h.settle();
  auto* t = h.table("recentInvoices");
  ASSERT_TRUE(t);
  EXPECT_EQ(t->row_count(), 12);
  // Each invoice bills 1,500 and has 500 paid, which leaves 1,000.
  EXPECT_EQ(t->cell(0, "balance"), "1,000");
  QStringList values;
  for (auto* card : h.app().content_area()->findChildren<QWidget*>("figureCard"))
    values << card->accessibleName() + "=" + card->findChild<QLabel*>("cardValue")->text();
  // The figures cover all thirteen invoices and not just the twelve listed: 13 x 1,500 = 19,500
  // billed and 13 x 500 = 6,500 received. The cards are compared in order.
  EXPECT_EQ(values, QStringList({"Today's Patients=0", "Today's Billing=Rs. 19,500", "Today's Received=Rs. 6,500",
                                 "Reports Pending=13"}));
  EXPECT_TRUE(h.app().content_area()->findChild<QLabel*>("welcomeTitle")->text() == "Welcome to My Radiology Center");

  auto* entry = h.app().content_area()->findChild<QLineEdit*>("quickSearch");
  // Blanks alone count as no search text, so the user is asked for one and stays on the dashboard.
  entry->setText("   ");
  QTest::keyClick(entry, Qt::Key_Return);
  h.settle();
  ASSERT_EQ(h.prompter.boxes().size(), 1u);
  EXPECT_EQ(h.prompter.boxes()[0].title, "Search");
  EXPECT_EQ(h.prompter.boxes()[0].text, "Enter a patient name, MR number, invoice number, or report name.");
  EXPECT_EQ(h.app().screen_title(), "Dashboard");
  entry->setText(" x-ray ");
  h.click("Search Patient / Invoice / Report");
  EXPECT_EQ(h.app().screen_title(), QString::fromUtf8("Search Results \u2014 x-ray"));
  // The search is not cut off at twelve as the recent list is. The navigation keeps Dashboard
  // highlighted, the screen the search was started from.
  EXPECT_EQ(h.table("searchTable")->row_count(), 13);
  EXPECT_EQ(h.app().highlighted(), "Dashboard");
}

TEST(InvoiceActions, ADocumentThatCannotBeWrittenIsShownAndTheRowsStay) {
  GuiHarness h;
  make_patient(h.db());
  // A folder where the document should go: renaming the finished file over it fails.
  for (const char* no : {"INV-20260314-00001", "INV-20260314-00002"})
    std::filesystem::create_directories(h.paths.invoices_dir / (std::string(no) + ".pdf") / "keep");
  // The cases build on each other: the first creates the invoice that the second receives money on
  // and the third duplicates. A null then_title means that no further box follows the error.
  struct Case {
    const char* name;
    std::function<void()> act;
    const char* error_title;
    const char* then_title;
  } cases[] = {
      {"save",
       [&] {
         h.app().navigate("New Invoice", [&] { h.app().new_invoice(); });
         auto* f = invoice_form(h);
         f->test_field()->setEditText("mammo");
         f->add_test();
         f->paid_edit()->setText("1000");
         h.click("Save & Generate Invoice");
       },
       "Document Not Written", "Invoice Saved"},
      {"payment",
       [&] {
         select_first(h.table("invoicesTable"));
         // The amount and the payment method are asked for one after the other, so both answers
         // are queued before the click.
         h.prompter.number(500);
         h.prompter.text("Cash");
         h.click("Receive Payment");
       },
       "Document Not Updated", nullptr},
      {"duplicate",
       [&] {
         // Selects by id because the source must be the invoice saved in the first case.
         h.table("invoicesTable")->select_ids({1});
         h.click("Duplicate Invoice");
       },
       "Document Not Updated", "Duplicate Created"},
  };
  for (auto& c : cases) {
    h.prompter.forget();
    c.act();
    // The error must come first and the confirmation after it, so the order of the boxes is
    // checked as well as their number.
    auto boxes = h.prompter.boxes();
    ASSERT_GE(boxes.size(), 1u) << c.name;
    EXPECT_EQ(boxes[0].kind, "error") << c.name;
    EXPECT_EQ(boxes[0].title, c.error_title) << c.name;
    EXPECT_EQ(boxes.size(), c.then_title ? 2u : 1u) << c.name;
    if (c.then_title && boxes.size() > 1) {
      EXPECT_EQ(boxes[1].title, c.then_title) << c.name;
    }
    EXPECT_EQ(h.app().screen_title(), "Invoices & Payments") << c.name;
  }
  // The records stand although no document could be written: 1,000 paid on saving plus 500
  // received makes 1,500. That is two payments, as the duplicate adds none.
  EXPECT_EQ(h.db().one("SELECT paid FROM invoices WHERE id = 1")->real(0), 1500);
  EXPECT_EQ(count(h.db(), "payments"), 2);
  EXPECT_EQ(count(h.db(), "invoices"), 2);
  EXPECT_EQ(count(h.db(), "reports"), 2);
}

TEST(NewInvoice, AutomaticSendingFollowsItsSettingAndStaysQuiet) {
  // A new harness for each setting, so that the audit entries counted belong to one save only.
  for (const char* setting : {"0", "1"}) {
    GuiHarness h;
    // The patient has a phone number and an email address, so a missing contact cannot be the
    // reason that nothing is sent.
    make_patient(h.db(), "Ayesha Khan", "03001234567", "ayesha@example.test");
    h.db().set_setting("auto_invoice_send", setting);
    h.app().new_invoice();
    auto* f = invoice_form(h);
    f->test_field()->setEditText("film");
    f->add_test();
    h.click("Save & Generate Invoice");
    auto sends = audit_details(h.db(), "PATIENT_PACKAGE_SEND");
    EXPECT_EQ(sends.size(), std::string(setting) == "1" ? 1u : 0u) << setting;
    if (!sends.empty()) {
      // rfind with position 0 tests for a prefix: the audit entry has to begin with the invoice
      // number.
      EXPECT_EQ(sends[0].rfind("INV-20260314-00001", 0), 0u) << sends[0];
    }
    // Quiet: no channel question and no result box, only the confirmation.
    ASSERT_EQ(h.prompter.shown.size(), 1u) << setting;
    EXPECT_EQ(h.prompter.shown[0].title, "Invoice Saved");
    EXPECT_TRUE(h.desktop.opened_urls.empty());
  }
}
