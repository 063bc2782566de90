#include "app/widgets/work_progress.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QProgressDialog>

namespace kelvane::app {

namespace {

// Neither Escape nor the close button ends work that cannot be stopped half-way.
class UnstoppableProgress final : public QProgressDialog {
 public:
  using QProgressDialog::QProgressDialog;

 protected:
  void keyPressEvent(QKeyEvent* e) override {
    if (e->key() != Qt::Key_Escape) QProgressDialog::keyPressEvent(e);
  }
  void closeEvent(QCloseEvent* e) override { e->ignore(); }
};

}  // namespace

WorkProgress::WorkProgress(QWidget* owner, const QString& title, bool visible, bool at_once) {
  since_.start();
  if (!visible) return;
  auto* d = new UnstoppableProgress(title, QString(), 0, 1000, owner);
  d->setObjectName("workProgress");
  d->setWindowTitle(title);
  d->setWindowModality(Qt::WindowModal);
  d->setCancelButton(nullptr);
  d->setAutoClose(false);
  d->setAutoReset(false);
  d->setMinimumDuration(at_once ? 0 : moment_ms);
  d->setMinimumWidth(420);
  dialog_ = d;
  if (at_once) d->show();
}

WorkProgress::~WorkProgress() { close(); }

void WorkProgress::close() {
  if (dialog_) {
    // Gone at once: a window left for the event loop to delete would wait for the loop the work
    // ran in, and a box opened meanwhile runs a loop of its own. The dialog shows itself by a
    // timer; cancelling stops that timer.
    dialog_->cancel();
    dialog_->hide();
    delete dialog_.data();
    dialog_ = nullptr;
  }
}

// The returned function holds this, so it must not be called once the WorkProgress is gone.
backup::Progress WorkProgress::callback() {
  return [this](const std::string& stage, double fraction) { update(stage, fraction); };
}

void WorkProgress::update(const std::string& stage, double fraction) {
  if (!dialog_) return;
  qint64 now = since_.elapsed();
  // With updates at 100, 130 and 160 ms the one at 130 is dropped; a fraction of 1 passes
  // regardless.
  if (now - last_ < 50 && fraction < 1) return;  // painting costs more than it shows
  last_ = now;
  dialog_->setLabelText(QString::fromStdString(stage) + QString::fromUtf8("\u2026"));
  // A modal progress window lets the event loop paint here.
  dialog_->setValue(static_cast<int>(fraction * 1000));
  QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

}  // namespace kelvane::app
