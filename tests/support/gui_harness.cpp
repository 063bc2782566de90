#include "support/gui_harness.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>

namespace kelvane::test {

GuiHarness::GuiHarness(platform::Spooler* real_spooler) : GuiHarness(real_spooler, {}) {}

GuiHarness::GuiHarness(const std::function<void(app::AppContext&)>& adjust) : GuiHarness(nullptr, adjust) {}

GuiHarness::GuiHarness(platform::Spooler* real_spooler, const std::function<void(app::AppContext&)>& adjust)
    : paths(DataPaths::under(dir.path() / "Corvana", source_dir())), secrets(dir.path() / "keys" / "settings.key") {
  paths.documents_dir = dir.path() / "Documents";
  app::AppContext ctx{paths, clock, secrets, prompter, desktop, real_spooler ? *real_spooler : spooler};
  ctx.background_tasks = false;
  if (adjust) adjust(ctx);
  app_ = std::make_unique<app::App>(ctx);
  app_->show();
  settle();
}

GuiHarness::~GuiHarness() {
  app_.reset();
  settle();
  // Every test ends with its script played out: no prompt went unanswered, no answer unasked.
  for (const auto& fault : prompter.script_faults()) ADD_FAILURE() << fault.toStdString();
}

QAbstractButton* GuiHarness::button(const QString& label, QWidget* within) {
  QWidget* root = within ? within : app_->content_area();
  // Button texts double "&" so that it shows; match on what the user reads.
  auto shown = [](QAbstractButton* b) { return b->text().replace("&&", "&"); };
  for (auto* b : root->findChildren<QAbstractButton*>())
    if (shown(b).contains(label) && b->isVisible()) return b;
  for (auto* b : root->findChildren<QAbstractButton*>())
    if (shown(b).contains(label)) return b;
  return nullptr;
}

void GuiHarness::click(const QString& label, QWidget* within) {
  auto* b = button(label, within);
  if (!b) {
    ADD_FAILURE() << "no button " << label.toStdString();
    return;
  }
  QTest::mouseClick(b, Qt::LeftButton);
  settle();
}

app::RecordTable* GuiHarness::table(const QString& object_name) {
  for (auto* t : app_->content_area()->findChildren<app::RecordTable*>())
    if ((object_name.isEmpty() || t->objectName() == object_name) && !t->property("deleted").toBool()) return t;
  return nullptr;
}

QWidget* GuiHarness::dialog() { return QApplication::activeModalWidget(); }

void GuiHarness::settle() {
  // What the screens read on the reading thread arrives as queued calls too.
  if (app_) (void)QTest::qWaitFor([this] { return app_->reads().idle(); }, 20000);
  for (int i = 0; i < 3; ++i) {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
  }
  // On a real display a window shown is drawn (and takes input) only once the system has mapped
  // it; offscreen, at once.
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->isVisible()) (void)QTest::qWaitForWindowExposed(w, 5000);
}

bool GuiHarness::wait_for_network(int ms) {
  bool idle = QTest::qWaitFor([this] { return app_->network_idle(); }, ms);
  settle();
  return idle;
}

void GuiHarness::press_ctrl_p() {
  // The user presses it in the main window, whichever dialog had the focus before.
  if (!QApplication::activeModalWidget()) {
    app_->activateWindow();
    settle();
  }
  QTest::keyClick(app_.get(), Qt::Key_P, Qt::ControlModifier);
  // The release of P still carries Ctrl, and Qt keeps that as the keyboard's state; let go of
  // Ctrl so that later clicks are plain clicks, not Ctrl+clicks.
  QTest::keyRelease(app_.get(), Qt::Key_Control);
  settle();
}

}  // namespace kelvane::test
