/*
 * Backs SystemClock with one function-local RealClock, built on first use and shared by all
 * callers, which passes wall time, monotonic time and sleeps straight to the standard library.
 */
#include "platform/clock.h"

#include <thread>

namespace kx::platform {
namespace {

class RealClock final : public Clock {
 public:
  std::chrono::system_clock::time_point Now() const override {
    return std::chrono::system_clock::now();
  }
  std::chrono::steady_clock::time_point Steady() const override {
    return std::chrono::steady_clock::now();
  }
  void SleepFor(std::chrono::milliseconds duration) override {
    std::this_thread::sleep_for(duration);
  }
};

}  // namespace

Clock& SystemClock() {
  static RealClock clock;
  return clock;
}

}  // namespace kx::platform
