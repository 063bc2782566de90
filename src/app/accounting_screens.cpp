/*
 * Gives the accounting entry points of App their bodies, each of which passes its screen's title
 * to placeholder_screen.
 */
#include "app/app.h"

namespace kelvane::app {

void App::show_patient_statement() { placeholder_screen("Patient Account Statement"); }
// Takes the same path as the menu screen; neither the table nor the row affects what is shown.
void App::patient_statement_shortcut(RecordTable*, int) { show_patient_statement(); }
void App::show_profit_loss() { placeholder_screen("Profit & Loss Statement"); }
void App::show_cashbook() { placeholder_screen("Cash & Bank Book"); }
void App::show_receivables() { placeholder_screen("Accounts Receivable / Outstanding Aging"); }
void App::show_daily_closing() { placeholder_screen("Daily Closing Report"); }
void App::show_financial_reports() { placeholder_screen("Financial & Management Reports"); }
void App::show_expenses() { placeholder_screen("Expenses"); }
void App::show_inventory() { placeholder_screen("Inventory Management"); }

}  // namespace kelvane::app
