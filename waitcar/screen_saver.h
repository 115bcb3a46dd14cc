// Keeps the screen saver and monitor power-saving off while the board runs:
// through the session's org.freedesktop.ScreenSaver service (D-Bus), and on
// an X display also the X server's own screen saver and DPMS, which a plain
// kiosk without such a service still blanks. Where there is no session bus,
// no service or no X display, that part has nothing to do.
#pragma once

#include <QDBusConnection>
#include <QString>
#include <cstdint>
#include <memory>

#include "platform/x_screen_blanking.h"

namespace kx {

// The X display of this session when the windows are on X (Qt's "xcb"
// platform), else nothing (offscreen, Wayland).
std::unique_ptr<platform::XBlankingControls> SessionXBlankingControls();

class ScreenSaverInhibitor {
 public:
  // Asks the session to inhibit the screen saver for this application and
  // keeps the X server's blanking off.
  ScreenSaverInhibitor(const QString& application, const QString& reason,
                       QDBusConnection bus = QDBusConnection::sessionBus(),
                       std::unique_ptr<platform::XBlankingControls> x = SessionXBlankingControls());
  // Lifts the inhibition and puts the X server's blanking back.
  ~ScreenSaverInhibitor();
  ScreenSaverInhibitor(const ScreenSaverInhibitor&) = delete;
  ScreenSaverInhibitor& operator=(const ScreenSaverInhibitor&) = delete;

  bool Active() const { return active_; }
  // Why the inhibition is not active (no session bus, no service, refusal).
  const QString& Error() const { return error_; }
  // The X server's part; null without an X display.
  const platform::XScreenBlankingOff* XBlanking() const { return x_.get(); }

 private:
  QDBusConnection bus_;
  bool active_ = false;
  uint32_t cookie_ = 0;
  QString error_;
  std::unique_ptr<platform::XScreenBlankingOff> x_;
  int termination_step_ = 0;
};

}  // namespace kx
