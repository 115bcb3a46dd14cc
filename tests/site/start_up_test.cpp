// The start-up checks: the XP marker decides whether the browser runtime and
// the update check run; the launch-path check over a fake process table.
#include <gtest/gtest.h>

#include "platform/os_version.h"
#include "site/shell/start_up.h"

namespace kx {
namespace {

using platform::OsVersion;
using platform::ProcessEntry;

struct Trace {
  std::vector<std::string> steps;
  bool runtime_answer = true;
  std::vector<ProcessEntry> table;

  StartUpSteps Steps() {
    StartUpSteps s;
    s.StartBrowserRuntime = [this](int, char**) {
      steps.push_back("runtime");
      return runtime_answer;
    };
    s.StartUpUpdateCheck = [this] { steps.push_back("update"); };
    s.ProcessTable = [this] {
      steps.push_back("processes");
      return table;
    };
    s.OwnExeFile = "ZIReze_ZENTA";
    return s;
  }
};

class StartUpTest : public testing::Test {
 protected:
  void TearDown() override { platform::SetOsVersionForTesting(std::nullopt); }
};

TEST_F(StartUpTest, WindowsXpSkipsTheBrowserRuntimeAndTheUpdateCheck) {
  struct Case {
    OsVersion os;
    const char* marker;
    std::vector<std::string> steps;
  };
  const std::vector<std::string> all = {"runtime", "update", "processes"};
  const Case cases[] = {
      {{5, 1, true}, "Windows Xp", {"processes"}},
      {{5, 2, true}, "", all},   // the 64-bit generation and its server sibling
      {{5, 0, true}, "", all},
      {{6, 1, true}, "", all},
      {{5, 1, false}, "", all},  // not of the NT family
  };
  for (const Case& c : cases) {
    platform::SetOsVersionForTesting(c.os);
    Trace t;
    t.table = {{10, 1, "launcher", ""}, {11, 10, "ZIReze_ZENTA", ""}};
    const auto outcome = RunStartUpChecks(t.Steps());
    EXPECT_EQ(outcome.WindowsXp, c.marker) << c.os.Major << "." << c.os.Minor;
    EXPECT_EQ(t.steps, c.steps) << c.os.Major << "." << c.os.Minor;
    EXPECT_TRUE(outcome.Run);
  }
}

TEST_F(StartUpTest, ARuntimeSubprocessEndsBeforeEverythingElse) {
  platform::SetOsVersionForTesting(OsVersion{10, 0, true});
  Trace t;
  t.runtime_answer = false;
  const auto outcome = RunStartUpChecks(t.Steps());
  EXPECT_FALSE(outcome.Run);
  EXPECT_EQ(t.steps, std::vector<std::string>{"runtime"});
}

TEST_F(StartUpTest, StartedFromTheShellEndsSilentlyAfterTheUpdateCheck) {
  for (OsVersion os : {OsVersion{10, 0, true}, OsVersion{5, 1, true}}) {
    platform::SetOsVersionForTesting(os);
    Trace t;
    t.table = {{1, 0, "systemd", ""}, {900, 1, "nautilus", ""}, {950, 900, "ZIReze_ZENTA", ""}};
    EXPECT_FALSE(RunStartUpChecks(t.Steps()).Run);
    EXPECT_EQ(t.steps.back(), "processes");
  }
}

TEST(LaunchPathCheck, Table) {
  struct Case {
    const char* what;
    std::vector<ProcessEntry> table;
    bool passes;
  };
  const Case cases[] = {
      {"parent is the shell", {{7, 1, "explorer.exe", ""}, {30, 7, "ZIReze_ZENTA", ""}}, false},
      {"names without regard to case",
       {{7, 1, "EXPLORER.EXE", ""}, {30, 7, "zireze_zenta", ""}}, false},
      {"a file manager of this platform", {{7, 1, "Thunar", ""}, {30, 7, "ZIReze_ZENTA", ""}}, false},
      {"no shell running", {{5, 1, "launcher", ""}, {30, 5, "ZIReze_ZENTA", ""}}, true},
      {"a shell that is not the parent",
       {{7, 1, "explorer.exe", ""}, {8, 1, "launcher", ""}, {30, 8, "ZIReze_ZENTA", ""}}, true},
      {"restarted by the old instance",
       {{7, 1, "explorer.exe", ""}, {30, 8, "ZIReze_ZENTA", ""}, {31, 30, "ZIReze_ZENTA", ""}},
       true},
      {"the last-listed instance counts",
       {{7, 1, "explorer.exe", ""}, {30, 8, "ZIReze_ZENTA", ""}, {31, 7, "ZIReze_ZENTA", ""}},
       false},
      {"the last-listed shell counts",
       {{6, 1, "nautilus", ""}, {7, 1, "explorer.exe", ""}, {30, 6, "ZIReze_ZENTA", ""}}, true},
      {"neither found", {{5, 1, "launcher", ""}}, false},
      {"started from outside the PID namespace (parent id 0)", {{30, 0, "ZIReze_ZENTA", ""}},
       true},
      {"a shell but no entry of the program", {{7, 1, "explorer.exe", ""}}, true},
  };
  for (const Case& c : cases) EXPECT_EQ(LaunchPathCheck(c.table, "ZIReze_ZENTA"), c.passes) << c.what;
}

}  // namespace
}  // namespace kx
