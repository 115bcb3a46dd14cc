/*
 * Polls a condition while keeping the Qt event loop running, up to a time limit.
 */
#include "tests/support/qt/wait.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

namespace kx::test {

bool WaitFor(const std::function<bool()>& done, int timeout_ms) {
  QElapsedTimer t;
  t.start();
  // `done` is checked before the timer, so a condition that is already true returns true even with
  // a zero timeout.
  while (!done()) {
    if (t.elapsed() > timeout_ms) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(5);
  }
  return true;
}

}  // namespace kx::test
