#pragma once
#include <QDialog>
#include <functional>

#include "register/patients.h"

class QLineEdit;
class QComboBox;

namespace kelvane::app {

// The modal Add Patient form. `save` stores the patient and throws kelvane::Error to refuse;
// the dialog then stays open with everything typed.
class AddPatientDialog final : public QDialog {
  Q_OBJECT
 public:
  using SaveFn = std::function<bool(const reg::NewPatient&, QDialog*)>;
  AddPatientDialog(QWidget* parent, SaveFn save_fn);

  QLineEdit* name_edit() const { return name_; }
  QLineEdit* field(const QString& label) const;
  QComboBox* gender() const { return gender_; }
  void save();

 protected:
  void keyPressEvent(QKeyEvent* e) override;

 private:
  SaveFn save_fn_;
  QLineEdit* name_ = nullptr;
  QComboBox* gender_ = nullptr;
  std::vector<std::pair<QString, QLineEdit*>> fields_;
  bool saved_ = false;
};

}  // namespace kelvane::app
