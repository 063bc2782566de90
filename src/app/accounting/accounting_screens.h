#pragma once
#include "app/area_screens.h"

namespace kelvane::app {

// Patient statements, Profit & Loss, Cash & Bank Book, receivables, Daily Closing, Financial
// Reports, Expenses and Inventory.
class AccountingScreens final : public AreaScreens {
 public:
  using AreaScreens::AreaScreens;

  void show_patient_statement();
  void show_profit_loss();
  void show_cashbook();
  void show_receivables();
  void show_daily_closing();
  void show_financial_reports();
  void show_expenses();
  void show_inventory();
  // The Patients screen's statement shortcut: the selected row (row < 0) or the row given.
  void patient_statement_shortcut(RecordTable* table, int row);
};

}  // namespace kelvane::app
