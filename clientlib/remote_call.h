// RemoteCall: how every screen asks the application server for something.
//
// A call names a service and a method, passes an ordered list of parameters
// and fills the caller's result slots, over the data module's main connection
// (command 9). Callers create exactly as many result slots as the method
// answers and pre-fill the ones they test, so that a call that could not be
// made reads as "no data".
#pragma once

#include <exception>
#include <string_view>
#include <utility>
#include <vector>

#include "clientlib/variant.h"

namespace kx {

// Holds the remote-call lock for the whole call. When there is no data module
// or its main connection is down, returns at once and leaves `Results` as it
// was. Otherwise every slot receives the reply's value in order, or an empty
// value where the reply had fewer. A parameter that cannot travel
// (EInterpreterError) and a damaged reply (EWireError) are thrown; nothing is
// sent in the first case.
void RemoteCall(std::string_view ServiceName, std::string_view MethodName,
                const std::vector<Variant>& Params, std::vector<Variant>& Results);

// The callers' error convention: one debug-log entry (context, source, method,
// message) and the program carries on.
void LogError(std::string_view source, std::string_view method, std::string_view message,
              const void* context = nullptr);

// Runs `step`; an exception it throws is logged with LogError and swallowed.
// Answers whether the step ran to its end.
template <typename Step>
bool RunLogged(std::string_view source, std::string_view method, Step&& step,
               const void* context = nullptr) {
  try {
    std::forward<Step>(step)();
    return true;
  } catch (const std::exception& e) {
    LogError(source, method, e.what(), context);
  } catch (...) {
    LogError(source, method, "unknown error", context);
  }
  return false;
}

}  // namespace kx
