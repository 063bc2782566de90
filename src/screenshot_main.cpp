// Starts the real main window and saves a picture of each screen named on the command line
// (navigation labels; default: Dashboard, Patients, Tests & Rates). Used by ./dev screenshot.
#include <QApplication>
#include <QDir>
#include <QRegularExpression>
#include <QTimer>
#include <filesystem>
#include <iostream>

#include "app/app.h"
#include "app/qt_prompter.h"
#include "app/qt_spooler.h"
#include "app/theme.h"
#include "core/clock.h"
#include "platform/desktop.h"
#include "platform/secret_store.h"

using namespace kelvane;

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: kelvane-screenshot DIR [SCREEN...]\n";
    return 2;
  }
  QApplication qapp(argc, argv);
  app::configure_modern_theme(qapp);
  QString out = QString::fromLocal8Bit(argv[1]);
  QStringList screens;
  for (int i = 2; i < argc; ++i) screens << QString::fromLocal8Bit(argv[i]);
  if (screens.isEmpty()) screens = {"Dashboard", "Patients", "Tests & Rates"};

  std::error_code ec;
  auto exe_dir = std::filesystem::read_symlink("/proc/self/exe", ec).parent_path();
  DataPaths paths = DataPaths::from_environment(exe_dir);
  SystemClock clock;
  platform::KeyFileSecretStore secrets(platform::KeyFileSecretStore::default_key_file());
  platform::XdgDesktop desktop;
  app::QtSpooler spooler;
  app::QtPrompter prompter;
  app::App window(app::AppContext{paths, clock, secrets, prompter, desktop, spooler});
  prompter.set_main_window(&window);
  window.show();

  int status = 0;
  QTimer::singleShot(300, [&] {
    for (const QString& name : screens) {
      QPushButton* b = window.nav_button(name);
      if (!b) {
        std::cerr << "no screen named " << name.toStdString() << "\n";
        status = 1;
        continue;
      }
      b->click();
      for (int i = 0; i < 5; ++i) QApplication::processEvents();
      QString file = name.toLower();
      file.replace(QRegularExpression("[^a-z0-9]+"), "-");
      file = QDir(out).filePath(file + ".png");
      if (!window.grab().save(file)) status = 1;
    }
    QApplication::quit();
  });
  QApplication::exec();
  return status;
}
