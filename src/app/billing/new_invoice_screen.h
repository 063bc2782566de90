#pragma once
#include <QWidget>
#include <vector>

#include "register/test_catalogue.h"

class QComboBox;
class QCompleter;
class QHBoxLayout;
class QStringListModel;
class QLabel;
class QLineEdit;

namespace kelvane::app {

class App;
class PatientPicker;
class RecordTable;

// The New Invoice form. The working list of tests lives here while the screen is shown.
class NewInvoiceForm final : public QWidget {
  Q_OBJECT
 public:
  explicit NewInvoiceForm(App* app);

  PatientPicker* patient_box() const { return patient_; }
  QComboBox* method_box() const { return method_; }
  QLineEdit* discount_edit() const { return discount_; }
  QComboBox* test_field() const { return test_; }
  QLineEdit* paid_edit() const { return paid_; }
  RecordTable* items() const { return table_; }
  QLabel* total_label() const { return total_; }
  QCompleter* completer() const { return completer_; }
  // The choices the test field offers now.
  QStringList choices() const;

  void filter_choices();
  void add_test();
  void remove_selected();
  void save();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // The constructor's rows, top to bottom around the items table and the total.
  QHBoxLayout* patient_row(App& app);
  QHBoxLayout* add_test_bar();
  QHBoxLayout* payment_row();
  void return_in_field();
  void refresh();
  void set_choices(const QStringList& labels);
  QStringList labels() const;

  App* app_;
  std::vector<reg::Service> tests_;
  std::vector<reg::Service> working_;
  PatientPicker* patient_ = nullptr;
  QComboBox* method_ = nullptr;
  QLineEdit* discount_ = nullptr;
  QComboBox* test_ = nullptr;
  QCompleter* completer_ = nullptr;
  QStringListModel* choices_model_ = nullptr;
  QLineEdit* paid_ = nullptr;
  RecordTable* table_ = nullptr;
  QLabel* total_ = nullptr;
};

}  // namespace kelvane::app
