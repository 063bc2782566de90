#pragma once
#include <QDialog>
#include <functional>

#include "accounting/expenses.h"

class QComboBox;
class QLineEdit;

namespace kelvane::app {

// The modal Add Expense form. `save` stores the expense and returns false to keep the dialog
// open with everything typed (it shows its own box).
class AddExpenseDialog final : public QDialog {
  Q_OBJECT
 public:
  using SaveFn = std::function<bool(const accounting::ExpenseEntry&, QDialog*)>;
  AddExpenseDialog(QWidget* parent, const QString& today, SaveFn save_fn);

  QLineEdit* date() const { return date_; }
  QComboBox* category() const { return category_; }
  QLineEdit* description() const { return description_; }
  QLineEdit* amount() const { return amount_; }
  QComboBox* method() const { return method_; }
  void save();

 protected:
  void keyPressEvent(QKeyEvent* e) override;

 private:
  SaveFn save_fn_;
  QLineEdit* date_ = nullptr;
  QComboBox* category_ = nullptr;
  QLineEdit* description_ = nullptr;
  QLineEdit* amount_ = nullptr;
  QComboBox* method_ = nullptr;
  bool saved_ = false;
};

}  // namespace kelvane::app
