#include "waitcar/screen_saver.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>

#include "clientlib/log.h"

namespace kx {
namespace {

const QString kService = QStringLiteral("org.freedesktop.ScreenSaver");
const QString kPath = QStringLiteral("/org/freedesktop/ScreenSaver");
const QString kInterface = QStringLiteral("org.freedesktop.ScreenSaver");

}  // namespace

ScreenSaverInhibitor::ScreenSaverInhibitor(const QString& application, const QString& reason,
                                           QDBusConnection bus)
    : bus_(bus) {
  if (!bus.isConnected()) {
    error_ = QStringLiteral("no session bus");
  } else if (bus.interface() == nullptr || !bus.interface()->isServiceRegistered(kService)) {
    error_ = QStringLiteral("no screen-saver service on the session bus");
  } else {
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface,
                                                       QStringLiteral("Inhibit"));
    call << application << reason;
    QDBusReply<uint> reply = bus.call(call, QDBus::Block, 3000);
    if (reply.isValid()) {
      cookie_ = reply.value();
      active_ = true;
    } else {
      error_ = reply.error().message();
    }
  }
  WriteLog(this, "VMSWaitCar", "ScreenSaverInhibit",
           active_ ? "screen saver inhibited" : "screen saver not inhibited: " + error_.toStdString());
}

ScreenSaverInhibitor::~ScreenSaverInhibitor() {
  if (!active_) return;
  QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface,
                                                     QStringLiteral("UnInhibit"));
  call << cookie_;
  bus_.call(call, QDBus::Block, 3000);
}

}  // namespace kx
