/*
 * Puts the program's questions and notices on screen with Qt's standard modal dialogs. Each call
 * blocks until the user answers. Where an answer can be withheld, an empty optional means the user
 * cancelled, which keeps that apart from a real answer such as an empty text or "No".
 */
#include "app/qt_prompter.h"

#include <QFileDialog>
#include <QInputDialog>
#include <QMessageBox>
#include <cmath>

#include "core/formats.h"

namespace kelvane::app {

// Returns either a value with an empty notice or no value with a notice to show. Both bounds are
// inclusive and an absent bound is not checked: with a minimum of 1, typing 1 passes and 0.5 is
// refused.
NumberCheck check_number(const QString& typed, std::optional<double> min, std::optional<double> max) {
  auto v = parse_number(typed.toStdString());
  if (!v) return {std::nullopt, "Please enter a number."};
  if (min && *v < *min)
    return {std::nullopt, QString("Please enter a number of at least %1.").arg(QString::fromStdString(plain_number_text(*min)))};
  if (max && *v > *max)
    return {std::nullopt, QString("Please enter a number of at most %1.").arg(QString::fromStdString(plain_number_text(*max)))};
  return {v, {}};
}

void QtPrompter::info(const QString& title, const QString& text, QWidget* parent) {
  QMessageBox::information(owner(parent), title, text);
}
void QtPrompter::warning(const QString& title, const QString& text, QWidget* parent) {
  QMessageBox::warning(owner(parent), title, text);
}
void QtPrompter::error(const QString& title, const QString& text, QWidget* parent) {
  QMessageBox::critical(owner(parent), title, text);
}
// Whatever is not an explicit Yes counts as no, closing the box included.
bool QtPrompter::ask_yes_no(const QString& title, const QString& text, QWidget* parent) {
  return QMessageBox::question(owner(parent), title, text, QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
}
// Yes and No give true and false; Cancel or closing the box gives an empty optional. Test for a
// value before reading it, as "No" is a value too.
std::optional<bool> QtPrompter::ask_yes_no_cancel(const QString& title, const QString& text, QWidget* parent) {
  auto b = QMessageBox::question(owner(parent), title, text, QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
  if (b == QMessageBox::Yes) return true;
  if (b == QMessageBox::No) return false;
  return std::nullopt;
}

std::optional<QString> QtPrompter::ask_text(const QString& title, const QString& prompt, const QString& initial,
                                            QWidget* parent) {
  bool ok = false;
  QString s = QInputDialog::getText(owner(parent), title, prompt, QLineEdit::Normal, initial, &ok);
  // The flag decides, not the text: OK on an empty field returns an empty string.
  if (!ok) return std::nullopt;
  return s;
}

std::optional<double> QtPrompter::ask_number(const QString& title, const QString& prompt, std::optional<double> min,
                                             std::optional<double> max, std::optional<double> initial,
                                             QWidget* parent) {
  // A text prompt checked by hand: QInputDialog::getDouble would accept neither free typing nor
  // a clear notice, and its spin box silently clamps.
  QString text = initial ? QString::fromStdString(plain_number_text(*initial)) : QString();
  // A whole number is offered without its decimals, so "5.0" becomes "5" while "2.5" stays.
  if (text.endsWith(".0")) text.chop(2);
  // Asks until the number passes or the user cancels. The refused text is kept in text and offered
  // again, so it can be corrected instead of retyped.
  for (;;) {
    bool ok = false;
    text = QInputDialog::getText(owner(parent), title, prompt, QLineEdit::Normal, text, &ok);
    if (!ok) return std::nullopt;
    auto check = check_number(text, min, max);
    if (check.value) return check.value;
    QMessageBox::warning(owner(parent), title, check.notice);
  }
}

std::optional<QString> QtPrompter::ask_choice(const QString& title, const QString& prompt, const QStringList& options,
                                              int current, QWidget* parent) {
  bool ok = false;
  // The false makes the list not editable, so the answer is one of the options. current is the
  // index selected at the start.
  QString s = QInputDialog::getItem(owner(parent), title, prompt, options, current, false, &ok);
  if (!ok) return std::nullopt;
  return s;
}

std::optional<QString> QtPrompter::open_file_name(const QString& title, const QString& filter, const QString& dir,
                                                  QWidget* parent) {
  QString s = QFileDialog::getOpenFileName(owner(parent), title, dir, filter);
  // Qt's file dialogs report a cancel as an empty string, which becomes an empty optional here and
  // in the two methods below.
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
