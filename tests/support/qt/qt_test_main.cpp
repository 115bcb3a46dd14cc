// Entry of the window tests: a QApplication (offscreen unless told otherwise)
// with the programs' font substitutions and an environment in which Qt
// WebEngine can start, then the tests.
#include <gtest/gtest.h>

#include <QApplication>

#include "tests/support/qt/qt_environment.h"
#include "uicommon/cjk_fonts.h"

int main(int argc, char** argv) {
  kx::test::PrepareQtEnvironment();
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  QApplication app(argc, argv);
  kx::InstallFontSubstitutions();
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
