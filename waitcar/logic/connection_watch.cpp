/*
 * Reports whether the shared main connection is logged in for a site number, reconnecting and
 * logging in again when needed, and keeps the global LoggedIn flag in step with the answer. A
 * connected session is tested by asking the server for its time; if that yields nothing, the
 * connection is closed, the server address is resolved from the number and a fresh
 * connect-and-login is made. Every failed path returns false, most after writing a log line.
 */
#include "waitcar/logic/connection_watch.h"

#include <mutex>
#include <string>

#include "clientlib/dm.h"
#include "clientlib/global_context.h"
#include "clientlib/log.h"
#include "clientlib/login.h"
#include "clientlib/settings.h"
#include "clientlib/text_codec.h"
#include "clientlib/wire.h"

namespace kx {
namespace {

// Check log lines are written with no form as owner.
void LogCheck(const std::string& message) { WriteLog(nullptr, "ClientLogin", "CheckLogin", message); }

// The log line of a failed connect-and-login.
std::string FailureText(const LoginOutcome& outcome, const std::string& number) {
  const auto where = [&] {
    return std::to_string(outcome.error_code) + "; Danwei:" + number + "; IP:" + outcome.host +
           "; Port:" + std::to_string(outcome.port);
  };
  // Only a connect failure names the host and port; a refused login shows the server status, other
  // failures the error text.
  switch (outcome.step) {
    case LoginOutcome::Step::kConnect:
      return (outcome.raised ? "连接服务器失败，错误码：" : "建立连接失败，错误码：") + where();
    case LoginOutcome::Step::kLogin:
      return "用户名和登录密码错误，错误码：" + std::to_string(outcome.error_code);
    case LoginOutcome::Step::kRefused:
      return "登录失败：" + outcome.status;
    default:
      return "登录失败：" + outcome.error;
  }
}

}  // namespace

bool CheckLogin(std::string_view enterprise) {
  const std::string number = Trim(enterprise);
  // A blank number can never be logged in.
  if (number.empty()) {
    LoggedIn = false;
    return false;
  }
  // One check at a time, and no remote call in between: the waiting-car
  // display checks from its UI thread and from its announcement thread, and a
  // check may close, reopen and log in the shared main connection.
  std::lock_guard lock(RemoteCallLock());
  TDM* dm = DM;
  if (!dm || !dm->MainConnection) {
    LoggedIn = false;
    return false;
  }
  TAppServer& main = *dm->MainConnection;

  // Reopens only a session that was logged in before and has dropped.
  if (!main.Connected() && LoggedIn) {
    LogCheck("已断开连接，尝试重新连接！");
    main.Open();
  }

  if (main.Connected()) {
    try {
      std::string time_text;
      {
        auto exchange = main.Lock();
        main.Call({Variant::Int32(kCmdServerTime)});
        time_text = main.ReadValue().AsString();
      }
      // A logged-in flag and a non-empty time mean the session works; otherwise it is closed and
      // rebuilt below.
      if (LoggedIn && !time_text.empty()) return true;
      LoggedIn = false;
      main.Close();
    } catch (const std::exception&) {
      LogCheck("服务器已断开，需重新登录" + std::to_string(main.LastErrorCode()));
    }
  }

  std::string host;
  int32_t port = 0;
  try {
    // Resolving the address happens only after the live check fails.
    if (!ResolveServer(number, host, port, kDispatchPort)) {
      LogCheck("获取服务器地址失败，Danwei:" + number);
      return false;
    }
  } catch (const std::exception&) {
    return false;
  }

  const LoginOutcome outcome =
      ConnectAndLogin(*dm, host, port, kWaitCarUser, kWaitCarPassword, "", number);
  if (!outcome.Ok()) {
    LogCheck(FailureText(outcome, number));
    return false;
  }
  LoggedIn = true;
  return true;
}

}  // namespace kx
