/*
 * Drives the profit and loss, cashbook and daily closing screens through a GuiHarness. The tests
 * seed ledger rows in the harness database, open a screen, type dates or click buttons, and
 * compare cards, table cells, message boxes and the text of printed PDFs. Expected periods and
 * file names rest on the harness date of 2026-03-14. Widgets are looked up through live, which
 * settles pending work first, and they are looked up again after an action that may rebuild the
 * screen. Prompts are answered from queued replies, so a reply has to be queued before the click
 * that asks for it.
 */
#include <QCoreApplication>
#include <QLabel>
#include <QScrollBar>
#include <QTextDocumentFragment>

#include "screen_helpers.h"
#include "support/fixtures.h"
#include "support/ledger_fixtures.h"

using namespace kelvane;
using namespace kelvane::test;
namespace fs = std::filesystem;

// Has to match the label's placeholder exactly: filled_text stops waiting as soon as the text
// differs from this, so another wording here would make it return the placeholder as if it were
// the result. The escaped bytes are the UTF-8 form of the ellipsis character.
const QString BALANCES_WAITING = QString::fromUtf8("Calculating\xE2\x80\xA6");

namespace {

// Reads the summary figures in child order, which the tests below expect to be revenue, expenses,
// profit. Labels hidden relative to the content area are skipped, so cards left over from a
// replaced screen do not mix with the current ones.
std::vector<QString> card_values(GuiHarness& h) {
  h.settle();
  std::vector<QString> out;
  for (auto* l : h.app().content_area()->findChildren<QLabel*>("cardValue"))
    if (l->isVisibleTo(h.app().content_area())) out.push_back(l->text());
  return out;
}

}  // namespace

TEST(ProfitLossScreen, LoadsPresetsRefusesAndPrintsWhatWasLoaded) {
  GuiHarness h;
  // Today is 2026-03-14: revenue 10.4 and expenses 2.5 this month, 5000 billed in February.
  test::make_invoice(h.db(), {.date = "2026-03-02", .items = {{"X", 10.4}}, .with_reports = false});
  test::add_expense_row(h.db(), "2026-03-03", 2.5, "Cash", "Rent");
  test::make_invoice(h.db(), {.date = "2026-02-02", .items = {{"CT", 5000}}, .with_reports = false});
  h.app().show_profit_loss();
  EXPECT_EQ(h.app().screen_title(), "Profit & Loss Statement");
  EXPECT_EQ(live<QLineEdit>(h, "periodFrom")->text(), "2026-03-01");
  EXPECT_EQ(live<QLineEdit>(h, "periodTo")->text(), "2026-03-14");
  // Whole rupees are shown: 10.4 becomes 10, 2.5 becomes 2 (the half is not rounded up), and the
  // profit of 7.9 becomes 8. The February invoice lies outside the month and is left out.
  EXPECT_EQ(card_values(h), (std::vector<QString>{"Rs. 10", "Rs. 2", "Rs. 8"}));
  auto* cats = live<app::RecordTable>(h, "plCategories");
  ASSERT_TRUE(cats);
  ASSERT_EQ(cats->row_count(), 1);
  EXPECT_EQ(cats->cell(0, "category"), "Rent");

  // A refused date leaves the figures; a compact date loads in hyphenated form.
  type_into(h, "periodFrom", "2026-02-30");
  // February has no 30th day, so the text has the right shape and still fails as a calendar date.
  h.click("Refresh");
  EXPECT_EQ(box_titles(h.prompter), (std::vector<QString>{"Invalid Date"}));
  EXPECT_EQ(card_values(h), (std::vector<QString>{"Rs. 10", "Rs. 2", "Rs. 8"}));
  type_into(h, "periodFrom", "20260201");
  h.click("Refresh");
  // The period now takes in the February invoice: 5000 + 10.4 = 5010.4 shows as 5,010, and less
  // 2.5 it is 5007.9, shown as 5,008.
  EXPECT_EQ(card_values(h), (std::vector<QString>{"Rs. 5,010", "Rs. 2", "Rs. 5,008"}));
  // The field keeps the compact text as typed; the hyphenated form appears in the printed file's
  // name and heading.
  EXPECT_EQ(live<QLineEdit>(h, "periodFrom")->text(), "20260201");

  // Typed but not loaded: Ctrl+P prints the period last loaded, under its name.
  type_into(h, "periodFrom", "2026-01-01");
  h.press_ctrl_p();
  // The name carries the loaded start, 2026-02-01, and not the 2026-01-01 now standing in the
  // field.
  auto printed = h.paths.documents_dir / "Profit_Loss_2026-02-01_2026-03-14.pdf";
  ASSERT_TRUE(fs::exists(printed)) << box_titles(h.prompter).size();
  EXPECT_FALSE(fs::exists(h.paths.documents_dir / "Profit_Loss_2026-01-01_2026-03-14.pdf"));
  auto text = pdf_text(printed);
  EXPECT_NE(text.find("Profit & Loss Statement \xE2\x80\x94 2026-02-01 to 2026-03-14"), std::string::npos);
  EXPECT_NE(text.find("5,008"), std::string::npos);

  h.click("Daily");
  EXPECT_EQ(live<QLineEdit>(h, "periodFrom")->text(), "2026-03-14");
  // Nothing was seeded for 2026-03-14 itself, so a one-day period gives three zeros.
  EXPECT_EQ(card_values(h), (std::vector<QString>{"Rs. 0", "Rs. 0", "Rs. 0"}));
  h.click("Yearly");
  EXPECT_EQ(live<QLineEdit>(h, "periodFrom")->text(), "2026-01-01");

  // Export: cancel writes nothing; a chosen name without extension gets ".pdf".
  h.prompter.forget();
  // An empty reply stands for cancelling the file picker. The suggested name is recorded all the
  // same and is checked below.
  h.prompter.file(std::nullopt);
  h.click("Export PDF");
  EXPECT_TRUE(h.prompter.boxes().empty());
  EXPECT_EQ(h.prompter.last_initial, "Profit_Loss_2026-01-01_2026-03-14.pdf");
  h.prompter.file(QString::fromStdString((h.dir.path() / "pl").string()));
  h.click("Export PDF");
  EXPECT_TRUE(fs::exists(h.dir.path() / "pl.pdf"));
  EXPECT_EQ(box_titles(h.prompter), (std::vector<QString>{"Exported"}));
  EXPECT_TRUE(h.prompter.unexpected.empty());
}

TEST(ProfitLossScreen, UnwritablePdfIsReportedAndNothingHalfWritten) {
  GuiHarness h;
  h.app().show_profit_loss();
  h.settle();  // the figures have arrived
  // The report folder cannot be made: a file stands where it should be.
  test::write_file(h.paths.documents_dir, "not a folder");
  // Printing has to write the PDF into the report folder first, so the blocked folder shows up
  // here as one error box that names the file.
  h.click("Direct Print");
  ASSERT_EQ(h.prompter.boxes().size(), 1u);
  EXPECT_EQ(h.prompter.boxes()[0].kind, "error");
  EXPECT_TRUE(h.prompter.boxes()[0].text.contains("Profit_Loss_2026-03-01_2026-03-14.pdf"))
      << h.prompter.boxes()[0].text.toStdString();
  EXPECT_EQ(h.app().screen_title(), "Profit & Loss Statement");
}

TEST(CashbookScreen, EntriesBeyondTheFirstScreenfulCanBeScrolledTo) {
  GuiHarness h;
  auto inv = test::make_invoice(
      h.db(),
      {.invoice_no = "INV-20260310-00001", .date = "2026-03-10", .with_payment_row = false, .with_reports = false});
  // Eighty rows are meant to exceed the height of the table, so that a scroll bar is needed.
  for (int i = 0; i < 80; ++i) test::add_payment(h.db(), inv, "2026-03-10", 10, "Cash", "part");
  h.app().show_cashbook();
  auto* t = live<app::RecordTable>(h, "cashbookTable");
  ASSERT_TRUE(t);
  // The scroll range is worked out during layout, so pending events are handled before the bar is
  // read.
  QCoreApplication::processEvents();
  EXPECT_TRUE(t->verticalScrollBar()->isVisible());
  EXPECT_GT(t->verticalScrollBar()->maximum(), 0);
}

TEST(CashbookScreen, BookBalancesOpeningBalanceAndPrint) {
  GuiHarness h;
  auto inv = test::make_invoice(
      h.db(),
      {.invoice_no = "INV-20260310-00001", .date = "2026-03-10", .with_payment_row = false, .with_reports = false});
  test::add_expense_row(h.db(), "2026-03-10", 300, "Cash", "Rent", "March rent");
  test::add_payment(h.db(), inv, "2026-03-10", 1000, "Cash", "INV-20260310-00001");
  test::add_payment(h.db(), inv, "2026-03-11", 200, "cash", "lower case");
  // Dated after today, so it falls outside the default period, which ends on 2026-03-14.
  test::add_payment(h.db(), inv, "2026-03-20", 999, "Cash", "after today");
  h.app().show_cashbook();
  auto* t = live<app::RecordTable>(h, "cashbookTable");
  ASSERT_TRUE(t);
  // Three of the four seeded entries fall in the period. On 2026-03-10 the receipt stands above
  // the expense, although the expense was stored first.
  ASSERT_EQ(t->row_count(), 3);
  EXPECT_EQ(t->cell(0, "type"), "Receipt");
  EXPECT_EQ(t->cell(0, "in"), "1,000");
  EXPECT_EQ(t->cell(1, "out"), "300");
  EXPECT_EQ(t->cell(2, "account"), "cash");
  // 1000 received less 300 spent gives 700. The 200 booked under "cash" is not added, since
  // account names are matched by case here, and neither is the later 999.
  EXPECT_TRUE(filled_text(h, "balanceLine", BALANCES_WAITING).startsWith("Cash: Rs. 700   Card: Rs. 0"));

  // Double-click: a receipt whose reference is an invoice number opens that invoice; an expense
  // row opens nothing.
  t->select_row(1);
  // Emitting the table's signal with the row's id and number takes the place of a real
  // double-click.
  emit t->row_activated(t->id_at(1), 1);
  EXPECT_TRUE(h.desktop.opened_files.empty());
  t->select_row(0);
  emit t->row_activated(t->id_at(0), 0);
  ASSERT_EQ(h.desktop.opened_files.size(), 1u);
  EXPECT_EQ(fs::path(h.desktop.opened_files[0]).filename(), "INV-20260310-00001.pdf");

  // Refused date: table and state stay; the period printed is still the loaded one.
  type_into(h, "periodTo", " 2026-03-14");
  // The leading space alone makes the date invalid: the field is not trimmed before it is checked.
  h.click("Refresh");
  EXPECT_EQ(box_titles(h.prompter), (std::vector<QString>{"Invalid Date"}));
  EXPECT_EQ(live<app::RecordTable>(h, "cashbookTable")->row_count(), 3);
  h.press_ctrl_p();
  auto printed = h.paths.documents_dir / "Cash_&_Bank_Book_2026-03-01_2026-03-14.pdf";
  ASSERT_TRUE(fs::exists(printed));
  auto text = pdf_text(printed);
  for (const char* cell : {"Cash & Bank Book", "Money Out", "March rent", "INV-20260310-00001", "lower case"})
    EXPECT_NE(text.find(cell), std::string::npos) << cell;

  // A new account stands last in the balance line after the screen is rebuilt.
  h.prompter.text(QString("Meezan Bank"));
  // The replies are queued in the order of the questions: the account name, then its opening
  // balance.
  h.prompter.number(2500);
  h.click("Set Opening Balance");
  EXPECT_TRUE(filled_text(h, "balanceLine", BALANCES_WAITING).endsWith("Credit: Rs. 0   Meezan Bank: Rs. 2,500"));
  h.prompter.text(QString("Cash"));
  h.prompter.number(std::nullopt);  // cancelled: nothing stored
  h.click("Set Opening Balance");
  // The balance stays at 0 because the cancelled amount ended the action before any write.
  EXPECT_EQ(h.db().one("SELECT opening_balance FROM financial_accounts WHERE name = 'Cash'")->real(0), 0);
  EXPECT_TRUE(h.prompter.unexpected.empty());
}

TEST(DailyClosingScreen, GeneratesRefusesAndPrintsTheLastGeneratedDay) {
  GuiHarness h;
  auto inv = test::make_invoice(h.db(), {.date = "2026-03-13", .with_payment_row = false, .with_reports = false});
  test::add_payment(h.db(), inv, "2026-03-13", 1000, "Cash");
  test::add_expense_row(h.db(), "2026-03-13", 300, "Cash");
  h.app().show_daily_closing();
  auto* t = live<app::RecordTable>(h, "closingTable");
  ASSERT_TRUE(t);
  ASSERT_EQ(t->row_count(), 6);
  // The screen opens on 2026-03-14, which has no entries of its own. The 700 is carried over from
  // the day before, 1000 - 300, and so opening and closing agree.
  EXPECT_EQ(t->cell(0, "opening"), "700");
  EXPECT_EQ(t->cell(0, "closing"), "700");

  type_into(h, "closingDate", "2026-03-13");
  h.click("Generate");
  // Fetched again because Generate may have replaced the table that the earlier pointer refers to.
  t = live<app::RecordTable>(h, "closingTable");
  EXPECT_EQ(t->cell(0, "received"), "1,000");
  EXPECT_EQ(t->cell(0, "expenses"), "300");
  // The month lacks its leading zero, which is enough for a refusal. The sheet printed afterwards
  // is therefore still that of 2026-03-13.
  type_into(h, "closingDate", "2026-3-12");
  h.click("Generate");
  EXPECT_EQ(box_titles(h.prompter), (std::vector<QString>{"Invalid Date"}));
  h.press_ctrl_p();
  auto sheet = h.paths.documents_dir / "Daily_Closing_2026-03-13.pdf";
  ASSERT_TRUE(fs::exists(sheet));
  EXPECT_NE(pdf_text(sheet).find("Daily Closing Report \xE2\x80\x94 2026-03-13"), std::string::npos);
}

TEST(CashbookScreen, LongBalanceLineDoesNotWidenTheWindow) {
  GuiHarness h;
  h.app().show_cashbook();
  h.settle();
  // The width with the accounts of a new database is the yardstick for the one measured after four
  // long names are added.
  int seeded = h.app().minimumSizeHint().width();
  for (const char* name :
       {"Meezan Bank Current Account", "HBL Savings Account", "Allied <b>Bank</b> Payroll", "UBL Omni Wallet"})
    h.db().execute("INSERT INTO financial_accounts (name, opening_balance) VALUES (?, 12345678)", {name});
  h.app().show_cashbook();
  h.settle();
  EXPECT_EQ(h.app().minimumSizeHint().width(), seeded);
  // Called for its waiting, not its result: the label must have left its placeholder before its
  // text is read below.
  filled_text(h, "balanceLine", BALANCES_WAITING);
  auto* line = live<QLabel>(h, "balanceLine");
  ASSERT_TRUE(line);
  EXPECT_TRUE(line->text().endsWith("UBL Omni Wallet: Rs. 12,345,678"));
  // Too narrow for the whole line: it is cut, and shown whole as a tooltip.
  line->setFixedWidth(300);
  // Grabbing paints the label at once at its 300-pixel width, so the tooltip is read after a paint
  // in which the line did not fit.
  line->grab();
  // Shown as typed: the markup in an account's name is not rendered.
  EXPECT_EQ(QTextDocumentFragment::fromHtml(line->toolTip()).toPlainText(), line->text());
  EXPECT_TRUE(line->text().contains("Allied <b>Bank</b> Payroll"));
}
