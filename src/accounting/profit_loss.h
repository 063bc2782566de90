#pragma once
#include <string>
#include <utility>
#include <vector>

#include "accounting/periods.h"
#include "core/database.h"
#include "documents/tabular_pdf.h"

namespace kelvane::accounting {

// Billing of a period set against its expenses and net bad debt. Sums are unrounded.
struct ProfitLoss {
  Period period;
  double income = 0;    // invoice totals by invoice date
  double expenses = 0;  // recorded expenses plus net bad debt
  // Expenses by category, largest first, then the bad-debt row when there is one.
  std::vector<std::pair<std::string, double>> categories;

  double net() const { return income - expenses; }
  bool is_profit() const { return income >= expenses; }
};

ProfitLoss profit_loss(Database& db, const Period& period);

std::string pl_title(const ProfitLoss& pl);
std::string pl_file_name(const ProfitLoss& pl);
documents::TableData pl_data(const ProfitLoss& pl);

}  // namespace kelvane::accounting
