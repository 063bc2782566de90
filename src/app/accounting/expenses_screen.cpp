/*
 * Shows recorded expenses in a table that reads its rows from the database in pieces, and lets the
 * user add an expense or print them all. A new expense is saved through a callback given to the
 * dialog, and once the dialog is accepted the whole screen is rebuilt, which brings the new row
 * into view. The printed report does not depend on the rows the table holds: it does its own read
 * on the reading thread.
 */
#include <QHBoxLayout>
#include <QVBoxLayout>

#include "accounting/expenses.h"
#include "app/accounting/accounting_common.h"
#include "app/accounting/accounting_screens.h"
#include "app/accounting/add_expense_dialog.h"
#include "app/widgets/prompter.h"
#include "core/error.h"
#include "core/formats.h"

namespace kelvane::app {

namespace {

// The callback's result tells the dialog whether the expense was saved. An Error is shown over the
// dialog and answered with false; other exceptions are not caught here.
void add_expense(App& app) {
  auto* dialog =
      new AddExpenseDialog(&app, qs(app.clock().today_text()), [&app](const accounting::ExpenseEntry& e, QDialog* d) {
        try {
          accounting::add_expense(app.db(), e);
        } catch (const Error& err) {
          auto title = qs(err.title()), text = QString::fromStdString(err.what());
          // The title decides the kind of message, so rewording "Required" where the error is
          // raised would turn this warning into an error box.
          if (err.title() == "Required")
            app.prompter().warning(title, text, d);
          else
            app.prompter().error(title, text, d);
          return false;
        }
        return true;
      });
  // open() returns at once and no pointer is kept here, so the dialog has to delete itself when it
  // closes.
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  QObject::connect(dialog, &QDialog::accepted, &app,
                   [&app] { app.run_action([&app] { app.accounting_screens().show_expenses(); }); });
  dialog->open();
}

void print_expenses(App& app) {
  // Every expense ever recorded: read and written on the reading thread.
  auto path = app.paths().root / accounting::expense_report_file_name(app.clock());
  write_data_pdf_later(
      app, path, accounting::expense_report_title(app.clock()),
      [](Database& reader) { return accounting::expense_data(accounting::expense_report(reader)); },
      [&app](const std::filesystem::path& p) { app.preview_print_pdf(qs(p.string())); });
}

std::vector<RecordRow> expense_rows(const std::vector<accounting::Expense>& expenses) {
  std::vector<RecordRow> rows;
  rows.reserve(expenses.size());
  for (const auto& e : expenses)
    rows.push_back(
        {e.id, {qs(e.date), qs(e.category), qs(e.description), qs(money_text(e.amount)), qs(e.method)}, {}, {}});
  return rows;
}

}  // namespace

void AccountingScreens::show_expenses() {
  clear("Expenses");
  auto* row = add_button_row(app_, 0);
  add_button(app_, row, "+ Add Expense", [this] { add_expense(app_); });
  add_button(
      app_, row, "Print Expense Report", [this] { print_expenses(app_); }, 6);
  row->addStretch(1);
  content_layout()->addSpacing(8);
  auto* table = tree({{"date", "Date"},
                      {"category", "Category"},
                      {"description", "Description"},
                      {"amount", "Amount"},
                      {"method", "Method"}},
                     {{"description", 300}});
  table->setObjectName("expensesTable");
  table->set_empty_text("No expenses yet.");
  // Read by key around the rows shown; the count lets Ctrl+End read the last rows, not every row
  // above them.
  KeyedRows source;
  // Table and queries name their directions differently: rows below the held one come from
  // expenses_before, rows above it from expenses_above. With no row held, the key passed is 0.
  source.count = [this] { return accounting::count_expenses(db()); };
  source.after = [this](const RecordRow* held, int limit) {
    return expense_rows(accounting::expenses_before(db(), held ? held->id : 0, limit));
  };
  source.before = [this](const RecordRow* held, int limit) {
    return expense_rows(accounting::expenses_above(db(), held ? held->id : 0, limit));
  };
  source.from_position = [this](std::int64_t first, int limit) {
    return expense_rows(accounting::expense_page(db(), first, limit));
  };
  table->records()->set_source(std::move(source));
  current_print_action = [this] { print_expenses(app_); };
}

}  // namespace kelvane::app
