#include "clientlib/log.h"

#include <string>

#include "kxdebuglog/kxdebuglog.h"

namespace kx {

int32_t WriteLog(const void* context, std::string_view source, std::string_view method,
                 std::string_view message) {
  // string_view need not be zero-terminated: hand the component its own copies.
  std::string s(source), m(method), msg(message);
  return DebugLog(reinterpret_cast<intptr_t>(context), s.c_str(), m.c_str(), msg.c_str(),
                  static_cast<int32_t>(s.size()), static_cast<int32_t>(m.size()),
                  static_cast<int32_t>(msg.size()));
}

}  // namespace kx
