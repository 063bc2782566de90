/*
 * Declares a dialog that keeps an invoice's lines in memory while they are edited and passes them
 * to billing as a whole on saving.
 */
#pragma once
#include <QDialog>
#include <cstdint>
#include <vector>

#include "billing/invoice_edit.h"
#include "register/test_catalogue.h"

class QComboBox;
class QLabel;
class QLineEdit;

namespace kelvane::app {

class App;
class PatientPicker;
class RecordTable;

// The modal invoice editor. Nothing is written before "Save Invoice Changes"; Escape or the
// window control discards every change.
class InvoiceEditDialog final : public QDialog {
  Q_OBJECT
 public:
  // Throws Error when the invoice no longer exists.
  InvoiceEditDialog(App* app, std::int64_t invoice_id);

  // The widgets returned here belong to the dialog and must not be used after it closes.
  PatientPicker* patient_box() const { return patient_; }
  QComboBox* method_box() const { return method_; }
  QLineEdit* discount_edit() const { return discount_; }
  QComboBox* test_box() const { return test_; }
  QLineEdit* notes_edit() const { return notes_; }
  RecordTable* items() const { return table_; }
  QLabel* total_label() const { return total_; }

  void add_test();
  void change_rate();
  void remove_selected();
  void save();

 private:
  void refresh();
  std::optional<int> selected_line();

  App* app_;
  std::int64_t invoice_id_;
  std::string invoice_no_;
  // Only shown beside the total; save() does not send it.
  double paid_ = 0;
  // The working copy; the table's row ids are indices into it.
  std::vector<billing::EditLine> lines_;
  // Must keep the order of the entries in test_.
  std::vector<reg::Service> tests_;
  PatientPicker* patient_ = nullptr;
  QComboBox* method_ = nullptr;
  QLineEdit* discount_ = nullptr;
  QComboBox* test_ = nullptr;
  QLineEdit* notes_ = nullptr;
  RecordTable* table_ = nullptr;
  QLabel* total_ = nullptr;
};

}  // namespace kelvane::app
