/*
 * Keeps X screen blanking off for the lifetime of an XScreenBlankingOff. Construction suspends the
 * screen saver and, if DPMS was on, switches DPMS off, remembering each change it made. Restore,
 * which the destructor also runs, undoes only those changes and drops the controls. XlibControls
 * works on the display opened by OpenXBlankingControls and closes that display when destroyed.
 */
#include "platform/x_screen_blanking.h"

#include <X11/Xlib.h>
#include <X11/extensions/dpms.h>
#include <X11/extensions/scrnsaver.h>

namespace kx::platform {
namespace {

class XlibControls final : public XBlankingControls {
 public:
  explicit XlibControls(Display* display) : display_(display) {
    int event_base = 0, error_base = 0, major = 0, minor = 0;
    // Suspending needs version 1.1 or later of the screen saver extension; older servers report no
    // saver control.
    has_saver_ = XScreenSaverQueryExtension(display_, &event_base, &error_base) &&
                 XScreenSaverQueryVersion(display_, &major, &minor) &&
                 (major > 1 || (major == 1 && minor >= 1));
    has_dpms_ = DPMSQueryExtension(display_, &event_base, &error_base) && DPMSCapable(display_);
  }
  ~XlibControls() override { XCloseDisplay(display_); }

  bool SuspendScreenSaver(bool suspend) override {
    if (!has_saver_) return false;
    XScreenSaverSuspend(display_, suspend ? True : False);
    // A saver already running when the board starts goes off as well.
    if (suspend) XResetScreenSaver(display_);
    // XSync sends the request and waits for the server, so the change is in effect before
    // returning.
    XSync(display_, False);
    return true;
  }

  std::optional<bool> DpmsEnabled() override {
    if (!has_dpms_) return std::nullopt;
    CARD16 level = 0;
    BOOL enabled = False;
    if (!DPMSInfo(display_, &level, &enabled)) return std::nullopt;
    return enabled != False;
  }

  bool SetDpmsEnabled(bool enabled) override {
    if (!has_dpms_) return false;
    const Status ok = enabled ? DPMSEnable(display_) : DPMSDisable(display_);
    XSync(display_, False);
    return ok != 0;
  }

 private:
  Display* display_;
  bool has_saver_ = false;
  bool has_dpms_ = false;
};

}  // namespace

std::unique_ptr<XBlankingControls> OpenXBlankingControls(const std::string& display,
                                                         std::string* error) {
  // An empty name passes null, which makes Xlib use $DISPLAY.
  Display* d = XOpenDisplay(display.empty() ? nullptr : display.c_str());
  if (d == nullptr) {
    if (error) *error = "no X display" + (display.empty() ? std::string() : " " + display);
    return nullptr;
  }
  return std::make_unique<XlibControls>(d);
}

XScreenBlankingOff::XScreenBlankingOff(std::unique_ptr<XBlankingControls> controls)
    : controls_(std::move(controls)) {
  if (!controls_) return;
  saver_suspended_ = controls_->SuspendScreenSaver(true);
  const std::optional<bool> dpms = controls_->DpmsEnabled();
  has_dpms_ = dpms.has_value();
  // DPMS is switched off only when it was on; if it was already off, dpms_switched_off_ stays
  // false and Restore leaves it off.
  if (dpms.value_or(false)) dpms_switched_off_ = controls_->SetDpmsEnabled(false);
}

XScreenBlankingOff::~XScreenBlankingOff() { Restore(); }

void XScreenBlankingOff::Restore() {
  if (!controls_) return;
  if (saver_suspended_) controls_->SuspendScreenSaver(false);
  if (dpms_switched_off_) controls_->SetDpmsEnabled(true);
  // The flags are cleared and the controls dropped, so a second Restore, such as the destructor's
  // after an explicit call, does nothing.
  saver_suspended_ = false;
  dpms_switched_off_ = false;
  controls_.reset();
}

std::string XScreenBlankingOff::Describe() const {
  std::string saver = saver_suspended_ ? "X screen saver suspended" : "X screen saver not suspended";
  std::string dpms = dpms_switched_off_ ? "DPMS switched off"
                     : has_dpms_        ? "DPMS already off"
                                        : "no DPMS";
  return saver + ", " + dpms;
}

}  // namespace kx::platform
