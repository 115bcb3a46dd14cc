/*
 * Tests how the installation root is found from the program's path or from test overrides, and how
 * settings are read from and written back to Conf/Host.cfg under that root. Section and key names
 * match in any case, and a missing file or key falls back to built-in defaults. Writes keep
 * comments and other sections in place. Port-group host lookups and the choice between production
 * and test platform hosts are checked against the built-in constants. The fixture points the
 * program path into a temporary folder before each test and clears it afterwards, so every read
 * sees only what that test wrote.
 */
#include "clientlib/settings.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "platform/program_path.h"
#include "tests/support/temp_dir.h"

namespace kx {
namespace {

namespace fs = std::filesystem;
using test::ReadFile;
using test::TempDir;
using test::WriteFile;

// The root is the folder above the program's own folder, ending in a slash. A program one level
// deep gives "/", and an empty path gives an empty root.
TEST(InstallationRoot, ParentOfTheProgramsFolder) {
  struct Case {
    const char* program;
    const char* root;
  } cases[] = {
      {"/opt/app/Bin/VMSWaitCar", "/opt/app/"},
      {"/Bin/P", "/"},  // program in a folder of the top folder
      {"/P", "/"},
      {"", ""},
  };
  // Streaming the program path names the failing case in the message.
  for (const auto& c : cases) EXPECT_EQ(RootFolderOf(c.program), c.root) << c.program;

  // Without an override: the running test program's own installation.
  std::string expected = fs::path(platform::ProgramPath()).parent_path().parent_path().string();
  // parent_path already yields "/" for a top-level folder, so the slash is added only when it is
  // missing, matching RootFolderOf's form.
  if (expected.back() != '/') expected += '/';
  EXPECT_EQ(RootFolder(), expected);
  EXPECT_EQ(HostCfgPath(), expected + "Conf/Host.cfg");
}

// The root override takes precedence over the program path override. Clearing the root override
// with an empty string falls back to the program override's root "/", and clearing that as well
// restores the running program's own root.
TEST(InstallationRoot, OverridesForTests) {
  SetProgramPathOverride("/Bin/P");
  EXPECT_EQ(HostCfgPath(), "/Conf/Host.cfg");
  SetRootFolderOverride("/srv/kx");  // a missing "/" is added
  EXPECT_EQ(RootFolder(), "/srv/kx/");
  SetRootFolderOverride("");
  EXPECT_EQ(RootFolder(), "/");
  SetProgramPathOverride("");
  EXPECT_NE(RootFolder(), "/");
}

class HostCfgTest : public ::testing::Test {
 protected:
  // Each test's program sits at <temp>/Bin/..., so the temporary folder is the root and Host.cfg
  // resolves to <temp>/Conf/Host.cfg.
  void SetUp() override { SetProgramPathOverride((dir_ / "Bin" / "ZIReze_ZENTA").string()); }
  // Clearing the override keeps later tests from resolving paths into this fixture's temporary
  // folder.
  void TearDown() override { SetProgramPathOverride(""); }
  // Later reads see the new text, so a test can rewrite the file between checks.
  void WriteHostCfg(std::string_view text) { WriteFile(dir_ / "Conf" / "Host.cfg", text); }
  TempDir dir_;
};

// With no file, text keys read as empty, numbers read as 0, and host lookups return the built-in
// defaults.
TEST_F(HostCfgTest, MissingFileGivesDefaults) {
  EXPECT_EQ(HostCfgPath(), (dir_ / "Conf" / "Host.cfg").string());
  EXPECT_EQ(ConfiguredServerAddress(), "");
  EXPECT_EQ(ReadIsTest(), 0);
  EXPECT_EQ(ReadIsTestText(), "");
  EXPECT_EQ(ReadDanwei(), "");
  EXPECT_EQ(ReadUser(), "");
  EXPECT_EQ(ReadModelCount(), 0);
  EXPECT_EQ(HostForPortGroup(kDispatchPort, "IP"), DefaultHostForPortGroup(kDispatchPort, "IP"));
  EXPECT_EQ(HostForPortGroup(kDispatchPort, "IP1"), DefaultHostForPortGroup(kDispatchPort, "IP1"));
  PlatformHosts hosts = ConfiguredPlatformHosts();
  EXPECT_EQ(hosts.WebHost, kWebHost);
  EXPECT_EQ(hosts.ApiHost, kApiHost);
}

// A key that is present but empty reads as the empty string, not the default. A key that is
// absent, like IP1 here, still falls back.
TEST_F(HostCfgTest, EmptyIpIsEmptyNotTheDefault) {
  WriteHostCfg("[Host]\nIP=\n");
  EXPECT_EQ(ConfiguredServerAddress(), "");
  EXPECT_EQ(HostForPortGroup(kDispatchPort, "IP"), "");
  EXPECT_EQ(HostForPortGroup(kDispatchPort, "IP1"), "dispatch2.kestrix.invalid");
  WriteHostCfg("[host]\nip=10.0.0.9:4002\nIp1=backup\n");
  EXPECT_EQ(ConfiguredServerAddress(), "10.0.0.9:4002");  // the port stays: the lookup cuts it
  EXPECT_EQ(HostForPortGroup(kDispatchPort, "IP1"), "backup");
}

// Only the exact text "10" selects the test hosts. "1", "11", an empty value and non-digits all
// keep production, while ReadIsTestText returns the raw text in every case.
TEST_F(HostCfgTest, OnlyIsTestTenSelectsTheTestPlatform) {
  struct Case {
    const char* value;
    bool test_hosts;
  } cases[] = {{"10", true}, {"1", false}, {"0", false}, {"", false}, {"11", false}, {"x", false}};
  for (const auto& c : cases) {
    WriteHostCfg(std::string("[Host]\nIsTest=") + c.value + "\n");
    PlatformHosts hosts = ConfiguredPlatformHosts();
    EXPECT_EQ(hosts.WebHost, c.test_hosts ? kTestWebHost : kWebHost) << c.value;
    EXPECT_EQ(hosts.ApiHost, c.test_hosts ? kTestApiHost : kApiHost) << c.value;
    EXPECT_EQ(ReadIsTestText(), c.value);
  }
}

// Writing DanWei replaces the existing line in place whatever its case, and the new User key goes
// at the end of [Host], before [model]. The leading comment and the other section come back byte
// for byte.
TEST_F(HostCfgTest, LastLoginIsWrittenBackKeepingTheRest) {
  WriteHostCfg("; site 12\n[Host]\nIP=10.0.0.9\nDanWei=1001\n[model]\ncount=2\n1=A.so\n2=B.so\n");
  EXPECT_EQ(ReadDanwei(), "1001");  // "DanWei" and "Danwei" are one key
  ASSERT_TRUE(WriteDanwei("2002"));
  ASSERT_TRUE(WriteUser("张三"));
  EXPECT_EQ(ReadFile(dir_ / "Conf" / "Host.cfg"),
            "; site 12\n[Host]\nIP=10.0.0.9\nDanWei=2002\nUser=张三\n"
            "[model]\ncount=2\n1=A.so\n2=B.so\n");
  EXPECT_EQ(ReadDanwei(), "2002");
  EXPECT_EQ(ReadUser(), "张三");
  EXPECT_EQ(ReadModelCount(), 2);
  EXPECT_EQ(ReadModelName(1), "A.so");
  EXPECT_EQ(ReadModelName(2), "B.so");
  // A model number past count reads as empty.
  EXPECT_EQ(ReadModelName(3), "");
}

// Endpoint keys override the built-in hosts. Surrounding spaces are trimmed, and an empty or
// absent key keeps the constant. With IsTest=10, ConfiguredPlatformHosts picks the Test entries.
TEST_F(HostCfgTest, EndpointOverrides) {
  WriteHostCfg(
      "[Host]\nIsTest=10\n"
      "[endpoints]\nWeb=127.0.0.5:8080\nApi=\nTestWeb= 127.0.0.6:8081 \nTestApi=127.0.0.6\n"
      "TestUpdate=127.0.0.7\nCustomerService=http://127.0.0.5:8080/chat\n");
  Endpoints e = ReadEndpoints();
  EXPECT_EQ(e.Web, "127.0.0.5:8080");
  EXPECT_EQ(e.Api, kApiHost);  // empty keeps the constant
  EXPECT_EQ(e.TestWeb, "127.0.0.6:8081");
  EXPECT_EQ(e.TestApi, "127.0.0.6");
  EXPECT_EQ(e.Update, kUpdateHost);
  EXPECT_EQ(e.TestUpdate, "127.0.0.7");
  EXPECT_EQ(e.CustomerService, "http://127.0.0.5:8080/chat");
  PlatformHosts hosts = ConfiguredPlatformHosts();
  EXPECT_EQ(hosts.WebHost, "127.0.0.6:8081");
  EXPECT_EQ(hosts.ApiHost, "127.0.0.6");
  // An IsTest value of 1 selects the production entries from the same endpoints.
  PlatformHosts production = SelectPlatformHosts(e, 1);
  EXPECT_EQ(production.WebHost, "127.0.0.5:8080");
  EXPECT_EQ(production.ApiHost, kApiHost);
}

// Each port group from kFirstPortGroup to kLastPortGroup has a primary host for "IP" in any case
// and a secondary host for any other key. All twelve names must differ, and ports outside the
// range give an empty name.
TEST(PortGroups, TwelveDistinctDefaultHosts) {
  std::set<std::string> names;
  for (int port = kFirstPortGroup; port <= kLastPortGroup; ++port) {
    std::string primary(DefaultHostForPortGroup(port, "IP"));
    std::string secondary(DefaultHostForPortGroup(port, "IP1"));
    EXPECT_EQ(DefaultHostForPortGroup(port, "ip"), primary);
    EXPECT_EQ(DefaultHostForPortGroup(port, "Other"), secondary);
    for (const auto& n : {primary, secondary}) {
      EXPECT_TRUE(n.ends_with(".invalid")) << n;
      names.insert(n);
    }
  }
  EXPECT_EQ(names.size(), 12u);
  EXPECT_EQ(DefaultHostForPortGroup(4002, "IP"), "dispatch1.kestrix.invalid");
  EXPECT_EQ(DefaultHostForPortGroup(4000, "IP"), "");
  EXPECT_EQ(DefaultHostForPortGroup(4007, "IP1"), "");
}

}  // namespace
}  // namespace kx
