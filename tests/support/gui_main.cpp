#include <gtest/gtest.h>

#include <QApplication>
#include <cstdio>

#include "app/widgets/theme.h"

// GoogleTest inside one QApplication, with the program's own theme.
int main(int argc, char** argv) {
  // Wine hands a Windows program no variable whose name starts with QT_: the Windows test run
  // names the platform (the real window's, under Xvfb) and the offscreen platform's font folder
  // (which it reads alone there) under other names.
  if (qgetenv("QT_QPA_PLATFORM").isEmpty() && !qgetenv("KELVANE_QT_PLATFORM").isEmpty())
    qputenv("QT_QPA_PLATFORM", qgetenv("KELVANE_QT_PLATFORM"));
  qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
  if (qgetenv("QT_QPA_FONTDIR").isEmpty() && !qgetenv("KELVANE_QT_FONT_DIR").isEmpty())
    qputenv("QT_QPA_FONTDIR", qgetenv("KELVANE_QT_FONT_DIR"));
  QApplication qapp(argc, argv);
  std::printf("[ PLATFORM ] Qt %s\n", qPrintable(QGuiApplication::platformName()));
  kelvane::app::configure_modern_theme(qapp);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
