#include "app/register/patient_picker.h"

#include <QApplication>
#include <QCompleter>
#include <QLineEdit>
#include <QPointer>
#include <QStringListModel>
#include <QTimer>

#include "app/app.h"
#include "app/widgets/text.h"

namespace kelvane::app {

QString PatientPicker::label(const reg::PatientMatch& p) {
  return qs(p.mr_no) + QString::fromUtf8(" \u2014 ") + qs(p.name);
}

PatientPicker::PatientPicker(App& app, std::string slot, bool choose_first, QWidget* parent)
    : QComboBox(parent), app_(app), slot_(std::move(slot)), choose_first_(choose_first) {
  setEditable(true);
  setInsertPolicy(QComboBox::NoInsert);
  // The matches come from our own search, offered in a completer's list: unlike the drop-down's
  // own list it leaves the typing to the field while it is open.
  setCompleter(nullptr);
  model_ = new QStringListModel(this);
  completer_ = new QCompleter(model_, this);
  completer_->setCompletionMode(QCompleter::UnfilteredPopupCompletion);
  completer_->setCaseSensitivity(Qt::CaseInsensitive);
  lineEdit()->setCompleter(completer_);
  lineEdit()->setPlaceholderText("Type a name or MR number");
  typing_ = new QTimer(this);
  typing_->setSingleShot(true);
  typing_->setInterval(150);  // one search per pause in the typing, not one per key
  connect(typing_, &QTimer::timeout, this, [this] { search(currentText()); });
  connect(lineEdit(), &QLineEdit::textEdited, this, [this] { typing_->start(); });
  connect(completer_, qOverload<const QModelIndex&>(&QCompleter::activated), this,
          [this](const QModelIndex& index) { take(index.row()); });
  // Picking an entry of the drop-down, or Return on the text of one.
  connect(this, &QComboBox::currentIndexChanged, this, [this](int row) { take(row); });
  search(QString());
}

std::optional<std::int64_t> PatientPicker::chosen_id() const {
  if (!chosen_ || currentText() != label(*chosen_)) return std::nullopt;
  return chosen_->id;
}

void PatientPicker::choose(const reg::PatientMatch& patient) {
  chosen_ = patient;
  blockSignals(true);
  int row = -1;
  for (size_t k = 0; k < matches_.size(); ++k)
    if (matches_[k].id == patient.id) row = static_cast<int>(k);
  setCurrentIndex(row);
  setEditText(label(patient));
  blockSignals(false);
  emit chosen(patient.id);
}

void PatientPicker::take(int row) {
  if (row < 0 || row >= static_cast<int>(matches_.size())) return;
  choose(matches_[static_cast<size_t>(row)]);
}

void PatientPicker::search(const QString& term) {
  searching_ = true;
  bool first = matches_.empty() && !chosen_;
  app_.read_later(
      slot_, [typed = term.toStdString()](Database& reader) { return reg::find_patients(reader, typed, MATCHES); },
      [self = QPointer<PatientPicker>(this), first](std::vector<reg::PatientMatch> matches) {
        if (self) self->show_matches(std::move(matches), first);
      });
}

void PatientPicker::show_matches(std::vector<reg::PatientMatch> matches, bool first) {
  searching_ = false;
  matches_ = std::move(matches);
  QStringList labels;
  for (const auto& m : matches_) labels << label(m);
  // Replacing the items would overwrite what is typed; keep the text and the cursor.
  QString text = currentText();
  int cursor = lineEdit()->cursorPosition();
  blockSignals(true);
  clear();
  addItems(labels);
  setCurrentIndex(-1);
  model_->setStringList(labels);
  setEditText(text);
  lineEdit()->setCursorPosition(cursor);
  blockSignals(false);
  if (first) {
    if (choose_first_ && !matches_.empty()) choose(matches_.front());
    emit ready();
    return;
  }
  // The matches of what is being typed open under the field, for the arrow keys and Return.
  QWidget* focus = QApplication::focusWidget();
  if (!labels.isEmpty() && (focus == this || focus == lineEdit()) && !text.trimmed().isEmpty()) completer_->complete();
}

}  // namespace kelvane::app
