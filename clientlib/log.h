// The client library's logging operation over the debug-log component.
#pragma once

#include <cstdint>
#include <string_view>

namespace kx {
namespace platform {
class Clock;
}

// Writes one debug-log entry: (context, source, method, message). Each text
// goes to the component zero-terminated together with its byte length.
int32_t WriteLog(const void* context, std::string_view source, std::string_view method,
                 std::string_view message);

// The clock whose wall-clock time stamps the entries and names the dated
// files; null returns to the system clock. The clock must outlive its use.
void SetLogClock(platform::Clock* clock);

}  // namespace kx
