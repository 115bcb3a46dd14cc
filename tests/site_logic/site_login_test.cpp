// The site client's login without its window: what RunSiteLogin returns for
// each way a login ends, and what it leaves behind.
#include "site/logic/site_login.h"

#include <gtest/gtest.h>

#include "clientlib/dm.h"
#include "clientlib/global_context.h"
#include "clientlib/ini_file.h"
#include "tests/support/sandbox_env.h"

namespace kx {
namespace {

using Step = LoginOutcome::Step;

class SiteLoginTest : public testing::Test {
 protected:
  void SetUp() override {
    // The host config starts with an empty [Host] section. Any key read before a login writes back
    // therefore comes out as the "<missing>" default.
    env_ = std::make_unique<test::SandboxEnv>(test::SandboxEnv::Quiet(KX_TEST_LISTEN),
                                              "[Host]\n");
    // Resets the global context so no test sees values left by another, then points the API host
    // at the sandbox.
    Global = ContextValues{};
    Global.Texts[kTextApiHost] = KX_TEST_LISTEN;
  }
  void TearDown() override { env_.reset(); }

  // The typed user name and the user name are the same here; only the typed password is set.
  static SiteLoginRequest Request(std::string enterprise, std::string user, std::string password) {
    SiteLoginRequest r;
    r.enterprise = std::move(enterprise);
    r.user_typed = user;
    r.user_name = user;
    r.password_typed = std::move(password);
    r.version = "1.0.0.1";
    return r;
  }
  // The "<missing>" default tells an absent key apart from an empty one.
  std::string Cfg(const std::string& key) {
    return IniFile(env_->HostCfg()).ReadString("Host", key, "<missing>");
  }

  std::unique_ptr<test::SandboxEnv> env_;
};

TEST_F(SiteLoginTest, ASuccessfulLoginReturnsTheUserAndWritesBack) {
  const SiteLoginResult r = RunSiteLogin(Request("1001", "ADMIN", "admin123"));
  ASSERT_TRUE(r.Ok()) << int(r.login.step) << " " << r.failure;
  EXPECT_TRUE(r.details);
  EXPECT_EQ(r.user_id, 2);
  EXPECT_EQ(r.true_name, "管理员");
  EXPECT_EQ(r.site_name, "青禾驾驶培训考场");
  EXPECT_EQ(r.func_ids.size(), 12u);
  EXPECT_EQ(r.func_ids.front(), "243");
  EXPECT_EQ(r.login.status, "登录成功");
  // After a success the main connection stays open and the dispatch connection is closed.
  EXPECT_TRUE(DM->MainConnection->Connected());
  EXPECT_FALSE(DM->DispatchConnection->Connected());
  EXPECT_EQ(Global.Texts[kTextTrueName], "管理员");
  // A successful login makes exactly one system-log call.
  EXPECT_EQ(env_->CountCalls("Common_SysLog"), 1);
  // A success writes the enterprise and the user back to the host config.
  EXPECT_EQ(Cfg("Danwei"), "1001");
  EXPECT_EQ(Cfg("User"), "ADMIN");
}

TEST_F(SiteLoginTest, EachFailureNamesItsStepAndWritesNothingBack) {
  struct Case {
    const char* name;
    std::string api_host, enterprise, password;
    Step step;
    std::string status;
  };
  // Traced by step: a dispatch address nobody serves fails at kReachDispatch, an unknown
  // enterprise fails at kConnect, and a wrong password is refused by the server with its own
  // status text.
  const Case cases[] = {
      {"no dispatch server", "127.0.0.179", "1001", "admin123", Step::kReachDispatch, ""},
      // The dispatch server knows no server: there is no address to connect to.
      {"unknown enterprise", KX_TEST_LISTEN, "9999", "admin123", Step::kConnect, ""},
      {"wrong password", KX_TEST_LISTEN, "1001", "wrong", Step::kRefused, "用户名或密码错误！"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case sets its own API host before the login.
    Global.Texts[kTextApiHost] = c.api_host;
    const SiteLoginResult r = RunSiteLogin(Request(c.enterprise, "ADMIN", c.password));
    EXPECT_EQ(r.login.step, c.step);
    EXPECT_FALSE(r.login.raised);
    EXPECT_EQ(r.login.status, c.status);
    // Only failures before the server's answer are checked for a non-zero error code.
    if (c.step != Step::kRefused) {
      EXPECT_NE(r.login.error_code, 0);
    }
    EXPECT_FALSE(r.details);
    EXPECT_FALSE(DM->MainConnection->Connected());
    EXPECT_EQ(Cfg("Danwei"), "<missing>");
  }
  // None of the failures reached the details step.
  EXPECT_EQ(env_->CountCalls("GetBaseinfo"), 0);
}

TEST_F(SiteLoginTest, AFailedDetailsStepKeepsTheConnectionAndWhatWasRead) {
  // GetBaseinfo code 0: the failure text, nothing read.
  env_->Box().faults().Arm({.target = "GetBaseinfo", .kind = sandbox::FaultKind::kReply,
                            .values = {Variant::Int32(0), Variant::Text(""), Variant::Text("")}});
  // The login itself succeeds. The details fail with the generic text, and the connection stays
  // open.
  SiteLoginResult r = RunSiteLogin(Request("1001", "ADMIN", "admin123"));
  EXPECT_TRUE(r.login.Ok());
  EXPECT_EQ(r.failure, "登录失败，请稍后再试！");
  EXPECT_FALSE(r.details);
  EXPECT_TRUE(DM->MainConnection->Connected());

  // A damaged due-bill answer after the details: a failed attempt that keeps
  // the details it had read, and no system-log entry.
  env_->Box().faults().Arm({.target = "CommonSvr_GetDueBillInfo",
                            .kind = sandbox::FaultKind::kReply,
                            .values = {Variant::Text("x")}});
  // With the due-bill answer damaged, the details already read (user_id 2) are kept. There is no
  // system-log entry and nothing is written back.
  r = RunSiteLogin(Request("1001", "ADMIN", "admin123"));
  EXPECT_EQ(r.failure, "登录失败，请稍后再试！");
  EXPECT_TRUE(r.details);
  EXPECT_EQ(r.user_id, 2);
  EXPECT_EQ(env_->CountCalls("Common_SysLog"), 0);
  EXPECT_EQ(Cfg("Danwei"), "<missing>");
}

}  // namespace
}  // namespace kx
