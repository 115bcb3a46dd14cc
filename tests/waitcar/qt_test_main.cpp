// Entry of the window tests: a QApplication (offscreen unless told
// otherwise) with the program's font substitutions, then the tests.
#include <gtest/gtest.h>

#include <QApplication>

#include "uicommon/cjk_fonts.h"

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  kx::InstallFontSubstitutions();
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
