#pragma once
#include <QDialog>
#include <functional>

class QLabel;

namespace kelvane::app {

// The print window: the document's name, the default printer, and the buttons that preview
// it, print it now, open the printers folder (where the platform has one) or close.
class PrintWindow final : public QDialog {
  Q_OBJECT
 public:
  struct Actions {
    std::function<void()> preview;
    std::function<void()> print_now;
    std::function<void()> printer_settings;  // empty: the platform has no printers folder
  };
  PrintWindow(QWidget* parent, const QString& path, const QString& title, const QString& printer, Actions actions);

  QLabel* heading() const { return heading_; }
  QLabel* printer_line() const { return printer_; }
  QLabel* file_line() const { return file_; }

 private:
  QLabel* heading_ = nullptr;
  QLabel* printer_ = nullptr;
  QLabel* file_ = nullptr;
};

}  // namespace kelvane::app
