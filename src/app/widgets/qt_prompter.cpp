#include "app/widgets/qt_prompter.h"

#include <QFileDialog>
#include <QInputDialog>
#include <QLabel>
#include <QMessageBox>
#include <cmath>

#include "core/formats.h"

namespace kelvane::app {

NumberCheck check_number(const QString& typed, std::optional<double> min, std::optional<double> max) {
  auto v = parse_number(typed.toStdString());
  if (!v) return {std::nullopt, "Please enter a number."};
  if (min && *v < *min)
    return {std::nullopt, QString("Please enter a number of at least %1.").arg(QString::fromStdString(plain_number_text(*min)))};
  if (max && *v > *max)
    return {std::nullopt, QString("Please enter a number of at most %1.").arg(QString::fromStdString(plain_number_text(*max)))};
  return {v, {}};
}

namespace {

// Box texts quote what the program did not write itself (typed names, a server's status line);
// Qt would take such a text for markup as soon as its first line looks like a tag.
QMessageBox::StandardButton show_box(QWidget* parent, QMessageBox::Icon icon, const QString& title,
                                     const QString& text, QMessageBox::StandardButtons buttons) {
  QMessageBox box(icon, title, text, buttons, parent);
  box.setTextFormat(Qt::PlainText);
  if (box.exec() == -1) return QMessageBox::Cancel;
  return box.standardButton(box.clickedButton());
}

// The same for the prompt of an input dialog, which has no setting of its own for it.
void plain_prompt(QInputDialog& dialog, const QString& title, const QString& prompt) {
  dialog.setWindowTitle(title);
  dialog.setLabelText(prompt);
  for (auto* label : dialog.findChildren<QLabel*>()) label->setTextFormat(Qt::PlainText);
}

std::optional<QString> ask_line(QWidget* parent, const QString& title, const QString& prompt, const QString& initial) {
  QInputDialog dialog(parent);
  plain_prompt(dialog, title, prompt);
  dialog.setTextValue(initial);
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  return dialog.textValue();
}

}  // namespace

void QtPrompter::info(const QString& title, const QString& text, QWidget* parent) {
  show_box(owner(parent), QMessageBox::Information, title, text, QMessageBox::Ok);
}
void QtPrompter::warning(const QString& title, const QString& text, QWidget* parent) {
  show_box(owner(parent), QMessageBox::Warning, title, text, QMessageBox::Ok);
}
void QtPrompter::error(const QString& title, const QString& text, QWidget* parent) {
  show_box(owner(parent), QMessageBox::Critical, title, text, QMessageBox::Ok);
}
bool QtPrompter::ask_yes_no(const QString& title, const QString& text, QWidget* parent) {
  return show_box(owner(parent), QMessageBox::Question, title, text, QMessageBox::Yes | QMessageBox::No) ==
         QMessageBox::Yes;
}
std::optional<bool> QtPrompter::ask_yes_no_cancel(const QString& title, const QString& text, QWidget* parent) {
  auto b = show_box(owner(parent), QMessageBox::Question, title, text,
                    QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
  if (b == QMessageBox::Yes) return true;
  if (b == QMessageBox::No) return false;
  return std::nullopt;
}

std::optional<QString> QtPrompter::ask_text(const QString& title, const QString& prompt, const QString& initial,
                                            QWidget* parent) {
  return ask_line(owner(parent), title, prompt, initial);
}

std::optional<double> QtPrompter::ask_number(const QString& title, const QString& prompt, std::optional<double> min,
                                             std::optional<double> max, std::optional<double> initial,
                                             QWidget* parent) {
  // A text prompt checked by hand: QInputDialog::getDouble would accept neither free typing nor
  // a clear notice, and its spin box silently clamps.
  QString text = initial ? QString::fromStdString(plain_number_text(*initial)) : QString();
  if (text.endsWith(".0")) text.chop(2);
  for (;;) {
    auto typed = ask_line(owner(parent), title, prompt, text);
    if (!typed) return std::nullopt;
    text = *typed;
    auto check = check_number(text, min, max);
    if (check.value) return check.value;
    show_box(owner(parent), QMessageBox::Warning, title, check.notice, QMessageBox::Ok);
  }
}

std::optional<QString> QtPrompter::ask_choice(const QString& title, const QString& prompt, const QStringList& options,
                                              int current, QWidget* parent) {
  QInputDialog dialog(owner(parent));
  plain_prompt(dialog, title, prompt);
  dialog.setComboBoxItems(options);
  dialog.setComboBoxEditable(false);
  dialog.setTextValue(options.value(current));
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  return dialog.textValue();
}

std::optional<QString> QtPrompter::open_file_name(const QString& title, const QString& filter, const QString& dir,
                                                  QWidget* parent) {
  QString s = QFileDialog::getOpenFileName(owner(parent), title, dir, filter);
  if (s.isEmpty()) return std::nullopt;
  return s;
}
std::optional<QString> QtPrompter::save_file_name(const QString& title, const QString& suggested, const QString& filter,
                                                  QWidget* parent) {
  QString s = QFileDialog::getSaveFileName(owner(parent), title, suggested, filter);
  if (s.isEmpty()) return std::nullopt;
  return s;
}
std::optional<QString> QtPrompter::folder_name(const QString& title, const QString& dir, QWidget* parent) {
  QString s = QFileDialog::getExistingDirectory(owner(parent), title, dir);
  if (s.isEmpty()) return std::nullopt;
  return s;
}

}  // namespace kelvane::app
