#include "uicommon/hourglass_cursor.h"

#include <QApplication>
#include <QThread>

#include "clientlib/hourglass.h"

namespace kx {
namespace {

void ShowWaitCursor(bool shown) {
  if (shown)
    QApplication::setOverrideCursor(Qt::WaitCursor);
  else
    QApplication::restoreOverrideCursor();
}

}  // namespace

void InstallHourglassCursor() {
  InstallHourglassDisplay([](bool shown) {
    QCoreApplication* app = QCoreApplication::instance();
    if (!qobject_cast<QApplication*>(app)) return;
    // The cursor belongs to the window thread; other threads queue the change.
    if (QThread::currentThread() == app->thread())
      ShowWaitCursor(shown);
    else
      QMetaObject::invokeMethod(app, [shown] { ShowWaitCursor(shown); }, Qt::QueuedConnection);
  });
}

}  // namespace kx
