// The waiting-car display's connection watch CheckLogin against scripted
// dispatch and application servers: lookup, login, keep-alive, reconnection
// and the debug-log line of each failure.
#include "waitcar/logic/connection_watch.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <regex>

#include "clientlib/dm.h"
#include "clientlib/global_context.h"
#include "clientlib/login.h"
#include "clientlib/settings.h"
#include "clientlib/wire.h"
#include "platform/machine_identity.h"
#include "tests/support/login_peers.h"
#include "tests/support/script_peer.h"

namespace kx {
namespace {

using test::AppServer;
using test::CountInLog;
using test::Dispatch;
using test::LinesWith;
using test::PeerAction;
using test::PeerRequest;
using test::ScriptPeer;
using LoginTest = test::LoginFixture;

// Every dispatch answer here lacks a usable address: an empty host, a zero port, both, or a port
// that is not a number. Each must give false, leave the flag cleared and log one failed-lookup
// line. The number is passed with blanks around it, but the logged line carries the trimmed
// number, e.g. "Danwei:2201".
TEST_F(LoginTest, DispatchAnswersWithoutAnAddressAreNotFound) {
  struct Case {
    std::string number;
    Variant host, port;
  };
  const Case cases[] = {
      {"2201", Variant::Text(""), Variant::Int32(4001)},
      {"2202", Variant::Text("app.example"), Variant::Int32(0)},
      // Neither: the lookup ends once the thread has finished.
      {"2203", Variant::Text(""), Variant::Int32(0)},
      // Not a port at all: a failed lookup.
      {"2204", Variant::Text("app.example"), Variant::Text("not a port")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.number);
    Dispatch d("127.0.0.46", c.host, c.port);
    Configure("127.0.0.46", "");
    const std::string line = "获取服务器地址失败，Danwei:" + c.number;
    // The debug log accumulates across tests, so counts are compared before and after rather than
    // taken as absolute.
    const size_t before = CountInLog(line);
    EXPECT_FALSE(CheckLogin(" " + c.number + " "));
    EXPECT_FALSE(LoggedIn);
    EXPECT_EQ(CountInLog(line), before + 1);
  }
}

// The first check asks dispatch for the address, connects and sends the login. A second check on
// the live connection sends only a server-time command and asks dispatch nothing.
TEST_F(LoginTest, CheckLoginFindsConnectsAndLogsInThenOnlyKeepsAlive) {
  AppServer app("127.0.0.47");
  Dispatch d("127.0.0.47", Variant::Text(app.peer.address()), Variant::Int32(app.peer.port()));
  Configure("127.0.0.47", "");

  ASSERT_TRUE(CheckLogin("3301"));
  EXPECT_TRUE(LoggedIn);
  EXPECT_TRUE(dm->MainConnection->Connected());
  EXPECT_EQ(dm->MainConnection->Host, app.peer.address());
  EXPECT_EQ(dm->MainConnection->Port, app.peer.port());

  ASSERT_EQ(app.Commands(), std::vector<int32_t>{kCmdLogin});
  // The login request carries two fixed texts and the unit number, then the machine's name, local
  // IP address and MAC text, with two empty fields in between.
  const std::vector<Variant> expected = {
      Variant::Text("CLIENTUSER"),        Variant::Text("Rk7vTq2mLw"),
      Variant::Text("3301"),              Variant::Text(platform::ComputerName()),
      Variant::Text(platform::LocalIpAddress()), Variant::Text(""),
      Variant::Text(platform::MacText()), Variant::Text("")};
  EXPECT_EQ(app.peer.Requests()[0].values, expected);

  // The second check right after costs one command 13 and no lookup.
  ASSERT_TRUE(CheckLogin("3301"));
  EXPECT_EQ(app.Commands(), (std::vector<int32_t>{kCmdLogin, kCmdServerTime}));
  EXPECT_EQ(d.peer.Requests().size(), 1u);
}

// A refusing server's status text is logged after "登录失败：". An empty status falls back to "登录失败！".
// Either way the connection is closed and no login text or Value15 is stored.
TEST_F(LoginTest, ARefusedLoginIsLoggedClosesTheConnectionAndStoresNothing) {
  struct Case {
    std::string number, status, logged;
  };
  const Case cases[] = {
      {"5501", "密码错误 5501", "登录失败：密码错误 5501"},
      {"5502", "", "登录失败：登录失败！"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.number);
    AppServer app("127.0.0.49", c.status);
    Dispatch d("127.0.0.49", Variant::Text(app.peer.address()), Variant::Int32(app.peer.port()));
    Configure("127.0.0.49", "");
    const size_t before = CountInLog(c.logged);
    EXPECT_FALSE(CheckLogin(c.number));
    EXPECT_FALSE(LoggedIn);
    EXPECT_FALSE(dm->MainConnection->Connected());
    EXPECT_EQ(CountInLog(c.logged), before + 1);
    EXPECT_EQ(Global.LoginTexts[0], "");
    EXPECT_EQ(Global.Value15, "");
  }
}

// After a local Close, the next check logs the reconnect line and reopens the same host and port
// without a second lookup. It then sends only a server-time command, with no new login. connection
// == 2 shows that this last request arrived over a second connection.
TEST_F(LoginTest, ADroppedConnectionIsReopenedAtTheSameAddressFirst) {
  AppServer app("127.0.0.50");
  Dispatch d("127.0.0.50", Variant::Text(app.peer.address()), Variant::Int32(app.peer.port()));
  Configure("127.0.0.50", "");
  ASSERT_TRUE(CheckLogin("6601"));

  dm->MainConnection->Close();
  const size_t before = CountInLog("已断开连接，尝试重新连接！");
  EXPECT_TRUE(CheckLogin("6601"));
  EXPECT_EQ(CountInLog("已断开连接，尝试重新连接！"), before + 1);
  EXPECT_EQ(d.peer.Requests().size(), 1u);  // no second lookup
  EXPECT_EQ(app.Commands(), (std::vector<int32_t>{kCmdLogin, kCmdServerTime}));
  EXPECT_EQ(app.peer.Requests().back().connection, 2);
}

// When the server drops the keep-alive, the check falls back to a fresh lookup and a new login.
// That gives two dispatch requests and a second kCmdLogin.
TEST_F(LoginTest, AFailedKeepAliveRediscoversAndLogsInAgain) {
  AppServer app("127.0.0.51");
  Dispatch d("127.0.0.51", Variant::Text(app.peer.address()), Variant::Int32(app.peer.port()));
  Configure("127.0.0.51", "");
  ASSERT_TRUE(CheckLogin("7701"));

  app.peer.Enqueue({PeerAction::Close()});  // the server drops the keep-alive
  EXPECT_TRUE(CheckLogin("7701"));
  EXPECT_TRUE(LoggedIn);
  EXPECT_EQ(d.peer.Requests().size(), 2u);
  EXPECT_EQ(app.Commands(), (std::vector<int32_t>{kCmdLogin, kCmdServerTime, kCmdLogin}));
}

// Nothing listens at port 4009, so the connection is refused. The single new log line must carry
// the caller prefix, the ECONNREFUSED code, and then the unit number, IP and port.
TEST_F(LoginTest, AnUnreachableApplicationServerIsLoggedWithItsAddress) {
  Dispatch d("127.0.0.52", Variant::Text("127.0.0.52"), Variant::Int32(4009));
  Configure("127.0.0.52", "");
  const std::string where = "; Danwei:8801; IP:127.0.0.52; Port:4009";
  const size_t before = LinesWith(where).size();
  EXPECT_FALSE(CheckLogin("8801"));
  const std::vector<std::string> lines = LinesWith(where);
  ASSERT_EQ(lines.size(), before + 1);
  EXPECT_NE(lines.back().find("ClientLogin | CheckLogin | "), std::string::npos) << lines.back();
  EXPECT_TRUE(std::regex_search(lines.back(), std::regex("建立连接失败，错误码：" + std::to_string(ECONNREFUSED) + "; Danwei:")))
      << lines.back();
  EXPECT_FALSE(LoggedIn);
}

// The number is only blanks, and no dispatch or application peer exists here. CheckLogin must
// return false and clear a flag that was set beforehand.
TEST_F(LoginTest, AnEmptyNumberClearsTheFlagAndSendsNothing) {
  Configure("127.0.0.45", "");
  LoggedIn = true;
  EXPECT_FALSE(CheckLogin("   "));
  EXPECT_FALSE(LoggedIn);
}

}  // namespace
}  // namespace kx
