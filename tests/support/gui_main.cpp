#include <gtest/gtest.h>

#include <QApplication>

#include "app/widgets/theme.h"

// GoogleTest inside one QApplication, with the program's own theme.
int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
  QApplication qapp(argc, argv);
  kelvane::app::configure_modern_theme(qapp);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
