// Start-up of the waiting-car display: the display settings from
// Conf/VMSWaitCar.conf and the login with the stored site number, or the
// configuration window when either is missing.
#pragma once

namespace kx {

// True when the board may start: the file exists and the login with its site
// number succeeds, or the configuration window has been left logged in.
bool InitClientInfo();

}  // namespace kx
