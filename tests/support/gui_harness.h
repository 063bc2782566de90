#pragma once
#include <QAbstractButton>
#include <QApplication>
#include <QString>
#include <functional>
#include <memory>

#include "app/app.h"
#include "support/qt_print.h"
#include "support/recording_desktop.h"
#include "support/recording_spooler.h"
#include "support/scripted_prompter.h"
#include "support/test_env.h"

namespace kelvane::test {

// The real main window on a fresh data folder, with a fixed clock, a scripted prompter and a
// recording desktop and spooler. Built under Qt's offscreen platform. When it goes, the test
// fails on any prompt the script did not answer and any scripted answer that was not asked for.
class GuiHarness {
 public:
  // `real_spooler` replaces the recording spooler (the printing integration tests pass Qt's).
  explicit GuiHarness(platform::Spooler* real_spooler = nullptr);
  // `adjust` may change the window's context before it is built; the start-up timers and the
  // network update check are off unless it switches them on.
  explicit GuiHarness(const std::function<void(app::AppContext&)>& adjust);
  ~GuiHarness();

  app::App& app() { return *app_; }
  Database& db() { return app_->db(); }

  // Clicks the push button in the content area (or `within`) whose text contains `label`.
  // Fails the test when there is none.
  void click(const QString& label, QWidget* within = nullptr);
  QAbstractButton* button(const QString& label, QWidget* within = nullptr);
  // The table built by the current screen (the first one, or the one with this object name).
  app::RecordTable* table(const QString& object_name = {});
  // The modal dialog open now, if any.
  QWidget* dialog();
  // Lets deferred deletions and queued calls run, and the screens' reads on the reading thread
  // deliver what they read.
  void settle();
  // Runs the event loop until every network job of the window has delivered its outcome
  // (false after `ms` without).
  bool wait_for_network(int ms = 20000);
  // Presses Ctrl+P on the window, as the user would.
  void press_ctrl_p();

  TempDir dir;
  FixedClock clock{"2026-03-14T10:00:00"};
  DataPaths paths;
  KeyFileSecretStore secrets;
  ScriptedPrompter prompter;
  RecordingDesktop desktop;
  RecordingSpooler spooler;

 private:
  GuiHarness(platform::Spooler* real_spooler, const std::function<void(app::AppContext&)>& adjust);
  std::unique_ptr<app::App> app_;
};

}  // namespace kelvane::test
