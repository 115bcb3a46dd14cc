// Entry of the window tests: a QApplication (offscreen unless told otherwise)
// with the programs' font substitutions and an environment in which Qt
// WebEngine can start, then the tests.
#include <gtest/gtest.h>

#include <QApplication>

#include "tests/support/qt/qt_environment.h"
#include "uicommon/cjk_fonts.h"

// Under AddressSanitizer: the browser engine's own code (not instrumented,
// built with sized deallocation) frees some objects with a size other than
// the one they were made with, which the sanitizer reports as a new-delete
// type mismatch inside the engine as soon as a page loads. That one check is
// off for the window tests; ASAN_OPTIONS from the environment still decides
// every other flag.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KX_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define KX_ASAN 1
#endif
#ifdef KX_ASAN
extern "C" const char* __asan_default_options() { return "new_delete_type_mismatch=0"; }
#endif

int main(int argc, char** argv) {
  kx::test::PrepareQtEnvironment();
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  QApplication app(argc, argv);
  kx::InstallFontSubstitutions();
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
