// Entry of the browser tests: the browser runtime is configured before the
// application object exists, as the program does, then the tests run
// offscreen with a private 0700 runtime folder.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <QApplication>
#include <QDir>

#include "site/web/browser_runtime.h"
#include "uicommon/cjk_fonts.h"

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  if (qEnvironmentVariableIsEmpty("QTWEBENGINE_DISABLE_SANDBOX"))
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
  qputenv("QT_LOGGING_RULES", "qt.webenginecontext.info=false");
  QString own_runtime_dir;
  const QByteArray runtime_dir = qgetenv("XDG_RUNTIME_DIR");
  struct stat st{};
  if (runtime_dir.isEmpty() || stat(runtime_dir.constData(), &st) != 0 || (st.st_mode & 077) != 0) {
    char tmpl[] = "/tmp/kx-web-test-XXXXXX";
    if (const char* dir = mkdtemp(tmpl)) {  // 0700
      qputenv("XDG_RUNTIME_DIR", dir);
      own_runtime_dir = QString::fromLocal8Bit(dir);
    }
  }
  if (!kx::web::StartBrowserRuntime(argc, argv)) return 2;
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  QApplication app(argc, argv);
  kx::InstallFontSubstitutions();
  kx::web::BrowserProfile();
  testing::InitGoogleTest(&argc, argv);
  const int rc = RUN_ALL_TESTS();
  if (!own_runtime_dir.isEmpty()) QDir(own_runtime_dir).removeRecursively();
  return rc;
}
