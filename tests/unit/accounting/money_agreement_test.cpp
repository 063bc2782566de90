#include <gtest/gtest.h>

#include <regex>

#include "accounting/receivables.h"
#include "billing/invoice_list.h"
#include "core/formats.h"
#include "core/money.h"
#include "documents/invoice_document.h"
#include "support/fixtures.h"
#include "support/ledger_fixtures.h"
#include "support/pdf_check.h"
#include "support/test_env.h"

using namespace kelvane;
namespace fs = std::filesystem;

namespace {

// The "Balance" figure printed on the invoice's PDF.
std::string pdf_balance(const fs::path& pdf) {
  std::string text = test::pdf_text(pdf);
  std::smatch m;
  if (!std::regex_search(text, m, std::regex(R"(Balance\s+(-?[0-9,]+))"))) return "(none)";
  return m[1];
}

}  // namespace

// An invoice owes the same amount wherever it is shown: in the invoice list, on its PDF and among
// the receivables, also when the remainder is binary dust within a millionth of zero.
TEST(MoneyAgreement, ListPdfAndReceivablesAgreeOnWhatIsOwed) {
  struct Case {
    const char* what;
    double total, paid;
    std::vector<double> adjustments;
    double balance;  // as the list shows it
  } cases[] = {
      {"part paid", 1000, 400, {}, 600},
      {"unpaid", 2500, 0, {}, 2500},
      {"paid in decimals, dust above zero", 0.1 + 0.2, 0.3, {}, 0},
      {"paid in decimals, dust below zero", 1500.8 - 300.6, 1200.2, {}, 0},
      {"under half a millionth", 100.0000004, 100, {}, 0},
      {"a millionth owed", 100.000001, 100, {}, 0.000001},
      {"more than half a millionth", 100.0000007, 100, {}, 0.000001},
      {"written off whole", 1000, 300, {700}, 0},
      {"written off, part recovered", 1000, 300, {200, -50}, 550},
      {"written off in decimals", 1000.3, 0.1, {1000.2}, 0},
      {"overpaid", 500, 600, {}, 0},
  };
  test::TestEnv env;
  Database& db = *env.db;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    db.execute("DELETE FROM invoices");
    auto id = test::make_invoice(db, {.total = c.total, .paid = c.paid});
    for (double a : c.adjustments) test::add_adjustment(db, id, "2026-03-14", a);

    auto list = billing::list_invoices(db, "", "");
    ASSERT_EQ(list.size(), 1u);
    EXPECT_DOUBLE_EQ(list[0].balance, c.balance);

    EXPECT_EQ(pdf_balance(documents::invoice_pdf(db, env.paths, id)), money_text(list[0].balance));

    auto owed = accounting::receivables(db, "2026-03-14");
    if (list[0].balance > 0) {
      ASSERT_EQ(owed.size(), 1u);
      EXPECT_EQ(owed[0].balance, list[0].balance);
    } else {
      EXPECT_TRUE(owed.empty()) << owed.size();
    }
  }
}
