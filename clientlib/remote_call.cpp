/*
 * Sends one remote call over the data module's main connection and reads its reply into the
 * caller's result slots. It holds the global remote-call lock and then the connection's own lock,
 * so each request stays paired with its reply. LogError only forwards its four values to WriteLog.
 */
#include "clientlib/remote_call.h"

#include <mutex>

#include "clientlib/app_server.h"
#include "clientlib/dm.h"
#include "clientlib/global_context.h"
#include "clientlib/log.h"
#include "clientlib/wire.h"

namespace kx {

void RemoteCall(std::string_view ServiceName, std::string_view MethodName,
                const std::vector<Variant>& Params, std::vector<Variant>& Results) {
  std::lock_guard lock(RemoteCallLock());
  TDM* dm = DM;
  if (!dm || !dm->MainConnection || !dm->MainConnection->Connected()) return;
  TAppServer& connection = *dm->MainConnection;

  std::vector<Variant> values;
  values.reserve(Params.size() + 5);
  // The request starts with the command byte, the parameter count, the service, the method and the
  // number of results expected, and the parameters follow; two parameters and three slots send 7
  // values.
  values.push_back(Variant::Byte(kCmdRemoteCall));
  values.push_back(Variant::Int32(static_cast<int32_t>(Params.size())));
  values.push_back(Variant::Text(ServiceName));
  values.push_back(Variant::Text(MethodName));
  values.push_back(Variant::Int32(static_cast<int32_t>(Results.size())));
  values.insert(values.end(), Params.begin(), Params.end());

  // The connection's own lock keeps the reads with this call's reply even when
  // a login check uses the connection from another thread meanwhile.
  auto exchange = connection.Lock();
  connection.Call(values);
  try {
    for (Variant& slot : Results) slot = connection.ReadValue();
  } catch (...) {
    // The reply is released on both the throwing and the normal path, so a failed read does not
    // leave it held for the next caller.
    connection.ReleaseReply();
    throw;
  }
  connection.ReleaseReply();
}

void LogError(std::string_view source, std::string_view method, std::string_view message,
              const void* context) {
  WriteLog(context, source, method, message);
}

}  // namespace kx
