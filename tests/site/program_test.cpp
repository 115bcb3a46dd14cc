// The site client as a started program against kx-sandbox: both ways of
// handing it the credentials log in by themselves, and the password is gone
// from what other processes can read of it (/proc/<pid>/cmdline and
// environ), and from the debug log and Host.cfg.
#include <gtest/gtest.h>
#include <signal.h>

#include <QString>
#include <chrono>
#include <filesystem>
#include <thread>

#include "platform/process_start.h"
#include "platform/process_table.h"
#include "site/shell/start_parameters.h"
#include "tests/site/site_env.h"

namespace kx {
namespace {

using test::Env;
using test::ReadFile;
using test::WaitFor;

constexpr const char* kPassword = "Rk7vTq2mLw";

// The process running `program`, or 0.
int32_t ProcessOf(const std::string& program) {
  for (const platform::ProcessEntry& e : platform::ProcessSnapshot())
    if (e.ExePath == program) return e.ProcessId;
  return 0;
}

bool HasSysLogOf(const std::string& user) {
  for (const nlohmann::json& params : Env().Calls("Common_SysLog"))
    if (params.is_array() && params.size() > 1 && params[1] == user) return true;
  return false;
}

std::string LogText(const std::filesystem::path& folder) {
  std::string all;
  if (!std::filesystem::exists(folder)) return all;
  for (const auto& f : std::filesystem::recursive_directory_iterator(folder))
    if (f.is_regular_file()) all += ReadFile(f.path());
  return all;
}

TEST(SiteProgram, LogsInByItselfAndThePasswordLeavesWhatOthersCanRead) {
  struct Case {
    const char* what;
    std::vector<std::string> arguments;
    std::vector<std::string> environment;
  };
  const RestartHandOver restart = BuildRestartHandOver("CLIENTUSER", kPassword);
  const Case cases[] = {
      {"user and password as the two parameters", {"CLIENTUSER", kPassword}, {}},
      {"the restart's hand-over", restart.Arguments, restart.Environment},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A saved user ticks the agreement box, so the login needs no hand; one
    // module gives the debug log some lines.
    Env().Fresh("Danwei=1001\nUser=CLIENTUSER\n[model]\ncount=1\n1=VMSRegister.so\n");
    Env().InstallModule("VMSRegister.so");
    const std::filesystem::path program = Env().Root() / "Bin" / "ZIReze_ZENTA";
    // Copied once: the installation root is the parent of the program's
    // folder, and a file still being run cannot be rewritten.
    if (!std::filesystem::exists(program)) std::filesystem::copy_file(KX_SITE_PROGRAM, program);
    const std::filesystem::path log = Env().Root() / "Log";
    std::vector<std::string> environment = c.environment;
    environment.push_back("KXDEBUGLOG_DIR=" + log.string());
    environment.push_back("QT_QPA_PLATFORM=offscreen");

    std::string error;
    ASSERT_TRUE(platform::StartProcess(program.string(), c.arguments, environment, &error)) << error;
    int32_t pid = 0;
    ASSERT_TRUE(WaitFor([&] { return (pid = ProcessOf(program.string())) != 0; }, 5000));
    // Logged in: the system-log entry, then the main window hands the
    // module the logged-in user.
    EXPECT_TRUE(WaitFor([&] { return HasSysLogOf("CLIENTUSER"); }, 30000));
    EXPECT_TRUE(WaitFor([&] { return !Env().Journal().empty(); }, 10000));
    if (!Env().Journal().empty()) {
      EXPECT_EQ(Env().Journal()[0].rfind("VMSRegister.so VMSSetGlobal 1 CLIENTUSER", 0), 0u)
          << Env().Journal()[0];
    }

    const std::string proc = "/proc/" + std::to_string(pid);
    const std::string cmdline = ReadFile(proc + "/cmdline");
    EXPECT_NE(cmdline.find("CLIENTUSER"), std::string::npos) << "the user name stays";
    EXPECT_EQ(cmdline.find(kPassword), std::string::npos);
    EXPECT_EQ(ReadFile(proc + "/environ").find(kPassword), std::string::npos);
    EXPECT_EQ(ReadFile(Env().HostCfg()).find(kPassword), std::string::npos);
    const std::string lines = LogText(log);
    EXPECT_NE(lines.find("VMSRegister"), std::string::npos) << "the module's lines are there";
    EXPECT_EQ(lines.find(kPassword), std::string::npos);

    kill(pid, SIGKILL);
    EXPECT_TRUE(WaitFor([&] { return ProcessOf(program.string()) == 0; }, 5000));
  }
}

}  // namespace
}  // namespace kx
