// The start-up checks: the XP marker decides whether the browser runtime and
// the update check run; the launch-path check over a fake process table.
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/os_version.h"
#include "site/shell/start_parameters.h"
#include "site/shell/start_up.h"

namespace kx {
namespace {

using platform::OsVersion;
using platform::ProcessEntry;

// Records, in order, each start-up step that RunStartUpChecks calls. runtime_answer is what the
// runtime step returns, and table is what the process-table step returns.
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
    // The launch-path check looks this name up in the table.
    s.OwnExeFile = "ZIReze_ZENTA";
    return s;
  }
};

class StartUpTest : public testing::Test {
 protected:
  // The OS override is cleared after each test, so no other test sees it.
  void TearDown() override { platform::SetOsVersionForTesting(std::nullopt); }
};

TEST_F(StartUpTest, WindowsXpSkipsTheBrowserRuntimeAndTheUpdateCheck) {
  struct Case {
    OsVersion os;
    const char* marker;
    std::vector<std::string> steps;
  };
  // The full order when nothing is skipped: runtime, then the update check, then the process
  // table.
  const std::vector<std::string> all = {"runtime", "update", "processes"};
  // Only 5.1 in the NT family counts as XP. It sets the marker and skips both the runtime and the
  // update check, but the process table is still read.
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
    // The program's parent is "launcher", not a shell, so the launch path passes and Run stays
    // true in every case.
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
  // A false answer from the runtime ends the checks at once, before the update check and the
  // process table.
  t.runtime_answer = false;
  const auto outcome = RunStartUpChecks(t.Steps());
  EXPECT_FALSE(outcome.Run);
  EXPECT_EQ(t.steps, std::vector<std::string>{"runtime"});
}

TEST_F(StartUpTest, StartedFromTheShellEndsSilentlyAfterTheUpdateCheck) {
  for (OsVersion os : {OsVersion{10, 0, true}, OsVersion{5, 1, true}}) {
    platform::SetOsVersionForTesting(os);
    Trace t;
    // The program (950) has nautilus (900) as its parent. Run becomes false on both OS versions,
    // and the process table is the last step taken.
    t.table = {{1, 0, "systemd", ""}, {900, 1, "nautilus", ""}, {950, 900, "ZIReze_ZENTA", ""}};
    EXPECT_FALSE(RunStartUpChecks(t.Steps()).Run);
    EXPECT_EQ(t.steps.back(), "processes");
  }
}

// Going by these cases, the check takes the last-listed entry of the program and the last-listed
// shell name, compared without regard to case. It fails when that entry's parent is that shell,
// and also when neither is found.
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

// Both forms of a start with credentials read as (user, password); the
// password leaves argv's memory, the variable leaves the environment in
// every case.
TEST(StartParameters, BothFormsAndTheVariableAlwaysTaken) {
  // params is what TakeStartParameters returns, and argv_after is what argv[1..] holds once it has
  // run.
  struct Case {
    const char* what;
    std::vector<std::string> args;  // argv[1..]
    const char* variable;           // KX_SITE_PASSWORD, or none
    std::vector<std::string> params;
    std::vector<std::string> argv_after;
  };
  const Case cases[] = {
      {"two parameters", {"ADMIN", "admin123"}, nullptr, {"ADMIN", "admin123"}, {"ADMIN", ""}},
      {"the restart's form", {"AD MIN"}, "admin123", {"AD MIN", "admin123"}, {"AD MIN"}},
      {"two parameters win over the variable", {"ADMIN", "p1"}, "p2", {"ADMIN", "p1"}, {"ADMIN", ""}},
      {"one parameter alone", {"ADMIN"}, nullptr, {"ADMIN"}, {"ADMIN"}},
      {"no parameter, a stray variable", {}, "p2", {}, {}},
      {"three parameters are left as they are", {"a", "b", "c"}, "p2", {"a", "b", "c"}, {"a", "b", "c"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // storage owns the strings that argv points into, so any overwriting done in place shows up
    // when argv is read back.
    std::vector<std::string> storage = {"ZIReze_ZENTA"};
    storage.insert(storage.end(), c.args.begin(), c.args.end());
    std::vector<char*> argv;
    for (std::string& a : storage) argv.push_back(a.data());
    // The trailing null matches the layout of a real argv.
    argv.push_back(nullptr);
    // Each case sets or clears the variable itself, so no value carries over from the case before.
    if (c.variable)
      setenv(kPasswordVariable, c.variable, 1);
    else
      unsetenv(kPasswordVariable);

    EXPECT_EQ(TakeStartParameters(int(storage.size()), argv.data()), c.params);
    // The variable is gone afterwards in every case, even when it was not used.
    EXPECT_EQ(std::getenv(kPasswordVariable), nullptr);
    std::vector<std::string> after;
    // With two parameters the password slot reads back empty; with one or three, argv is left
    // unchanged.
    for (size_t i = 1; i < storage.size(); ++i) after.emplace_back(argv[i]);
    EXPECT_EQ(after, c.argv_after);
  }
  // Spaces and '=' pass through unchanged. The password travels only in the environment entry, and
  // the arguments carry only the user.
  const RestartHandOver restart = BuildRestartHandOver("AD MIN", "pa ss=1");
  EXPECT_EQ(restart.Arguments, std::vector<std::string>{"AD MIN"});
  EXPECT_EQ(restart.Environment, std::vector<std::string>{"KX_SITE_PASSWORD=pa ss=1"});
}

}  // namespace
}  // namespace kx
