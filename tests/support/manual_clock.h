// A clock that stands still until the test moves it; SleepFor moves it at
// once instead of waiting.
#pragma once

#include <chrono>
#include <mutex>

#include "platform/clock.h"

namespace kx::test {

class ManualClock final : public platform::Clock {
 public:
  explicit ManualClock(std::chrono::system_clock::time_point now = {}) : now_(now) {}

  // A UTC date and time (milliseconds included).
  static std::chrono::system_clock::time_point Utc(int year, int month, int day, int hour,
                                                   int minute, int second, int ms = 0) {
    using namespace std::chrono;
    return sys_days{std::chrono::year{year} / month / day} + hours{hour} + minutes{minute} +
           seconds{second} + milliseconds{ms};
  }

  std::chrono::system_clock::time_point Now() const override {
    std::lock_guard lock(mutex_);
    return now_;
  }
  std::chrono::steady_clock::time_point Steady() const override {
    std::lock_guard lock(mutex_);
    return std::chrono::steady_clock::time_point(moved_);
  }
  void SleepFor(std::chrono::milliseconds duration) override { Advance(duration); }

  void Set(std::chrono::system_clock::time_point now) {
    std::lock_guard lock(mutex_);
    now_ = now;
  }
  void Advance(std::chrono::milliseconds duration) {
    std::lock_guard lock(mutex_);
    now_ += duration;
    moved_ += duration;
  }

 private:
  mutable std::mutex mutex_;
  std::chrono::system_clock::time_point now_;
  std::chrono::steady_clock::duration moved_{};
};

}  // namespace kx::test
