// The X server's own screen saver and monitor power saving (DPMS), kept off
// while an unattended screen shows: the screen-saver extension's suspend
// (which the server also releases by itself when this client goes away) and
// DPMS switched off when it was on, and on again afterwards. Without an X
// display (offscreen, Wayland without X) there is nothing to keep off.
#pragma once

#include <memory>
#include <optional>
#include <string>

namespace kx::platform {

// What the X server offers (a stand-in in tests).
class XBlankingControls {
 public:
  virtual ~XBlankingControls() = default;
  // Suspends (true) or resumes (false) the screen saver's timer; false when
  // the server has no screen-saver extension 1.1.
  virtual bool SuspendScreenSaver(bool suspend) = 0;
  // Whether DPMS is enabled; nothing when the server has no DPMS.
  virtual std::optional<bool> DpmsEnabled() = 0;
  virtual bool SetDpmsEnabled(bool enabled) = 0;
};

// The controls of an X display (`display` empty: $DISPLAY); null, with
// `error` set, when no display can be opened.
std::unique_ptr<XBlankingControls> OpenXBlankingControls(const std::string& display,
                                                         std::string* error = nullptr);

// Keeps blanking off from construction until Restore() (or destruction).
class XScreenBlankingOff {
 public:
  explicit XScreenBlankingOff(std::unique_ptr<XBlankingControls> controls);
  ~XScreenBlankingOff();
  XScreenBlankingOff(const XScreenBlankingOff&) = delete;
  XScreenBlankingOff& operator=(const XScreenBlankingOff&) = delete;

  // Puts back what was found; a second call does nothing.
  void Restore();

  bool SaverSuspended() const { return saver_suspended_; }
  bool DpmsSwitchedOff() const { return dpms_switched_off_; }
  // One line for the debug log: what is held off, or why nothing is.
  std::string Describe() const;

 private:
  std::unique_ptr<XBlankingControls> controls_;
  bool saver_suspended_ = false;
  bool dpms_switched_off_ = false;
  bool has_dpms_ = false;
};

}  // namespace kx::platform
