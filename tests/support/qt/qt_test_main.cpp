// Entry of the window tests: a QApplication (offscreen unless told otherwise)
// with the programs' font substitutions and an environment in which Qt
// WebEngine can start, then the tests.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>

#include "uicommon/cjk_fonts.h"

namespace {

void SetIfEmpty(const char* name, const QByteArray& value) {
  if (qEnvironmentVariableIsEmpty(name)) qputenv(name, value);
}

}  // namespace

int main(int argc, char** argv) {
  SetIfEmpty("QT_QPA_PLATFORM", "offscreen");
  // Chromium's own sandbox cannot run as root or in a container.
  SetIfEmpty("QTWEBENGINE_DISABLE_SANDBOX", "1");
  SetIfEmpty("QT_LOGGING_RULES", "qt.webenginecontext.info=false");
  if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR")) {
    // Qt wants a private runtime folder (0700) of the user's.
    const QString dir = QDir::tempPath() + QStringLiteral("/kxtest-runtime-") +
                        QString::number(qulonglong(getuid()));
    QDir().mkpath(dir);
    QFile::setPermissions(dir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    qputenv("XDG_RUNTIME_DIR", dir.toLocal8Bit());
  }
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  QApplication app(argc, argv);
  kx::InstallFontSubstitutions();
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
