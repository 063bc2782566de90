/*
 * Drives the receivables and financial reports screens through a GuiHarness and checks what a user
 * would see, save or be told. Each test makes its invoices first, opens the screen, then reads
 * tables and labels or clicks buttons, and looks for the outcome in the prompter's boxes, the
 * desktop's opened files or the disk. A file answer is given to the prompter before the click that
 * asks for it. The expected age bands and file names rest on the harness's day being 2026-03-14.
 */
#include <QTabWidget>
#include <QTest>

#include "screen_helpers.h"
#include "support/fixtures.h"
#include "support/ledger_fixtures.h"

using namespace kelvane;
using namespace kelvane::test;
namespace fs = std::filesystem;

// The three escaped bytes are the UTF-8 ellipsis. The same string is compared with the label
// before the totals arrive and handed to filled_text when they are read.
const QString TOTALS_WAITING = QString::fromUtf8("Calculating\xE2\x80\xA6");

TEST(ReceivablesScreen, BandsActionsAndPrint) {
  GuiHarness h;
  auto p = test::make_patient(h.db(), "Sara", "0300-1111111");
  // The dates sit on the band edges as seen from 2026-03-14: 2025-12-13 is 91 days back, so 90+
  // Days, and 2026-02-12 is exactly 30 days back, still in the first band.
  test::make_invoice(h.db(), {.patient_id = p, .date = "2025-12-13", .items = {{"MRI", 15000}}, .with_reports = false});
  test::make_invoice(
      h.db(), {.patient_id = p, .date = "2026-02-12", .paid = 500, .items = {{"X", 1500}}, .with_reports = false});
  // Paid in full, so nothing is outstanding and the table must show two rows, not three.
  test::make_invoice(
      h.db(), {.patient_id = p, .date = "2026-03-01", .paid = 1500, .items = {{"X", 1500}}, .with_reports = false});
  h.app().show_receivables();
  // The totals query reads every invoice: the line waits, muted, until the first rows are painted.
  auto* waiting = h.app().content_area()->findChild<QLabel*>("bandTotals");
  ASSERT_TRUE(waiting);
  EXPECT_EQ(waiting->text(), TOTALS_WAITING);
  EXPECT_EQ(h.app().screen_title(), "Accounts Receivable / Outstanding Aging");
  auto* t = h.table("receivablesTable");
  ASSERT_TRUE(t);
  ASSERT_EQ(t->row_count(), 2);
  EXPECT_EQ(t->cell(0, "band"), "90+ Days");
  // The literal is split after the dash because a hex escape takes every hex digit that follows;
  // unsplit, the 3 and 0 would become part of it.
  EXPECT_EQ(t->cell(1, "band"), QString::fromUtf8("0\xE2\x80\x93"
                                                  "30 Days"));
  EXPECT_EQ(t->cell(1, "phone"), "0300-1111111");
  // Bands add up balances, not invoice totals: 1,500 less the 500 paid gives 1,000.
  EXPECT_EQ(filled_text(h, "bandTotals", TOTALS_WAITING), QString::fromUtf8("0\xE2\x80\x93"
                                                                            "30 Days: Rs. 1,000   31\xE2\x80\x93"
                                                                            "60 Days: Rs. 0   61\xE2\x80\x93"
                                                                            "90 Days: Rs. 0   90+ Days: Rs. 15,000"));

  // No row is selected yet, so both actions must stop at the same box.
  h.click("Write Off Bad Debt");
  h.click("Receive Payment");
  EXPECT_EQ(box_titles(h.prompter), (std::vector<QString>{"Select Record", "Select Record"}));

  h.press_ctrl_p();
  auto printed = h.paths.documents_dir / "Receivables_Aging_2026-03-14_2026-03-14.pdf";
  ASSERT_TRUE(fs::exists(printed));
  auto text = pdf_text(printed);
  for (const char* cell : {"Accounts Receivable / Aging", "Age Bucket", "Sara", "15,000", "90+ Days"})
    EXPECT_NE(text.find(cell), std::string::npos) << cell;
  h.click("Print Preview");
  EXPECT_EQ(h.desktop.opened_files.back(), printed.string());
  // No file is chosen here; only the suggested name matters.
  h.prompter.file(std::nullopt);
  h.click("Export PDF");
  EXPECT_EQ(h.prompter.last_initial, "Receivables_Aging_2026-03-14_2026-03-14.pdf");
}

// More open invoices than one page: Ctrl+End reaches the last one, not the last row read so far.
TEST(ReceivablesScreen, CtrlEndSelectsTheLastOpenInvoice) {
  GuiHarness h;
  auto p = test::make_patient(h.db(), "Sara");
  const char* dates[] = {"2026-01-05", "2026-01-01", "2026-02-01"};
  std::int64_t last = 0;
  for (int i = 0; i < 450; ++i) {
    // The newest date goes to an invoice made in the middle, so the last line is not the last made.
    const char* date = i == 100 ? "2026-03-01" : dates[i % 3];
    auto id = test::make_invoice(h.db(), {.patient_id = p, .date = date, .items = {{"X", 100}}, .with_reports = false});
    if (i == 100) last = id;
  }
  h.app().show_receivables();
  auto* t = h.table("receivablesTable");
  ASSERT_TRUE(t);
  // The count comes right after the screen is up.
  ASSERT_TRUE(QTest::qWaitFor([&] { return t->row_count() == 450; }, 5000)) << t->row_count();
  t->setFocus();
  QTest::keyClick(t, Qt::Key_End, Qt::ControlModifier);
  h.settle();
  EXPECT_EQ(t->currentIndex().row(), 449);
  // Rows run from the oldest date, so the invoice made at i = 100 comes last, at index 449.
  EXPECT_EQ(t->id_at(449), last);
  EXPECT_EQ(t->cell(449, "date"), "2026-03-01");
  EXPECT_EQ(t->cell(448, "date"), "2026-02-01");
}

TEST(FinancialReportsScreen, TabsExportAndNoPrint) {
  GuiHarness h;
  auto inv = test::make_invoice(h.db(), {.items = {{"CT", 8000.4}}, .with_payment_row = false, .with_reports = false});
  test::add_payment(h.db(), inv, "2026-03-14", 100.6, "Cash");
  h.app().show_financial_reports();
  auto* tabs = live<QTabWidget>(h, "financialTabs");
  ASSERT_TRUE(tabs);
  ASSERT_EQ(tabs->count(), 3);
  EXPECT_EQ(tabs->tabText(0), "Test-wise Sales");
  EXPECT_EQ(tabs->tabText(2), "Referring Doctors");
  auto* sales = tabs->findChild<app::RecordTable*>("Test-wise Sales");
  ASSERT_TRUE(sales);
  EXPECT_EQ(sales->model()->headerData(0, Qt::Horizontal).toString(), "Test");
  EXPECT_EQ(sales->cell(0, "amount"), "8,000");

  // Recorded after the screen was built: not in the export.
  test::add_payment(h.db(), inv, "2026-03-14", 5, "Card");
  // The name is given without an extension, and the export is expected to add .xlsx.
  h.prompter.file(QString::fromStdString((h.dir.path() / "book").string()));
  h.click("Export All to Excel");
  EXPECT_EQ(h.prompter.last_initial, "Radiology_Reports_2026-03-14.xlsx");
  EXPECT_EQ(box_titles(h.prompter), (std::vector<QString>{"Exported"}));
  auto book = read_file(h.dir.path() / "book.xlsx");
  // An xlsx workbook is a ZIP archive, which begins with these two letters.
  EXPECT_EQ(book.substr(0, 2), "PK");

  // Drops the boxes recorded so far; otherwise "Exported" would still be in the list compared
  // below.
  h.prompter.forget();
  h.press_ctrl_p();
  EXPECT_EQ(box_titles(h.prompter), (std::vector<QString>{"Print Unavailable"}));
}
