/*
 * Builds the expense form and passes its texts, unchecked, to the callback given at construction.
 * The button and the Enter key both end in save(), which closes the dialog once the callback has
 * returned true; until then the fields stay as typed.
 */
#include "app/accounting/add_expense_dialog.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include "app/widgets/theme.h"

namespace kelvane::app {

namespace {

QLabel* hint(const QString& text) {
  auto* l = new QLabel(text);
  l->setStyleSheet("QLabel { color: #52616b; }");
  return l;
}

}  // namespace

AddExpenseDialog::AddExpenseDialog(QWidget* parent, const QString& today, SaveFn save_fn)
    : QDialog(parent), save_fn_(std::move(save_fn)) {
  setObjectName("AddExpenseDialog");
  setWindowTitle("Add Expense");
  setFixedSize(520, 390);
  setModal(true);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(28, 0, 28, 0);
  layout->setSpacing(0);
  auto caption = [&](const QString& text, QWidget* field) {
    layout->addSpacing(10);
    layout->addWidget(new QLabel(text));
    layout->addSpacing(2);
    layout->addWidget(field);
  };
  date_ = new QLineEdit(today);
  date_->setObjectName("expenseDate");
  caption("Date (YYYY-MM-DD)", date_);
  category_ = new QComboBox;
  category_->setObjectName("expenseCategory");
  // A category outside the list can be typed and is read through currentText; NoInsert keeps Enter
  // from adding it to the list.
  category_->setEditable(true);
  category_->setInsertPolicy(QComboBox::NoInsert);
  for (const char* c : accounting::EXPENSE_CATEGORIES) category_->addItem(c);
  category_->setCurrentText("General");
  caption("Category", category_);
  description_ = new QLineEdit;
  description_->setObjectName("expenseDescription");
  caption("Description / Details", description_);
  amount_ = new QLineEdit;
  amount_->setObjectName("expenseAmount");
  caption("Amount", amount_);
  method_ = new QComboBox;
  method_->setObjectName("expenseMethod");
  for (const char* m : accounting::EXPENSE_METHODS) method_->addItem(m);
  method_->setCurrentIndex(0);
  caption("Payment Method", method_);
  layout->addSpacing(5);
  layout->addWidget(hint("Select Other to enter a custom category."));
  layout->addSpacing(5);
  layout->addStretch(1);
  layout->addSpacing(18);
  auto* actions = new QHBoxLayout;
  actions->addWidget(hint("Enter = Save   Esc = Close"));
  actions->addStretch(1);
  auto* save_button = new ModernButton("Save Expense", this, [this] { save(); });
  save_button->setObjectName("saveExpense");
  // With auto-default off, Enter does not make this the button that QDialog presses; the key is
  // left to keyPressEvent.
  save_button->setAutoDefault(false);
  actions->addWidget(save_button);
  layout->addLayout(actions);
  layout->addSpacing(18);
  // Date, category and method already hold values, so typing starts at the first empty field.
  description_->setFocus();
}

void AddExpenseDialog::save() {
  if (saved_) return;  // one save per dialog, however Enter and the button interleave
  accounting::ExpenseEntry e{date_->text().toStdString(), category_->currentText().toStdString(),
                             description_->text().toStdString(), amount_->text().toStdString(),
                             method_->currentText().toStdString()};
  if (save_fn_(e, this)) {
    // Set only after a success, so an entry the callback refused can be corrected and saved again.
    saved_ = true;
    accept();
  }
}

// Return and the keypad's Enter stop here, so QDialog's own handling of them, which looks for a
// default button to press, does not run.
void AddExpenseDialog::keyPressEvent(QKeyEvent* e) {
  if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
    save();
    return;
  }
  QDialog::keyPressEvent(e);  // Escape rejects
}

}  // namespace kelvane::app
