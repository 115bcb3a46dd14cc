// The client library's logging operation over the debug-log component.
#pragma once

#include <cstdint>
#include <string_view>

namespace kx {

// Writes one debug-log entry: (context, source, method, message). Each text
// goes to the component zero-terminated together with its byte length.
int32_t WriteLog(const void* context, std::string_view source, std::string_view method,
                 std::string_view message);

}  // namespace kx
