// The hourglass of clientlib/hourglass.h as Qt's wait cursor over every
// window. The programs install it at start-up.
#pragma once

namespace kx {

void InstallHourglassCursor();

}  // namespace kx
