// Keeps the screen saver and monitor power-saving off while the board runs,
// through the session's org.freedesktop.ScreenSaver service (D-Bus). Where no
// session bus or no such service exists there is nothing to inhibit.
#pragma once

#include <QDBusConnection>
#include <QString>
#include <cstdint>

namespace kx {

class ScreenSaverInhibitor {
 public:
  // Asks the session to inhibit the screen saver for this application.
  ScreenSaverInhibitor(const QString& application, const QString& reason,
                       QDBusConnection bus = QDBusConnection::sessionBus());
  // Lifts the inhibition.
  ~ScreenSaverInhibitor();
  ScreenSaverInhibitor(const ScreenSaverInhibitor&) = delete;
  ScreenSaverInhibitor& operator=(const ScreenSaverInhibitor&) = delete;

  bool Active() const { return active_; }
  // Why the inhibition is not active (no session bus, no service, refusal).
  const QString& Error() const { return error_; }

 private:
  QDBusConnection bus_;
  bool active_ = false;
  uint32_t cookie_ = 0;
  QString error_;
};

}  // namespace kx
