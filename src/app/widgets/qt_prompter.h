#pragma once
#include "app/widgets/prompter.h"

namespace kelvane::app {

// The real boxes, prompts and pickers, drawn by the program itself so that they look the same on
// every desktop: its own buttons and signs. The only place in the program that may use QMessageBox,
// QInputDialog or QFileDialog.
class QtPrompter final : public Prompter {
 public:
  // Boxes without a parent belong to this window.
  void set_main_window(QWidget* w) { main_ = w; }

  void info(const QString& title, const QString& text, QWidget* parent) override;
  void warning(const QString& title, const QString& text, QWidget* parent) override;
  void error(const QString& title, const QString& text, QWidget* parent) override;
  bool ask_yes_no(const QString& title, const QString& text, QWidget* parent) override;
  std::optional<bool> ask_yes_no_cancel(const QString& title, const QString& text, QWidget* parent) override;
  std::optional<QString> ask_text(const QString& title, const QString& prompt, const QString& initial,
                                  QWidget* parent) override;
  std::optional<double> ask_number(const QString& title, const QString& prompt, std::optional<double> min,
                                   std::optional<double> max, std::optional<double> initial, QWidget* parent) override;
  std::optional<QString> ask_choice(const QString& title, const QString& prompt, const QStringList& options,
                                    int current, QWidget* parent) override;
  std::optional<QString> open_file_name(const QString& title, const QString& filter, const QString& dir,
                                        QWidget* parent) override;
  std::optional<QString> save_file_name(const QString& title, const QString& suggested, const QString& filter,
                                        QWidget* parent) override;
  std::optional<QString> folder_name(const QString& title, const QString& dir, QWidget* parent) override;

 private:
  QWidget* owner(QWidget* parent) const { return parent ? parent : main_; }
  QWidget* main_ = nullptr;
};

}  // namespace kelvane::app
