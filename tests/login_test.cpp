/*
 * Tests the client's login path against scripted loopback peers: finding the application server
 * through the dispatch hosts, the lookup thread, the login call with the values it stores, and the
 * step-by-step outcomes of LookUpServer and ConnectAndLogin. Dispatch and AppServer each start a
 * ScriptPeer on their own loopback address that gives a fixed answer, and that peer's Requests()
 * records what the client sent. The LoginFixture supplies dm and Configure, which sets the two
 * dispatch addresses before each case. Cases within a test share the fixture's connections and the
 * Global context, so their order in the tables matters.
 */
#include "clientlib/login.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "clientlib/dm.h"
#include "clientlib/global_context.h"
#include "clientlib/settings.h"
#include "clientlib/wire.h"
#include "platform/machine_identity.h"
#include "tests/support/login_peers.h"
#include "tests/support/script_peer.h"

namespace kx {
namespace {

using test::AppServer;
using test::Dispatch;
using test::PeerAction;
using test::PeerRequest;
using test::PeerScript;
using test::ScriptPeer;
using LoginTest = test::LoginFixture;

TEST_F(LoginTest, ResolveServerAsksTheConfiguredDispatchHostsOnPort4002) {
  struct Case {
    const char* name;
    std::string ip, ip1;
    bool found;
    std::string host;
    int32_t port;
  };
  // Each Dispatch answers a lookup with the given host and port; slow waits 600 ms before
  // answering, and none answers an empty host with port 0.
  Dispatch a("127.0.0.41", Variant::Text("app-a.example"), Variant::Int32(4101));
  Dispatch b("127.0.0.42", Variant::Text("app-b.example"), Variant::Int32(4102));
  Dispatch slow("127.0.0.43", Variant::Text("app-slow.example"), Variant::Int32(4103),
                std::chrono::milliseconds(600));
  Dispatch none("127.0.0.44", Variant::Text(""), Variant::Int32(0));
  const Case cases[] = {
      // The port behind the host is cut off: the lookup still goes to 4002.
      {"ip with port", "127.0.0.41:4999", "", true, "app-a.example", 4101},
      {"only IP1", "", "127.0.0.42", true, "app-b.example", 4102},
      {"primary before secondary", "127.0.0.41", "127.0.0.42", true, "app-a.example", 4101},
      {"secondary when the primary has none", "127.0.0.44", "127.0.0.42", true, "app-b.example",
       4102},
      // A primary that cannot be reached answers at once and ends the wait
      // before the secondary's late answer.
      {"fast failure ends the wait", "127.0.0.45", "127.0.0.43", false, "", 0},
      {"nothing configured", "", "", false, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Configure(c.ip, c.ip1);
    // Non-empty starting values show that a failed lookup resets host to "" and port to 0 instead
    // of leaving them as they were.
    std::string host = "stale";
    int32_t port = -1;
    EXPECT_EQ(ResolveServer("1101", host, port, kDispatchPort), c.found);
    if (c.found) {
      EXPECT_EQ(host, c.host);
      EXPECT_EQ(port, c.port);
    } else {
      EXPECT_EQ(host, "");
      EXPECT_EQ(port, 0);
    }
  }
  // Only a and b are checked: every request they received must be a server lookup whose single
  // value is the text "1101".
  for (const ScriptPeer* p : {&a.peer, &b.peer})
    for (const PeerRequest& r : p->Requests()) {
      EXPECT_EQ(r.command, kCmdServerLookup);
      EXPECT_EQ(r.values, std::vector<Variant>{Variant::Text("1101")});
    }
}

TEST_F(LoginTest, LookupThreadCutsThePortAndReportsUnreachableServers) {
  // Everything from the first colon is cut off, unless the colon is the first character, in which
  // case the text is kept whole.
  EXPECT_EQ(TLoginThread::ConnectHost("127.0.0.41:4999"), "127.0.0.41");
  EXPECT_EQ(TLoginThread::ConnectHost("dispatch.example"), "dispatch.example");
  EXPECT_EQ(TLoginThread::ConnectHost(":4002"), ":4002");  // a colon first is kept

  TLoginThread t("127.0.0.45", kDispatchPort, "1101");
  EXPECT_EQ(t.FoundHost(), Variant::Text(""));
  EXPECT_EQ(t.FoundPort(), Variant::Int32(0));
  t.Start();
  t.WaitFor();
  EXPECT_EQ(t.FoundHost(), Variant::Text("0.0.0.0"));
  EXPECT_EQ(t.FoundPort(), Variant::Int32(0));
}

TEST_F(LoginTest, LoginStoresTheSixteenValuesWhereTheContextKeepsThem) {
  AppServer app("127.0.0.48");
  Configure("", "");
  dm->MainConnection->Host = app.peer.address();
  dm->MainConnection->Port = app.peer.port();

  // Not connected: nothing is sent and the status keeps its value.
  std::string status = "unchanged";
  dm->Login("admin", "secret", status, "extra", "4401");
  EXPECT_EQ(status, "unchanged");

  dm->MainConnection->Open();
  dm->Login("admin", "secret", status, "extra", "4401");
  EXPECT_EQ(status, "登录成功");
  ASSERT_EQ(app.peer.Requests().size(), 1u);
  const std::vector<Variant> sent = app.peer.Requests()[0].values;
  // The login request carries eight values; here index 2 is the last argument ("4401"), index 5 is
  // empty and index 7 is the fourth argument ("extra").
  ASSERT_EQ(sent.size(), 8u);
  EXPECT_EQ(sent[2], Variant::Text("4401"));
  EXPECT_EQ(sent[5], Variant::Text(""));
  EXPECT_EQ(sent[7], Variant::Text("extra"));

  // The peer's answer values are spread over several fields of Global and over LoginValue16; this
  // checks one entry from each group.
  EXPECT_EQ(Global.LoginTexts[0], "v1");
  EXPECT_EQ(Global.LoginTexts[3], "v4");
  EXPECT_EQ(Global.Integers[4], 5);
  EXPECT_EQ(Global.Value6, "v6");
  EXPECT_EQ(Global.PairA[0], 8);
  EXPECT_EQ(Global.Value9, "v9");
  EXPECT_EQ(Global.PairB[0], 10);
  EXPECT_EQ(Global.Value11, 11);
  EXPECT_EQ(Global.PairC[0], 12);
  EXPECT_EQ(Global.Value13, 13);
  EXPECT_EQ(Global.Value14, 14);
  EXPECT_EQ(Global.Value15, "v15 中文");
  EXPECT_EQ(LoginValue16, "v16");
}

TEST_F(LoginTest, LookUpServerAndConnectAndLoginReportTheStepThatFailed) {
  using Step = LoginOutcome::Step;
  Configure("", "");
  AppServer good("127.0.0.53"), refusing("127.0.0.53", "密码错误"), silent("127.0.0.53", "");
  Dispatch d("127.0.0.54", Variant::Text(good.peer.address()), Variant::Int32(good.peer.port()));
  // The port is sent as text rather than Int32, which makes the answer unusable as an address.
  Dispatch bad("127.0.0.55", Variant::Text("app.example"), Variant::Text("not a port"));

  struct LookupCase {
    const char* name;
    std::string dispatch;
    Step step;
    int32_t code;
  };
  const LookupCase lookups[] = {
      {"nobody listens", "127.0.0.56", Step::kReachDispatch, ECONNREFUSED},
      {"an answer that is no address", "127.0.0.55", Step::kLookup, 0},
      {"found, with a port behind the host", "127.0.0.54:4999", Step::kDone, 0},
  };
  for (const LookupCase& c : lookups) {
    SCOPED_TRACE(c.name);
    const LoginOutcome found = LookUpServer(*dm->DispatchConnection, c.dispatch, "1101");
    EXPECT_EQ(found.step, c.step);
    EXPECT_EQ(found.error_code, c.code);
    // raised is set only when the lookup step itself failed, not when the dispatch host could not
    // be reached.
    EXPECT_EQ(found.raised, c.step == Step::kLookup);
    // The dispatch connection is closed after every lookup, whether it succeeded or not.
    EXPECT_FALSE(dm->DispatchConnection->Connected());
    if (c.step == Step::kDone) {
      EXPECT_EQ(found.host, good.peer.address());
      EXPECT_EQ(found.port, good.peer.port());
    }
  }

  struct LoginCase {
    const char* name;
    int32_t port;
    Step step;
    std::string status;
    int32_t code;
  };
  // No peer listens on 4009, so the connect step fails with ECONNREFUSED; a refusal with an empty
  // reason gets the default failure text instead.
  const LoginCase logins[] = {
      {"nobody listens", 4009, Step::kConnect, "", ECONNREFUSED},
      {"refused", refusing.peer.port(), Step::kRefused, "密码错误", 0},
      {"refused without a reason", silent.peer.port(), Step::kRefused, "登录失败！", 0},
      {"logged in", good.peer.port(), Step::kDone, "登录成功", 0},
  };
  for (const LoginCase& c : logins) {
    SCOPED_TRACE(c.name);
    const LoginOutcome login =
        ConnectAndLogin(*dm, "127.0.0.53", c.port, "ADMIN", "secret", "", "1101");
    EXPECT_EQ(login.step, c.step);
    EXPECT_FALSE(login.raised);
    EXPECT_EQ(login.status, c.status);
    EXPECT_EQ(login.error_code, c.code);
    EXPECT_EQ(login.host, "127.0.0.53");
    EXPECT_EQ(login.port, c.port);
    // Only a successful login keeps the connection, and only it stores values.
    EXPECT_EQ(dm->MainConnection->Connected(), c.step == Step::kDone);
    // The successful case comes last in the table, so the earlier cases still see LoginTexts[0]
    // empty; reordering the table would break this check.
    EXPECT_EQ(Global.LoginTexts[0], c.step == Step::kDone ? "v1" : "");
  }
}

}  // namespace
}  // namespace kx
