#include "tests/support/qt/qt_environment.h"

#include <unistd.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

namespace kx::test {
namespace {

void SetIfEmpty(const char* name, const QByteArray& value) {
  if (qEnvironmentVariableIsEmpty(name)) qputenv(name, value);
}

}  // namespace

void PrepareQtEnvironment() {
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
}

}  // namespace kx::test
