#pragma once
#include <QString>
#include <QStringList>
#include <optional>

class QWidget;

namespace kelvane::app {

// Every message box, prompt, question and file or folder picker of the program goes through
// this interface, so that tests can answer them in advance and read what was shown.
// `parent` is the window the box belongs to (nullptr: the main window).
class Prompter {
 public:
  virtual ~Prompter() = default;

  virtual void info(const QString& title, const QString& text, QWidget* parent = nullptr) = 0;
  virtual void warning(const QString& title, const QString& text, QWidget* parent = nullptr) = 0;
  virtual void error(const QString& title, const QString& text, QWidget* parent = nullptr) = 0;
  virtual bool ask_yes_no(const QString& title, const QString& text, QWidget* parent = nullptr) = 0;
  // Yes, No or Cancel: true, false, or nothing.
  virtual std::optional<bool> ask_yes_no_cancel(const QString& title, const QString& text,
                                                QWidget* parent = nullptr) = 0;

  // Text prompt; nothing when cancelled. The answer is returned as typed.
  virtual std::optional<QString> ask_text(const QString& title, const QString& prompt, const QString& initial = {},
                                          QWidget* parent = nullptr) = 0;
  // Number prompt that asks again until the answer is a finite number within [min, max]
  // (either bound may be absent); nothing when cancelled.
  virtual std::optional<double> ask_number(const QString& title, const QString& prompt, std::optional<double> min,
                                           std::optional<double> max, std::optional<double> initial = std::nullopt,
                                           QWidget* parent = nullptr) = 0;
  // One of `options`; nothing when cancelled.
  virtual std::optional<QString> ask_choice(const QString& title, const QString& prompt, const QStringList& options,
                                            int current = 0, QWidget* parent = nullptr) = 0;

  // Pickers; nothing when cancelled. `filter` uses Qt's form: "PDF files (*.pdf)".
  virtual std::optional<QString> open_file_name(const QString& title, const QString& filter, const QString& dir = {},
                                                QWidget* parent = nullptr) = 0;
  virtual std::optional<QString> save_file_name(const QString& title, const QString& suggested, const QString& filter,
                                                QWidget* parent = nullptr) = 0;
  virtual std::optional<QString> folder_name(const QString& title, const QString& dir = {},
                                             QWidget* parent = nullptr) = 0;
};

// Checks a typed number the way every number prompt does: finite, within the bounds.
// Returns the number, or the notice to show before asking again.
struct NumberCheck {
  std::optional<double> value;
  QString notice;
};
NumberCheck check_number(const QString& typed, std::optional<double> min, std::optional<double> max);

}  // namespace kelvane::app
