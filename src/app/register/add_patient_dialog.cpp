/*
 * Builds a fixed-size patient form and turns what was typed into a reg::NewPatient. The
 * constructor creates one input per label and remembers the line edits under that label, which is
 * how save finds them again. Both the button and the Enter key lead to save, which hands the
 * record to the callback and closes the dialog only when that returns true.
 */
#include "app/register/add_patient_dialog.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include "app/widgets/theme.h"

namespace kelvane::app {

AddPatientDialog::AddPatientDialog(QWidget* parent, SaveFn save_fn) : QDialog(parent), save_fn_(std::move(save_fn)) {
  setObjectName("AddPatientDialog");
  setWindowTitle("Add Patient");
  setFixedSize(500, 560);
  setModal(true);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(30, 0, 30, 16);
  layout->setSpacing(0);
  auto add_label = [&](const QString& text) {
    layout->addSpacing(10);
    layout->addWidget(new QLabel(text));
    layout->addSpacing(3);
  };
  // These texts are also lookup keys: save asks field for "Age", "Phone" and so on, so renaming
  // one here means renaming it there.
  const char* labels[] = {"Name*", "Age", "Gender", "Phone", "Email", "Address", "Referring Doctor"};
  for (const char* l : labels) {
    QString label = l;
    add_label(label);
    if (label == "Gender") {
      gender_ = new QComboBox;
      gender_->setObjectName("Gender");
      gender_->addItems({"Male", "Female", "Other"});
      // Filling the box selects its first item, so the selection is cleared; an untouched gender
      // is then saved as an empty string.
      gender_->setCurrentIndex(-1);
      layout->addWidget(gender_);
      continue;
    }
    auto* edit = new QLineEdit;
    edit->setObjectName(label);
    layout->addWidget(edit);
    fields_.emplace_back(label, edit);
    if (label == "Name*") name_ = edit;
  }
  layout->addStretch(1);
  auto* actions = new QHBoxLayout;
  auto* hint = new QLabel("Enter = Save   |   Esc = Close");
  hint->setStyleSheet("QLabel { color: #52616b; }");
  actions->addWidget(hint);
  actions->addStretch(1);
  auto* save_button = new ModernButton("Save Patient", this, [this] { save(); });
  save_button->setObjectName("savePatient");
  // Without this, Enter on the focused button would click it; now it reaches keyPressEvent
  // instead.
  save_button->setAutoDefault(false);
  actions->addWidget(save_button);
  layout->addLayout(actions);
  name_->setFocus();
}

// Gender is not in this list, so asking for it gives nullptr, as does an unknown label.
QLineEdit* AddPatientDialog::field(const QString& label) const {
  for (const auto& [l, e] : fields_)
    if (l == label) return e;
  return nullptr;
}

void AddPatientDialog::save() {
  if (saved_) return;  // one save per dialog, however Enter and the button interleave
  reg::NewPatient p;
  p.name = name_->text().toStdString();
  p.age = field("Age")->text().toStdString();
  p.gender = gender_->currentIndex() >= 0 ? gender_->currentText().toStdString() : std::string();
  p.phone = field("Phone")->text().toStdString();
  p.email = field("Email")->text().toStdString();
  p.address = field("Address")->text().toStdString();
  p.referring_doctor = field("Referring Doctor")->text().toStdString();
  // A false result leaves saved_ unset, so the user can correct the form and save again.
  if (save_fn_(p, this)) {
    saved_ = true;
    accept();
  }
}

void AddPatientDialog::keyPressEvent(QKeyEvent* e) {
  if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
    save();
    return;
  }
  QDialog::keyPressEvent(e);  // Escape rejects
}

}  // namespace kelvane::app
