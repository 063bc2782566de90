#pragma once
#include <QDialog>
#include <QPointer>

#include "communications/update_service.h"

class QLabel;
class QPushButton;

namespace kelvane::platform {
class Installer;
}

namespace kelvane::app {

class App;
class Prompter;

// The "update available" dialog with its download on the main window's network thread, which
// hands its progress and outcome back through queued calls and touches no control itself.
class UpdateDialog final : public QDialog {
  Q_OBJECT
 public:
  UpdateDialog(App& main_window, communications::UpdateRecord record, Prompter& prompter,
               const platform::Installer& installer);

  QPushButton* update_button() const { return update_; }
  QLabel* status() const { return status_; }
  void update_now();

  // The outcomes, run on the GUI thread.
  void launch(const QString& installer_path);
  void download_failed(const QString& message);
  void download_progress(quint64 done, quint64 total);

  void reject() override;  // Escape; refused for a mandatory update

 protected:
  void closeEvent(QCloseEvent* e) override;
  void showEvent(QShowEvent* e) override;

 private:
  communications::UpdateRecord record_;
  Prompter& prompter_;
  const platform::Installer& installer_;
  App* app_;  // the parent: it outlives the dialog
  QPointer<QWidget> main_;
  QPushButton* update_ = nullptr;
  QLabel* status_ = nullptr;
  bool ending_ = false;
};

}  // namespace kelvane::app
