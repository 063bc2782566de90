/*
 * Builds the profit and loss figures of a period and lays them out for a PDF table. profit_loss
 * runs three sums over the same inclusive dates: invoices, expenses by category and invoice
 * adjustments. The title, file name and table are then made from the filled ProfitLoss alone,
 * without the database.
 */
#include "accounting/profit_loss.h"

#include "core/formats.h"

namespace kelvane::accounting {

ProfitLoss profit_loss(Database& db, const Period& p) {
  ProfitLoss pl;
  pl.period = p;
  // A sum without GROUP BY yields one row even when nothing matches, and COALESCE makes it 0, so
  // the result can be read directly.
  pl.income =
      db.one("SELECT COALESCE(SUM(total), 0) FROM invoices WHERE invoice_date BETWEEN ? AND ?", {p.start, p.end})
          ->real(0);
  double regular = 0;
  // Equal sums in category order, so that the list is the same on every load.
  for (const auto& r : db.q("SELECT COALESCE(NULLIF(category, ''), 'General') AS cat, SUM(amount) AS total "
                            "FROM expenses WHERE expense_date BETWEEN ? AND ? GROUP BY cat ORDER BY total DESC, cat",
                            {p.start, p.end})) {
    pl.categories.emplace_back(r.text("cat"), r.real("total"));
    regular += r.real("total");
  }
  double bad_debt = db.one(
                          "SELECT COALESCE(SUM(amount), 0) FROM invoice_adjustments "
                          "WHERE adjustment_date BETWEEN ? AND ?",
                          {p.start, p.end})
                        ->real(0);
  if (bad_debt > 0) pl.categories.emplace_back("Bad Debt Expense", bad_debt);
  // A negative sum lowers the expenses: 500 recorded with -80 adjusted gives 420. A sum of exactly
  // 0 adds no row.
  if (bad_debt < 0) pl.categories.emplace_back("Bad Debt Reversal", bad_debt);
  pl.expenses = regular + bad_debt;
  return pl;
}

std::string pl_title(const ProfitLoss& pl) {
  return "Profit & Loss Statement \xE2\x80\x94 " + pl.period.start + " to " + pl.period.end;
}

std::string pl_file_name(const ProfitLoss& pl) {
  return "Profit_Loss_" + pl.period.start + "_" + pl.period.end + ".pdf";
}

documents::TableData pl_data(const ProfitLoss& pl) {
  documents::TableData data{{"Description", "Amount"},
                            {"Invoice Revenue", money_text(pl.income)},
                            {"Expenses / Bad Debt", money_text(pl.expenses)},
                            {pl.is_profit() ? "NET PROFIT" : "NET LOSS", money_text(pl.net())}};
  // A blank row sets the breakdown apart from the net result.
  if (!pl.categories.empty()) {
    data.push_back({"", ""});
    for (const auto& [cat, amount] : pl.categories) data.push_back({"Expense: " + cat, money_text(amount)});
  }
  return data;
}

}  // namespace kelvane::accounting
