// Waiting in a window test without blocking the event loop.
#pragma once

#include <functional>

namespace kx::test {

// Processes events until `done` answers true (true) or the time is up
// (false).
bool WaitFor(const std::function<bool()>& done, int timeout_ms = 10000);

}  // namespace kx::test
