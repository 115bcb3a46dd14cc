/*
 * Tests the kxcall command-line tool: ParseParameter is checked directly, and the built program is
 * run as a child process against ScriptPeer servers, each test on a loopback address of its own.
 * RunKxcall captures stdout, stderr and the exit code, and AppPeer answers logins, time requests
 * and calls from fields a test sets. The tests check the JSON on stdout, messages on stderr, exit
 * codes 0, 2, 3 and 4 for success, connection failure, refused login and bad arguments, and the
 * requests each peer recorded.
 */
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <nlohmann/json.hpp>

#include "clientlib/packet_writer.h"
#include "clientlib/wire.h"
#include "platform/process_start.h"
#include "tests/support/script_peer.h"
#include "tests/support/temp_dir.h"
#include "tools/kxcall_values.h"

namespace kx {
namespace {

using nlohmann::json;
using test::PeerAction;
using test::PeerRequest;
using test::PeerScript;
using test::ScriptPeer;
using tools::ParseParameter;

// Each prefix picks the Variant type: c: is fixed-point in units of 1/10000, so 12.34 becomes
// 123400 and -0.0001 becomes -1; t: takes a T or a space before the time, optional seconds and
// milliseconds, or a date alone.
TEST(KxcallParameters, TypedByPrefix) {
  struct Case {
    std::string text;
    Variant value;
  };
  const Case cases[] = {
      {"i:42", Variant::Int32(42)},
      {"i:-2147483648", Variant::Int32(INT32_MIN)},
      {"b:7", Variant::Byte(7)},
      {"s:科目二 a:b", Variant::Text("科目二 a:b")},
      {"s:", Variant::Text("")},
      {"d:1.5", Variant::Double(1.5)},
      {"c:12.34", Variant::CurrencyRaw(123400)},
      {"c:-0.0001", Variant::CurrencyRaw(-1)},
      {"t:2026-12-12T08:30:00", Variant::FromDateTime(2026, 12, 12, 8, 30)},
      {"t:2026-12-12 08:30:05.250", Variant::FromDateTime(2026, 12, 12, 8, 30, 5, 250)},
      {"t:2026-12-12", Variant::FromDateTime(2026, 12, 12)},
      {"bool:true", Variant::Bool(true)},
      {"bool:false", Variant::Bool(false)},
      {"null", Variant::Null()},
      {"empty", Variant()},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ParseParameter(c.text), c.value) << c.text;
    // The type is compared as well, so a value equal in content but of another type still fails.
    EXPECT_EQ(ParseParameter(c.text).type(), c.value.type()) << c.text;
  }
  // Rejected inputs: no prefix, an unknown prefix, an empty or fractional integer, one past
  // INT32_MAX, a byte outside 0..255, infinity, a currency with five decimals or a comma,
  // impossible dates and hours, a slash date, a bool other than true or false, and NULL in upper
  // case.
  for (const char* bad : {"42", "x:1", "i:", "i:4.5", "i:2147483648", "b:256", "b:-1", "d:abc",
                          "d:inf", "c:1.23456", "c:12,5", "t:2026-02-30", "t:2026-12-12T25:00",
                          "t:12/12/2026", "bool:yes", "NULL"})
    EXPECT_THROW(ParseParameter(bad), tools::EBadParameter) << bad;
}

struct ToolRun {
  int exit_code = -1;
  std::string out, err;
};

// Runs kxcall with `args`, stdout and stderr into files.
ToolRun RunKxcall(const std::vector<std::string>& args) {
  test::TempDir dir;
  const std::string out = (dir / "out").string(), err = (dir / "err").string();
  platform::ProcessOptions options;
  options.output_file = out;
  options.error_file = err;
  ToolRun run;
  if (platform::ChildProcess child = platform::SpawnProcess(KXCALL_PATH, args, options)) {
    const int code = child.Wait();
    // A code of 128 or more is stored as -1, the same value as when the process could not be
    // started.
    run.exit_code = code < 128 ? code : -1;
  }
  // Both files are read before dir goes out of scope and removes them.
  run.out = test::ReadFile(out);
  run.err = test::ReadFile(err);
  return run;
}

// An application server: logins answered with `status`, command 13 with a
// time, remote calls with `reply` after the pushes in `pushes`.
class AppPeer {
 public:
  // The handler captures this, which stays valid because the ScriptPeer member makes AppPeer
  // non-copyable; status, pushes and reply are read at each request, so a test may change them
  // between runs.
  explicit AppPeer(const std::string& address) : peer(address) {
    peer.SetHandler([this](const PeerRequest& req) -> PeerScript {
      if (req.command == kCmdLogin) {
        std::vector<Variant> v = {Variant::Text(status)};
        // A login reply is the status text followed by sixteen Int32 values 1 to 16.
        for (int i = 0; i < 16; ++i) v.push_back(Variant::Int32(i + 1));
        return {PeerAction::Reply(v)};
      }
      if (req.command == kCmdServerTime)
        return {PeerAction::Reply({Variant::FromDateTime(2026, 12, 12, 8, 30)})};
      PeerScript s;
      for (const auto& p : pushes) s.push_back(PeerAction::Push(p));
      s.push_back(PeerAction::Reply(reply));
      return s;
    });
  }
  std::vector<std::string> HostArgs() const {
    return {"--host", peer.address(), "--port", std::to_string(peer.port())};
  }
  std::string status = "登录成功";
  std::vector<std::vector<Variant>> pushes;
  std::vector<Variant> reply;
  // Declared last, so it is destroyed first and its thread stops before the fields the handler
  // reads are destroyed.
  ScriptPeer peer;
};

std::vector<std::string> Concat(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(Kxcall, CallsWithTypedParametersAndPrintsResultsAsJson) {
  AppPeer app("127.0.0.55");
  app.reply = {Variant::Int32(1), Variant::Text("科目二"), Variant::CurrencyRaw(123400),
               Variant::FromDateTime(2026, 12, 12, 8, 30), Variant::Bool(false)};
  app.pushes = {{Variant::Text("通知"), Variant::Int32(3)}};
  // With --results 6 and five reply values the sixth printed result is null; the push goes to
  // stderr as a JSON object, apart from the results on stdout.
  const ToolRun run = RunKxcall(Concat(
      app.HostArgs(), {"VMSWaitCarSvr", "VMSWaitCar_GetBroadcastOptions", "i:42", "b:7",
                       "s:科目二", "d:1.5", "c:12.34", "t:2026-12-12T08:30:00", "bool:true",
                       "null", "empty", "--results", "6"}));
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(json::parse(run.out),
            json::parse(R"([1, "科目二", 12.34, "2026-12-12T08:30:00", false, null])"));
  EXPECT_NE(run.err.find(R"({"push":["通知",3]})"), std::string::npos) << run.err;

  ASSERT_EQ(app.peer.Requests().size(), 1u);
  const PeerRequest req = app.peer.Requests()[0];
  EXPECT_EQ(req.command, kCmdRemoteCall);
  // The call holds a leading Int32(9), the service and method names, the --results count, then
  // each parameter in order with the type its prefix chose; empty stays an empty Variant, distinct
  // from null.
  const std::vector<Variant> expected = {
      Variant::Int32(9),        Variant::Text("VMSWaitCarSvr"),
      Variant::Text("VMSWaitCar_GetBroadcastOptions"), Variant::Int32(6),
      Variant::Int32(42),       Variant::Byte(7),
      Variant::Text("科目二"),  Variant::Double(1.5),
      Variant::CurrencyRaw(123400), Variant::FromDateTime(2026, 12, 12, 8, 30),
      Variant::Bool(true),      Variant::Null(),
      Variant()};
  ASSERT_EQ(req.values.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(req.values[i], expected[i]) << i;
    EXPECT_EQ(req.values[i].type(), expected[i].type()) << i;
  }
}

TEST(Kxcall, PrintsDataPacketsAsFieldsAndRowsOnRequest) {
  PacketBuilder b;
  b.AddField("index", FieldType::Integer).AddField("stuName", FieldType::String, 20);
  b.AddRow({1, "张三"});
  b.AddRow({2, nullptr});
  AppPeer app("127.0.0.56");
  // The packet reply is printed as an object of field names and rows only with --packets; the null
  // cell comes out as JSON null.
  app.reply = {PacketText(b.ToXml()), Variant::Text("plain")};
  const std::vector<std::string> call = {"VMSCarManageSvr", "CarManageIntf_GetStrHouJiaoList",
                                         "i:5", "--results", "2"};
  const ToolRun run = RunKxcall(Concat(Concat(app.HostArgs(), call), {"--packets"}));
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(json::parse(run.out), json::parse(R"([
      {"fields": ["index", "stuName"], "rows": [[1, "张三"], [2, null]]}, "plain"])"));

  // Without --packets the same packet is printed as a plain string.
  const ToolRun plain = RunKxcall(Concat(app.HostArgs(), call));
  ASSERT_EQ(plain.exit_code, 0) << plain.err;
  EXPECT_TRUE(json::parse(plain.out)[0].is_string());
}

TEST(Kxcall, TimeSendsCommand13) {
  AppPeer app("127.0.0.57");
  const ToolRun run = RunKxcall(Concat(app.HostArgs(), {"--time"}));
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(json::parse(run.out), json::parse(R"(["2026-12-12T08:30:00"])"));
  // A direct --host run sends the time request alone, with no login before it.
  ASSERT_EQ(app.peer.Requests().size(), 1u);
  EXPECT_EQ(app.peer.Requests()[0].command, kCmdServerTime);
}

TEST(Kxcall, DispatchLooksUpLogsInAndCalls) {
  AppPeer app("127.0.0.58");
  app.reply = {Variant::Int32(1)};
  // Same address as the application peer but another ephemeral port, so the tool must use the port
  // from the lookup reply.
  ScriptPeer dispatch("127.0.0.58");
  dispatch.SetHandler([&app](const PeerRequest&) -> PeerScript {
    return {PeerAction::Reply({Variant::Text(app.peer.address()), Variant::Int32(app.peer.port())})};
  });
  const std::vector<std::string> args = {
      "--dispatch",  dispatch.address(), "--dispatch-port", std::to_string(dispatch.port()),
      "--enterprise", "9901",            "--user",          "admin",
      "--password",  "secret",           "CommonSvr",       "CommonSvr_GetDueBillInfo"};

  ToolRun run = RunKxcall(args);
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(json::parse(run.out), json::parse("[1]"));
  ASSERT_EQ(dispatch.Requests().size(), 1u);
  EXPECT_EQ(dispatch.Requests()[0].command, kCmdServerLookup);
  EXPECT_EQ(dispatch.Requests()[0].values, std::vector<Variant>{Variant::Text("9901")});
  // The lookup carries only the enterprise text; the application server then sees a login with the
  // user first and the enterprise third, then the call.
  ASSERT_EQ(app.peer.Requests().size(), 2u);
  EXPECT_EQ(app.peer.Requests()[0].command, kCmdLogin);
  EXPECT_EQ(app.peer.Requests()[0].values[0], Variant::Text("admin"));
  EXPECT_EQ(app.peer.Requests()[0].values[2], Variant::Text("9901"));
  EXPECT_EQ(app.peer.Requests()[1].command, kCmdRemoteCall);

  app.status = "用户名或密码错误";
  // Requests accumulate on the peer across runs, so the refused login becomes the third request.
  run = RunKxcall(args);
  EXPECT_EQ(run.exit_code, 3);
  EXPECT_NE(run.err.find("用户名或密码错误"), std::string::npos) << run.err;
  EXPECT_EQ(app.peer.Requests().size(), 3u);  // no call after a refused login
}

TEST(Kxcall, ConnectionFailuresExitWith2) {
  ScriptPeer dispatch("127.0.0.59");
  dispatch.SetHandler([](const PeerRequest&) -> PeerScript {
    return {PeerAction::Reply({Variant::Text(""), Variant::Int32(0)})};
  });
  // Port 9 is taken to have no listener on this address; the third case is a dispatch reply with
  // an empty host and port 0.
  const std::vector<std::vector<std::string>> cases = {
      {"--host", "127.0.0.59", "--port", "9", "S", "M"},  // nothing listens
      {"--dispatch", "127.0.0.59", "--dispatch-port", "9", "--enterprise", "1", "--user", "u",
       "--password", "p", "S", "M"},
      // The dispatch server knows no server for the enterprise.
      {"--dispatch", "127.0.0.59", "--dispatch-port", std::to_string(dispatch.port()),
       "--enterprise", "1", "--user", "u", "--password", "p", "S", "M"},
  };
  for (const auto& args : cases) {
    const ToolRun run = RunKxcall(args);
    // args[1] names the failing case: the --host value or the dispatch address.
    EXPECT_EQ(run.exit_code, 2) << args[1] << " " << run.err;
    EXPECT_FALSE(run.err.empty());
    EXPECT_TRUE(run.out.empty());
  }
}

TEST(Kxcall, BadArgumentsExitWith4AndShowTheUsage) {
  // Each case breaks one rule: no server, no service or method, an unparsable or untyped
  // parameter, a negative result count, dispatch without credentials, --host with --dispatch, or
  // an unknown option.
  const std::vector<std::vector<std::string>> cases = {
      {"S", "M"},                                           // no server
      {"--host", "127.0.0.59"},                             // no service or method
      {"--host", "127.0.0.59", "S", "M", "i:abc"},          // bad parameter
      {"--host", "127.0.0.59", "S", "M", "42"},             // untyped parameter
      {"--host", "127.0.0.59", "--results", "-1", "S", "M"},
      {"--dispatch", "127.0.0.59", "--enterprise", "1", "S", "M"},  // no user or password
      {"--host", "127.0.0.59", "--dispatch", "127.0.0.59", "S", "M"},
      {"--host", "127.0.0.59", "--bogus", "S", "M"},
  };
  for (const auto& args : cases) {
    const ToolRun run = RunKxcall(args);
    EXPECT_EQ(run.exit_code, 4) << run.err;
    EXPECT_NE(run.err.find("Usage:"), std::string::npos) << run.err;
    EXPECT_TRUE(run.out.empty());
  }
}

#ifdef KX_SANDBOX_PATH
// Returns whether a TCP connect to the address and port succeeds, used to poll until the sandbox
// listens.
bool Accepts(const std::string& address, uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  inet_pton(AF_INET, address.c_str(), &a.sin_addr);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

// kx-sandbox with its demo site on an address of its own.
class SandboxProcess {
 public:
  explicit SandboxProcess(const std::string& address) {
    // Tries at most 200 times 25 ms, about 5 s, for port 4002 to accept; on timeout the
    // constructor returns anyway and Running decides.
    child_ = platform::SpawnProcess(KX_SANDBOX_PATH, {"--listen", address, "--admin-port", "-1"});
    for (int i = 0; child_ && i < 200 && !Accepts(address, 4002); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  ~SandboxProcess() {
    child_.Signal(SIGTERM);
    child_.Wait();
  }
  bool Running() { return child_ && !child_.Poll(); }

 private:
  platform::ChildProcess child_;
};

TEST(KxcallSandbox, LooksUpLogsInAndReadsTheWaitingList) {
  SandboxProcess sandbox("127.0.0.53");
  ASSERT_TRUE(sandbox.Running());
  // The enterprise is given with spaces around it and still logs in.
  const std::vector<std::string> login = {"--dispatch", "127.0.0.53", "--enterprise", " 1001 ",
                                          "--user",     "CLIENTUSER"};
  ToolRun run = RunKxcall(Concat(login, {"--password", "Rk7vTq2mLw", "VMSCarManageSvr",
                                         "CarManageIntf_GetStrHouJiaoList", "i:101", "i:0",
                                         "--packets"}));
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const json result = json::parse(run.out);
  ASSERT_EQ(result.size(), 1u);
  ASSERT_TRUE(result[0].is_object()) << run.out;
  const json& fields = result[0]["fields"];
  EXPECT_NE(std::find(fields.begin(), fields.end(), "index"), fields.end());
  EXPECT_NE(std::find(fields.begin(), fields.end(), "StuName"), fields.end());
  EXPECT_FALSE(result[0]["rows"].empty());

  // A wrong password ends the run with exit code 3 and the server's message on stderr.
  run = RunKxcall(Concat(login, {"--password", "wrong", "--time"}));
  EXPECT_EQ(run.exit_code, 3);
  EXPECT_NE(run.err.find("用户名或密码错误！"), std::string::npos) << run.err;
}
#endif

}  // namespace
}  // namespace kx
