// kxcall: remote calls to the application server from the shell.
//
//   kxcall --host H [--port 4001] SERVICE METHOD [PARAM...] [--results R]
//   kxcall --dispatch H --enterprise N --user U --password P SERVICE METHOD ...
//   kxcall --host H --time
//
// Results go to stdout as one JSON array, server pushes that arrive meanwhile
// to stderr as JSON lines. Exit codes: 0 success, 1 a failed exchange (damaged
// reply), 2 no connection, 3 login refused, 4 bad arguments.
#include <CLI/CLI.hpp>

#include <iostream>
#include <string>
#include <vector>

#include "clientlib/dm.h"
#include "clientlib/global_context.h"
#include "clientlib/login.h"
#include "clientlib/remote_call.h"
#include "clientlib/settings.h"
#include "clientlib/text_codec.h"
#include "clientlib/wire.h"
#include "tools/kxcall_values.h"
#include "valuejson/value_json.h"

namespace {

constexpr int kExitFailed = 1;
constexpr int kExitNoConnection = 2;
constexpr int kExitLoginRefused = 3;
constexpr int kExitBadArguments = 4;

// Filled by CLI11 in main. results is the number of result slots passed to the remote call, and
// packets selects packet-shaped JSON where a value allows it.
struct Options {
  std::string host;
  int port = 4001;
  std::string dispatch;
  int dispatch_port = kx::kDispatchPort;
  std::string enterprise, user, password;
  bool time = false;
  bool packets = false;
  int results = 1;
  std::string service, method;
  std::vector<std::string> params;
};

// Always returns the bad-arguments code, so callers can end with return Usage(...).
int Usage(const CLI::App& app, const std::string& why) {
  std::cerr << "kxcall: " << why << "\n\n" << app.help();
  return kExitBadArguments;
}

// Returns the given code so that return Fail(...) ends the program with it.
int Fail(int code, const std::string& message) {
  std::cerr << "kxcall: " << message << "\n";
  return code;
}

// Finds the enterprise's application server through the dispatch server.
int LookUp(kx::TDM& dm, const Options& o, std::string& host, int32_t& port) {
  const kx::LoginOutcome found = kx::LookUpServer(*dm.DispatchConnection, o.dispatch,
                                                  kx::Trim(o.enterprise), o.dispatch_port);
  // kReachDispatch means the dispatch server itself could not be reached, which gets its own
  // message.
  if (found.step == kx::LoginOutcome::Step::kReachDispatch)
    return Fail(kExitNoConnection, "cannot connect to the dispatch server " + o.dispatch + ":" +
                                       std::to_string(o.dispatch_port));
  if (!found.Ok()) return Fail(kExitNoConnection, "server lookup failed: " + found.error);
  // Even a successful lookup can name no usable server; an empty host or a non-positive port
  // counts as no connection. host and port are written only on success.
  if (found.host.empty() || found.port <= 0)
    return Fail(kExitNoConnection,
                "the dispatch server knows no application server for enterprise " + o.enterprise);
  host = found.host;
  port = found.port;
  return 0;
}

int Run(const Options& o) {
  std::vector<kx::Variant> params;
  params.reserve(o.params.size());
  // Parameters are parsed before any connection, so bad text ends in usage output without network
  // contact.
  for (const std::string& p : o.params) params.push_back(kx::tools::ParseParameter(p));

  kx::TDM dm;
  kx::DM = &dm;
  kx::TAppServer& main = *dm.MainConnection;
  // Each push becomes its own JSON line on stderr, keeping stdout a single array. The second
  // argument is ignored.
  main.OnServerPush = [](const std::vector<kx::Variant>& values, int32_t) {
    nlohmann::json push = nlohmann::json::array();
    for (const kx::Variant& v : values) push.push_back(kx::ValueToJson(v));
    std::cerr << kx::DumpLine({{"push", std::move(push)}}) << std::endl;
  };

  std::string host = o.host;
  int32_t port = o.port;
  if (!o.dispatch.empty()) {
    if (int rc = LookUp(dm, o, host, port); rc != 0) return rc;
  }
  // Without --dispatch the connection is opened directly and no login is made.
  if (o.dispatch.empty()) {
    main.Host = host;
    main.Port = port;
    main.Open();
    if (!main.Connected())
      return Fail(kExitNoConnection, "cannot connect to " + host + ":" + std::to_string(port));
  } else {
    const kx::LoginOutcome login =
        kx::ConnectAndLogin(dm, host, port, o.user, o.password, "", kx::Trim(o.enterprise));
    switch (login.step) {
      case kx::LoginOutcome::Step::kDone:
        break;
      case kx::LoginOutcome::Step::kRefused:
        return Fail(kExitLoginRefused, "login refused: " + login.status);
      // kLogin means the login step failed with an error rather than a refusal, so the exit code
      // is 1. Other unfinished steps count as no connection.
      case kx::LoginOutcome::Step::kLogin:
        return Fail(kExitFailed, login.error);
      default:
        return Fail(kExitNoConnection, "cannot connect to " + host + ":" + std::to_string(port));
    }
  }

  std::vector<kx::Variant> results;
  if (o.time) {
    // exchange keeps the lock until the end of this block, covering both the request and the read
    // of its reply.
    auto exchange = main.Lock();
    main.Call({kx::Variant::Int32(kx::kCmdServerTime)});
    results.push_back(main.ReadValue());
  } else {
    // With --results 0 the vector stays empty and the output is [].
    results.resize(size_t(o.results));
    kx::RemoteCall(o.service, o.method, params, results);
  }
  // A connection dropped during the exchange gives exit 2 and nothing on stdout.
  if (!main.Connected())
    return Fail(kExitNoConnection, "connection lost: " + main.LastErrorText());

  nlohmann::json out = nlohmann::json::array();
  for (const kx::Variant& r : results) {
    // A null result from PacketToJson means the value is not a packet, so it falls back to
    // ValueToJson.
    nlohmann::json packet = o.packets ? kx::PacketToJson(r) : nlohmann::json();
    out.push_back(packet.is_null() ? kx::ValueToJson(r) : std::move(packet));
  }
  std::cout << kx::DumpLine(out) << std::endl;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Remote calls to the application server; results as JSON on stdout."};
  app.set_version_flag("--version", KX_VERSION);
  Options o;
  auto* host = app.add_option("--host", o.host, "Application server host");
  app.add_option("--port", o.port, "Application server port")
      ->default_val(4001)
      ->check(CLI::Range(1, 65535));
  auto* dispatch = app.add_option("--dispatch", o.dispatch,
                                  "Dispatch server host: look the application server up and "
                                  "log in first")
                       ->excludes(host);
  app.add_option("--dispatch-port", o.dispatch_port, "Dispatch server port")
      ->default_val(kx::kDispatchPort)
      ->check(CLI::Range(1, 65535))
      ->needs(dispatch);
  auto* enterprise = app.add_option("--enterprise", o.enterprise, "Enterprise number")->needs(dispatch);
  auto* user = app.add_option("--user", o.user, "User name")->needs(dispatch);
  auto* password = app.add_option("--password", o.password, "Password")->needs(dispatch);
  // Together with needs(dispatch) on the three options, these options come either all together or
  // not at all.
  dispatch->needs(enterprise)->needs(user)->needs(password);
  auto* time = app.add_flag("--time", o.time, "Ask the server's time (command 13)");
  // Caps the slot count at 1048576.
  auto* results = app.add_option("--results", o.results, "Number of result values")
                      ->default_val(1)
                      ->check(CLI::Range(0, 1 << 20))
                      ->excludes(time);
  app.add_flag("--packets", o.packets, "Print data packets as {\"fields\", \"rows\"}");
  auto* service = app.add_option("service", o.service, "Service name, e.g. VMSWaitCarSvr")
                      ->excludes(time);
  app.add_option("method", o.method, "Method name")->excludes(time);
  app.add_option("params", o.params,
                 "Parameters: i:42 b:7 s:text d:1.5 c:12.34 t:2026-12-12T08:30:00 "
                 "bool:true null empty")
      ->excludes(time);
  (void)results;
  (void)service;

  try {
    // Help and version exit through CLI11, and any other parse error goes through Usage with exit
    // 4.
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForVersion& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    return Usage(app, e.what());
  }
  // Either option alone is enough, so this is checked by hand after parsing.
  if (o.host.empty() && o.dispatch.empty()) return Usage(app, "--host or --dispatch is required");
  // The positionals are left optional in CLI11 so that --time works without them.
  if (!o.time && (o.service.empty() || o.method.empty()))
    return Usage(app, "SERVICE and METHOD are required (or --time)");

  kx::TDM::SetProgramVersion(KX_VERSION);
  try {
    return Run(o);
  } catch (const kx::tools::EBadParameter& e) {
    return Usage(app, e.what());
  } catch (const std::exception& e) {
    return Fail(kExitFailed, e.what());
  }
}
