// Finding the application server of an enterprise through the dispatch
// server, and connecting and logging in there.
//
// The dispatch server (port 4002) answers command 51 with the host and port of
// the application server that serves an enterprise number. The data module's
// main connection is then opened there and logged in with command 16.
// LookUpServer and ConnectAndLogin return what failed as a LoginOutcome; the
// caller decides how to tell it (a debug-log line, a message box).
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "clientlib/app_server.h"
#include "clientlib/settings.h"
#include "clientlib/variant.h"

namespace kx {

class TDM;

// The status text of a successful login.
inline constexpr std::string_view kLoginSucceeded = "登录成功";

// Command 51 on a connected dispatch connection: the enterprise number in,
// the application server's host (text) and port (integer) out, as the values
// the server answered.
void ServerLookup(TAppServer& connection, std::string_view enterprise, Variant& host,
                  Variant& port);

// One server lookup on a connection of its own, on its own thread.
class TLoginThread {
 public:
  // `host` may carry ":port" behind the host name; the lookup connects to
  // `port` all the same. Mode 0 is the lookup (the only mode there is).
  TLoginThread(std::string host, int32_t port, std::string enterprise, int32_t mode = 0);
  // Waits for the thread when it is still running.
  ~TLoginThread();
  TLoginThread(const TLoginThread&) = delete;
  TLoginThread& operator=(const TLoginThread&) = delete;

  // Created suspended: starts the lookup.
  void Start();
  void WaitFor();
  bool Finished() const { return finished_.load(); }

  // The answer so far: empty text and 0 until the lookup has answered;
  // "0.0.0.0" and 0 when the dispatch server could not be reached or the
  // lookup failed.
  Variant FoundHost() const;
  Variant FoundPort() const;

  // The host text the lookup connects to: up to the first ":" when one stands
  // at the second character or later, else the whole text.
  static std::string ConnectHost(std::string_view host);

  const std::string& Host() const { return host_; }
  int32_t Port() const { return port_; }
  const std::string& Enterprise() const { return enterprise_; }
  int32_t Mode() const { return mode_; }

 private:
  void Execute();
  void SetAnswer(Variant host, Variant port);

  std::string host_;
  int32_t port_;
  std::string enterprise_;
  int32_t mode_;
  mutable std::mutex mutex_;
  Variant found_host_ = Variant::Text("");
  Variant found_port_ = Variant::Int32(0);
  std::atomic<bool> finished_{false};
  std::thread thread_;
};

// Looks the application server of `enterprise` up through the dispatch hosts
// of `port_group` (Host.cfg keys "IP" and "IP1" with the group's built-in
// hosts), one lookup thread per configured host, the primary's answer before
// the secondary's. True with `host` and `port` set when an address was found.
// Answers false at once when the machine is offline.
bool ResolveServer(std::string_view enterprise, std::string& host, int32_t& port,
                   int32_t port_group);

// What a lookup or a connect-and-login ended with: the step that failed
// (kDone when none did), whether it raised an error or reported a failure,
// and the connection's LastErrorCode() at that moment.
struct LoginOutcome {
  enum class Step {
    kDone,
    kReachDispatch,  // the dispatch connection did not open
    kLookup,         // the lookup raised an error, or found no address
    kConnect,        // the main connection did not open (raised, or not connected)
    kLogin,          // the login request raised an error
    kRefused,        // the server refused the login; `status` says why
  };
  Step step = Step::kDone;
  bool raised = false;
  int32_t error_code = 0;
  std::string error;   // the text of the raised error
  std::string status;  // the login's status text; "登录失败！" for an empty refusal
  std::string host;    // the application server's address, once known
  int32_t port = 0;
  bool Ok() const { return step == Step::kDone; }
};

// One server lookup on `dispatch`: connects it to `dispatch_host` (without a
// ":port" behind it) on `dispatch_port`, asks for the application server of
// `enterprise` and disconnects it again. The answer is in host and port of
// the outcome, taken as the server sent it (an empty host is not a failure
// here: connecting to it fails).
LoginOutcome LookUpServer(TAppServer& dispatch, std::string_view dispatch_host,
                          std::string_view enterprise, int32_t dispatch_port = kDispatchPort);

// Points the main connection of `dm` at host:port, connects it and logs in
// with dm.Login. A login that raises an error or is refused closes the main
// connection; a successful one leaves it connected with the login values
// stored.
LoginOutcome ConnectAndLogin(TDM& dm, std::string_view host, int32_t port, std::string_view user,
                             std::string_view password, std::string_view extra,
                             std::string_view enterprise);

}  // namespace kx
