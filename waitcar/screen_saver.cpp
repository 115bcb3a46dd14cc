/*
 * Turns screen blanking off in two independent ways and undoes both when the object is destroyed.
 * The constructor wraps any given X controls in an XScreenBlankingOff and registers a termination
 * step that restores them. It then calls Inhibit on the session bus, keeping the returned cookie
 * and setting active_ on success, or putting the reason in error_ otherwise. The destructor
 * withdraws that termination step before restoring X, and hands the cookie back through UnInhibit
 * only when the inhibition took hold.
 */
#include "waitcar/screen_saver.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QGuiApplication>

#include "clientlib/log.h"
#include "uicommon/process_hooks.h"

namespace kx {
namespace {

const QString kService = QStringLiteral("org.freedesktop.ScreenSaver");
const QString kPath = QStringLiteral("/org/freedesktop/ScreenSaver");
const QString kInterface = QStringLiteral("org.freedesktop.ScreenSaver");

}  // namespace

std::unique_ptr<platform::XBlankingControls> SessionXBlankingControls() {
  // Only Qt's xcb platform yields X controls; every other platform returns null, so the
  // constructor skips the X part.
  if (QGuiApplication::platformName() != QStringLiteral("xcb")) return nullptr;
  std::string error;
  auto controls = platform::OpenXBlankingControls("", &error);
  // A failed open is logged and the null result is still returned, leaving the board with the
  // D-Bus part only.
  if (!controls) WriteLog(nullptr, "VMSWaitCar", "ScreenSaverInhibit", error);
  return controls;
}

ScreenSaverInhibitor::ScreenSaverInhibitor(const QString& application, const QString& reason,
                                           QDBusConnection bus,
                                           std::unique_ptr<platform::XBlankingControls> x)
    : bus_(bus) {
  if (x) {
    x_ = std::make_unique<platform::XScreenBlankingOff>(std::move(x));
    WriteLog(this, "VMSWaitCar", "ScreenSaverInhibit", x_->Describe());
    // Leaving the board ends the process at once: the X server's settings
    // are put back on the way out.
    termination_step_ = AddTerminationStep([this] { x_->Restore(); });
  }
  if (!bus.isConnected()) {
    error_ = QStringLiteral("no session bus");
  } else if (bus.interface() == nullptr || !bus.interface()->isServiceRegistered(kService)) {
    error_ = QStringLiteral("no screen-saver service on the session bus");
  } else {
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface,
                                                       QStringLiteral("Inhibit"));
    call << application << reason;
    // The call blocks for at most 3000 ms; a timeout or refusal gives an invalid reply, so active_
    // stays false.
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
  if (x_) {
    // The step is withdrawn first so the X settings are not restored a second time when the
    // process ends.
    RemoveTerminationStep(termination_step_);
    x_->Restore();
  }
  // Without a cookie from Inhibit there is nothing to hand back.
  if (!active_) return;
  QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface,
                                                     QStringLiteral("UnInhibit"));
  call << cookie_;
  bus_.call(call, QDBus::Block, 3000);
}

}  // namespace kx
