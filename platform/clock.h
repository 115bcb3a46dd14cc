// The time where time decides behaviour (the debug log's dated files, polls,
// retries): code asks a Clock instead of the system, so that tests set the
// time and skip the waits.
#pragma once

#include <chrono>

namespace kx::platform {

class Clock {
 public:
  virtual ~Clock() = default;
  // Wall-clock time: dates, file names, time stamps.
  virtual std::chrono::system_clock::time_point Now() const = 0;
  // Monotonic time: intervals and deadlines.
  virtual std::chrono::steady_clock::time_point Steady() const = 0;
  // Waits for `duration` (a test clock moves on by it at once).
  virtual void SleepFor(std::chrono::milliseconds duration) = 0;
};

// The system's clocks and a real sleep.
Clock& SystemClock();

}  // namespace kx::platform
