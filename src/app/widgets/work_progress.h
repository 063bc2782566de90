#pragma once
#include <QElapsedTimer>
#include <QPointer>
#include <QString>

#include "backup/backup_file.h"

class QProgressDialog;
class QWidget;

namespace kelvane::app {

// A progress window over the main window while a backup or restore works. The main window
// stays blocked (it takes no input), but it keeps painting and the user sees the stage and how
// far it has got. It appears only when the work lasts longer than a moment.
class WorkProgress {
 public:
  // `visible` false: nothing is shown (a check before the window is up). `at_once`: the window
  // shows from the start, so that the main window takes no input from the first moment (a
  // restore, which replaces what the screens would change).
  WorkProgress(QWidget* owner, const QString& title, bool visible, bool at_once = false);
  ~WorkProgress();
  WorkProgress(const WorkProgress&) = delete;
  WorkProgress& operator=(const WorkProgress&) = delete;

  backup::Progress callback();
  void close();

  // How long work may last, in milliseconds, before its window shows. Tests that need the
  // window and cannot count on work being slow enough shorten it.
  static inline int moment_ms = 400;

 private:
  void update(const std::string& stage, double fraction);
  QPointer<QProgressDialog> dialog_;
  QElapsedTimer since_;
  qint64 last_ = -1000;
};

}  // namespace kelvane::app
