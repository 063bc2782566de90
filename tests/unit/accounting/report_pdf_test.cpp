/*
 * Writes the cash book to a PDF and reads the text back to see that nothing was lost on the way.
 * Rows go from the database through cash_entries() and cashbook_data() into simple_pdf(), and
 * pdf_page_texts() returns one string per page. The table handed to the writer also serves as the
 * list of texts expected in the file.
 */
#include <gtest/gtest.h>

#include "accounting/cash_book.h"
#include "documents/pdf_reader.h"
#include "support/fixtures.h"
#include "support/ledger_fixtures.h"
#include "support/test_env.h"

using namespace kelvane;
using namespace kelvane::accounting;
using kelvane::test::TestEnv;
namespace fs = std::filesystem;

// A cash book long enough for two pages, written as the screens write it and read back.
TEST(ReportPdf, CashBookReadBackWithTheHeadingOnEveryPage) {
  TestEnv env;
  auto& db = *env.db;
  db.set_setting("center_name", "Kelvane Imaging Centre");
  // No payment row comes with the invoice, so the cash book holds just the 40 payments and 40
  // expenses added below.
  auto inv = test::make_invoice(db, {.date = "2026-03-01", .with_payment_row = false, .with_reports = false});
  for (int i = 0; i < 40; ++i) {
    test::add_payment(db, inv, "2026-03-02", 1000 + i, "Cash", "REF-" + std::to_string(i));
    test::add_expense_row(db, "2026-03-03", 10 + i, "Card", "Rent", "Outgoing " + std::to_string(i));
  }
  auto data = cashbook_data(cash_entries(db, {"2026-03-01", "2026-03-14"}));
  auto path = env.paths.documents_dir / "Cash_&_Bank_Book_2026-03-01_2026-03-14.pdf";
  documents::simple_pdf(db, path, "Cash & Bank Book", data);

  auto pages = documents::pdf_page_texts(path);
  ASSERT_GE(pages.size(), 2u);
  EXPECT_NE(pages[0].find("Kelvane Imaging Centre"), std::string::npos);
  EXPECT_NE(pages[0].find("Cash & Bank Book"), std::string::npos);
  // The column headings must be repeated on each page, while the centre name and title are looked
  // for on the first.
  for (const auto& page : pages)
    for (const char* heading : {"Date", "Account", "Type", "Reference", "Money In", "Money Out"})
      EXPECT_NE(page.find(heading), std::string::npos) << heading;
  // A row may land on any page, so the cells are searched for in the joined text.
  std::string all;
  for (const auto& p : pages) all += p + "\n";
  for (const auto& row : data)
    for (const auto& cell : row)
      if (!cell.empty()) {
        // Empty cells are left out since a search for an empty string succeeds in any text and
        // would prove nothing.
        EXPECT_NE(all.find(cell), std::string::npos) << cell;
      }
}

TEST(ReportPdf, ReportWithoutRowsHoldsTheHeaderRow) {
  TestEnv env;
  auto path = env.paths.documents_dir / "empty.pdf";
  // cashbook_data() gives its heading row even for no entries, which is enough for a one-page
  // file.
  documents::simple_pdf(*env.db, path, "Cash & Bank Book", cashbook_data({}));
  auto pages = documents::pdf_page_texts(path);
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_NE(pages[0].find("Money Out"), std::string::npos);
}
