// Finding the application server of an enterprise through the dispatch
// server, logging in, and the waiting-car display's connection watch.
//
// The dispatch server (port 4002) answers command 51 with the host and port of
// the application server that serves an enterprise number. The data module's
// main connection is then opened there and logged in with command 16.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "clientlib/app_server.h"
#include "clientlib/variant.h"

namespace kx {

// The account with which the waiting-car display logs in.
inline constexpr std::string_view kWaitCarUser = "CLIENTUSER";
inline constexpr std::string_view kWaitCarPassword = "Rk7vTq2mLw";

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

// The waiting-car display's connection watch: true when the main connection
// of DM is up and logged in. Keeps a live login alive with command 13,
// reconnects a dropped one, and otherwise finds the server again and logs in
// with the waiting-car account. Every failure is a debug-log entry of source
// "ClientLogin", method "CheckLogin".
bool CheckLogin(std::string_view enterprise);

}  // namespace kx
