#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <thread>
#include <vector>

#include "clientlib/log.h"
#include "kxdebuglog/kxdebuglog.h"
#include "platform/process_start.h"
#include "tests/support/manual_clock.h"
#include "tests/support/temp_dir.h"

namespace kx {
namespace {

std::string TodaysLog() {
  std::string all;
  for (const auto& e : std::filesystem::directory_iterator(DebugLogFolder()))
    if (e.path().extension() == ".log") all += test::ReadFile(e.path());
  return all;
}

TEST(DebugLog, OneLinePerEntryWithAllParts) {
  WriteLog(reinterpret_cast<void*>(0x1234), "VMSWaitCar", "Speak", "第1号 请上车\r\nnext");
  std::string log = TodaysLog();
  size_t at = log.find("VMSWaitCar | Speak | 第1号 请上车\\r\\nnext\n");
  ASSERT_NE(at, std::string::npos) << log;
  size_t line_start = log.rfind('\n', at);
  line_start = line_start == std::string::npos ? 0 : line_start + 1;
  std::string line = log.substr(line_start, at - line_start);
  // "YYYY-MM-DD HH:MM:SS.mmm [tid] ctx=0x1234 "
  EXPECT_EQ(line[4], '-');
  EXPECT_EQ(line[19], '.');
  EXPECT_NE(line.find("ctx=0x1234"), std::string::npos) << line;
}

TEST(DebugLog, ConcurrentCallersNeverInterleave) {
  constexpr int kThreads = 8, kEach = 200;
  std::vector<std::thread> threads;
  // A tag of this run, so lines of earlier runs in the same file do not count.
  const std::string tag = "concurrent" + std::to_string(getpid()) + "-";
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([t, &tag] {
      std::string msg = tag + std::to_string(t) + "-" + std::string(300, 'a' + t);
      for (int i = 0; i < kEach; ++i) WriteLog(nullptr, "Test", "Concurrent", msg);
    });
  for (auto& th : threads) th.join();
  std::istringstream in(TodaysLog());
  std::string line;
  int seen = 0;
  while (std::getline(in, line)) {
    size_t p = line.find("Concurrent | " + tag);
    if (p == std::string::npos) continue;
    ++seen;
    int t = line[p + 13 + tag.size()] - '0';
    EXPECT_EQ(line.substr(line.size() - 300), std::string(300, 'a' + t));
  }
  EXPECT_EQ(seen, kThreads * kEach);
}

TEST(DebugLog, EntryWrittenBeforeImmediateExit) {
  pid_t pid = fork();
  if (pid == 0) {
    WriteLog(nullptr, "Exit", "Now", "written-before-exit");
    std::_Exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_NE(TodaysLog().find("Exit | Now | written-before-exit"), std::string::npos);
}

// Runs the test `name` of this program in a child process whose entries go to
// `dir`, so that its first entry opens a dated file in a fresh folder; local
// time there is UTC. True when the child passed.
bool RunChild(const std::string& name, const std::filesystem::path& dir) {
  platform::ProcessOptions options;
  options.environment = {"KXDEBUGLOG_DIR=" + dir.string(), "KX_DEBUGLOG_CHILD=1", "TZ=UTC"};
  platform::ChildProcess child = platform::SpawnProcess(
      "/proc/self/exe", {"--gtest_filter=DebugLogChild." + name}, options);
  return child && child.Wait() == 0;
}

std::string ProgramName() { return std::filesystem::read_symlink("/proc/self/exe").filename(); }

// Runs in a child process started by OldFilesOfTheProgramArePruned.
TEST(DebugLogChild, WriteOneEntry) {
  if (!std::getenv("KX_DEBUGLOG_CHILD")) GTEST_SKIP() << "runs only as a child";
  WriteLog(nullptr, "Child", "Prune", "first entry");
}

TEST(DebugLog, OldFilesOfTheProgramArePruned) {
  test::TempDir dir;
  const std::string program = ProgramName();
  const std::vector<std::string> names = {
      program + "_20000101.log",     // far too old: removed
      program + "_29991231.log",     // dated in the future: kept
      "OtherProgram_20000101.log",   // another program's: kept
      program + "_2000.log",         // not a dated name: kept
  };
  for (const auto& n : names) test::WriteFile(dir / n, "old\n");

  ASSERT_TRUE(RunChild("WriteOneEntry", dir.path()));

  EXPECT_FALSE(std::filesystem::exists(dir / names[0]));
  for (size_t i = 1; i < names.size(); ++i) EXPECT_TRUE(std::filesystem::exists(dir / names[i]));
  int todays = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir.path()))
    if (test::ReadFile(e.path()).find("Child | Prune | first entry") != std::string::npos) ++todays;
  EXPECT_EQ(todays, 1);
}

// Runs in a child process started by EntriesAfterMidnightGoToTheNextDaysFile:
// two entries a second apart across midnight by a test clock.
TEST(DebugLogChild, WriteAcrossMidnight) {
  if (!std::getenv("KX_DEBUGLOG_CHILD")) GTEST_SKIP() << "runs only as a child";
  test::ManualClock clock(test::ManualClock::Utc(2026, 12, 12, 23, 59, 59, 500));
  SetLogClock(&clock);
  WriteLog(nullptr, "Child", "Midnight", "before");
  clock.Advance(std::chrono::seconds(1));
  WriteLog(nullptr, "Child", "Midnight", "after");
  SetLogClock(nullptr);
}

TEST(DebugLog, EntriesAfterMidnightGoToTheNextDaysFile) {
  test::TempDir dir;
  const std::string program = ProgramName();
  // 30 days before the 13th is kept; the day before that goes once the new
  // day's file opens (it was still young enough on the 12th).
  test::WriteFile(dir / (program + "_20261112.log"), "old\n");
  test::WriteFile(dir / (program + "_20261113.log"), "old\n");

  ASSERT_TRUE(RunChild("WriteAcrossMidnight", dir.path()));

  const std::string before = test::ReadFile(dir / (program + "_20261212.log"));
  const std::string after = test::ReadFile(dir / (program + "_20261213.log"));
  EXPECT_EQ(before.rfind("2026-12-12 23:59:59.500 ", 0), 0u) << before;
  EXPECT_NE(before.find("Child | Midnight | before\n"), std::string::npos) << before;
  EXPECT_EQ(before.find("after"), std::string::npos) << before;
  EXPECT_EQ(after.rfind("2026-12-13 00:00:00.500 ", 0), 0u) << after;
  EXPECT_NE(after.find("Child | Midnight | after\n"), std::string::npos) << after;
  EXPECT_FALSE(std::filesystem::exists(dir / (program + "_20261112.log")));
  EXPECT_TRUE(std::filesystem::exists(dir / (program + "_20261113.log")));
}

}  // namespace
}  // namespace kx
