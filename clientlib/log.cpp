/*
 * Forwards log entries to the debug-log component and lets a platform clock supply its time
 * stamps. WriteLog copies each view into a std::string so the component gets zero-terminated text
 * plus byte lengths. SetLogClock registers a capture-less lambda and passes the clock pointer as
 * its context.
 */
#include "clientlib/log.h"

#include <chrono>
#include <string>

#include "kxdebuglog/kxdebuglog.h"
#include "platform/clock.h"

namespace kx {

int32_t WriteLog(const void* context, std::string_view source, std::string_view method,
                 std::string_view message) {
  // string_view need not be zero-terminated: hand the component its own copies.
  std::string s(source), m(method), msg(message);
  return DebugLog(reinterpret_cast<intptr_t>(context), s.c_str(), m.c_str(), msg.c_str(),
                  static_cast<int32_t>(s.size()), static_cast<int32_t>(m.size()),
                  static_cast<int32_t>(msg.size()));
}

void SetLogClock(platform::Clock* clock) {
  if (!clock) {
    DebugLogSetClock(nullptr, nullptr);
    return;
  }
  DebugLogSetClock(
      [](void* context, timespec* now) {
        const auto since_epoch =
            static_cast<platform::Clock*>(context)->Now().time_since_epoch();
        // Nanoseconds since the epoch are split into whole seconds and remainder: 1500000000 ns
        // gives tv_sec 1 and tv_nsec 500000000.
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
        now->tv_sec = static_cast<time_t>(ns / 1000000000);
        now->tv_nsec = static_cast<long>(ns % 1000000000);
      },
      clock);
}

}  // namespace kx
