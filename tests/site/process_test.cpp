// The /proc walk behind the launch-path check, and starting programs: an
// argument vector, environment changes, PATH search, output files, a process
// group of their own and the parent-death signal.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "platform/process_start.h"
#include "platform/process_table.h"
#include "tests/support/temp_dir.h"

namespace kx::platform {
namespace {

using test::ReadFile;
using test::TempDir;
using test::WriteFile;

// The name in parentheses may hold blanks and parentheses, so fields are counted after the last
// ')'.
TEST(ProcessTable, ParentFromStatCountsFieldsFromTheLastParenthesis) {
  struct Case {
    const char* stat;
    std::optional<int32_t> parent;
  };
  // In "78 (a) b) (c) S 9 78" the last ')' closes "(c)", leaving state S and parent 9. A missing
  // parent field, no parenthesis or a negative parent give no value.
  const Case cases[] = {
      {"1234 (bash) S 1200 1234 1234 0 -1", 1200},
      {"77 (my prog) R 5 77 77", 5},
      {"78 (a) b) (c) S 9 78", 9},  // a name holding ") ("
      {"79 (x) S", std::nullopt},
      {"no parenthesis 5", std::nullopt},
      {"80 (x) S -3", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(ParentFromStat(c.stat), c.parent) << c.stat;
}

TEST(ProcessTable, WalksAFakeProcFolderInIdOrder) {
  TempDir proc;
  const std::filesystem::path exe = proc / "bin" / "ZIReze_ZENTA";
  WriteFile(exe, "");
  // 300: a link to the executable; 25: only a command line; 4: only comm.
  WriteFile(proc / "300" / "stat", "300 (ZIReze_ZENTA) S 25 300 300 0");
  std::filesystem::create_symlink(exe, proc / "300" / "exe");
  WriteFile(proc / "25" / "stat", "25 (nautilus) S 4 25 25 0");
  // The explicit length keeps the NUL separators: 17 + 1 characters for the program and 22 + 1 for
  // its argument make 41.
  WriteFile(proc / "25" / "cmdline", std::string("/usr/bin/nautilus\0--gapplication-service\0", 41));
  WriteFile(proc / "4" / "stat", "4 (kworker/0:1) I 2 0 0 0");
  WriteFile(proc / "4" / "comm", "kworker/0:1\n");
  // A stat without parentheses is skipped, and a non-numeric folder is not a process.
  WriteFile(proc / "77" / "stat", "garbage");  // skipped
  WriteFile(proc / "self" / "stat", "1 (x) S 0");  // not a process id

  const auto table = ProcessSnapshot(proc.path().string());
  // Processes come back as 4, 25, 300 by number, not in name order, where "300" would precede "4".
  ASSERT_EQ(table.size(), 3u);
  EXPECT_EQ(table[0].ProcessId, 4);
  EXPECT_EQ(table[0].ExeFile, "kworker/0:1");
  // Without an exe link the path stays empty; the name comes from comm without its newline.
  EXPECT_EQ(table[0].ExePath, "");
  EXPECT_EQ(table[1].ProcessId, 25);
  EXPECT_EQ(table[1].ParentProcessId, 4);
  // Process 25's name is the base name of its command line's first argument.
  EXPECT_EQ(table[1].ExeFile, "nautilus");
  EXPECT_EQ(table[2].ProcessId, 300);
  EXPECT_EQ(table[2].ParentProcessId, 25);
  EXPECT_EQ(table[2].ExeFile, "ZIReze_ZENTA");
  EXPECT_EQ(table[2].ExePath, exe.string());
}

TEST(ProcessTable, TheRealSnapshotHoldsThisProcessAndItsParent) {
  // With no argument, the snapshot reads the real /proc.
  const auto table = ProcessSnapshot();
  const auto self = std::find_if(table.begin(), table.end(),
                                 [](const ProcessEntry& e) { return e.ProcessId == getpid(); });
  ASSERT_NE(self, table.end());
  EXPECT_EQ(self->ParentProcessId, getppid());
  EXPECT_EQ(self->ExeFile, "site_process_test");
  EXPECT_TRUE(std::is_sorted(table.begin(), table.end(), [](const auto& a, const auto& b) {
    return a.ProcessId < b.ProcessId;
  }));
}

TEST(ProcessStart, ArgumentsArriveOneByOne) {
  TempDir dir;
  const std::string out = (dir / "args.txt").string();
  // sh -c takes the first argument after the script as $0, here the output path. The script writes
  // a temporary file and renames it, so the file only ever appears complete.
  const std::vector<std::string> args = {"-c", "printf '<%s>' \"$@\" > \"$0.tmp\" && mv \"$0.tmp\" \"$0\"",
                                         out, "张 三", "it's \"quoted\"", "", "back\\slash"};
  // No quoting is needed: a blank, quotes, an empty string and a backslash each arrive as one
  // argument.
  ASSERT_TRUE(StartProcess("/bin/sh", args));
  // Polls up to 200 × 20 ms, four seconds, for the renamed file.
  for (int i = 0; i < 200 && !std::filesystem::exists(out); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(ReadFile(out), "<张 三><it's \"quoted\"><><back\\slash>");
}

TEST(ProcessStart, EnvironmentChangesReachOnlyTheNewProgram) {
  TempDir dir;
  const std::string out = (dir / "env.txt").string();
  setenv("KX_TEST_KEPT", "kept", 1);
  setenv("KX_TEST_REPLACED", "old", 1);
  ASSERT_TRUE(StartProcess(
      "/bin/sh",
      {"-c", "printf '%s|%s|%s' \"$KX_TEST_KEPT\" \"$KX_TEST_REPLACED\" \"$KX_TEST_NEW\" > \"$0.tmp\" && "
             "env | grep -c '^KX_TEST_REPLACED=' >> \"$0.tmp\" && mv \"$0.tmp\" \"$0\"",
       out},
      {"KX_TEST_REPLACED=new", "KX_TEST_NEW=a=b c"}));
  for (int i = 0; i < 200 && !std::filesystem::exists(out); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // Only the first '=' splits name from value, so KX_TEST_NEW is "a=b c". The trailing 1 is grep's
  // count, so the replaced variable appears once and is not duplicated.
  EXPECT_EQ(ReadFile(out), "kept|new|a=b c1\n");
  // The changes apply to the child's environment only; this process keeps its own.
  EXPECT_STREQ(getenv("KX_TEST_REPLACED"), "old");
  EXPECT_EQ(getenv("KX_TEST_NEW"), nullptr);
  unsetenv("KX_TEST_KEPT");
  unsetenv("KX_TEST_REPLACED");
}

TEST(ProcessStart, AMissingProgramIsReported) {
  std::string error;
  EXPECT_FALSE(StartProcess("/nonexistent/program", {"a"}, &error));
  EXPECT_FALSE(error.empty());
}

// PATH search, standard output and error into files, the exit code.
TEST(ProcessStart, SearchesPathAndWritesOutputFiles) {
  TempDir dir;
  ProcessOptions options;
  options.search_path = true;
  options.output_file = (dir / "out.txt").string();
  options.error_file = (dir / "err.txt").string();
  // With search_path, a bare name is looked up on PATH, and standard output and error each go to
  // their own file.
  ChildProcess child = SpawnProcess("sh", {"-c", "echo out; echo err >&2; exit 3"}, options);
  ASSERT_TRUE(child);
  EXPECT_EQ(child.Wait(), 3);
  EXPECT_EQ(ReadFile(dir / "out.txt"), "out\n");
  EXPECT_EQ(ReadFile(dir / "err.txt"), "err\n");

  std::string error;
  // Default options do no search, so a bare name is not found and the error is filled in.
  EXPECT_FALSE(SpawnProcess("sh", {"-c", "exit 0"}, {}, &error));  // a bare name, no search
  EXPECT_FALSE(error.empty());
  options.search_path = true;
  EXPECT_FALSE(SpawnProcess("kx-no-such-program", {}, options, &error));
}

// A program in a group of its own is signalled together with what it started.
TEST(ProcessStart, OwnProcessGroupIsSignalledWhole) {
  TempDir dir;
  const std::string pid_file = (dir / "pid").string();
  ProcessOptions options;
  options.own_process_group = true;
  // The shell starts sleep in the background, writes its pid through a temporary file, then waits
  // for it.
  ChildProcess child = SpawnProcess(
      "/bin/sh", {"-c", "sleep 30 & echo $! > \"$0.tmp\" && mv \"$0.tmp\" \"$0\"; wait", pid_file},
      options);
  ASSERT_TRUE(child);
  for (int i = 0; i < 250 && !std::filesystem::exists(pid_file); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const pid_t grandchild = std::stoi(ReadFile(pid_file));
  // The grandchild's group id is the child's pid, since the child leads its own group.
  EXPECT_EQ(getpgid(grandchild), child.Pid());
  ASSERT_TRUE(child.Signal(SIGTERM));
  // A child ended by a signal reports 128 plus the signal number.
  EXPECT_EQ(child.WaitFor(std::chrono::seconds(10)), 128 + SIGTERM);
  // The sleep ended too: gone, or a zombie until its new parent reaps it.
  bool ended = false;
  for (int i = 0; i < 250 && !ended; ++i) {
    const std::string stat = ReadFile("/proc/" + std::to_string(grandchild) + "/stat");
    // ") Z " marks the zombie state after the name in stat; an empty read means the process is
    // gone.
    ended = stat.empty() || stat.find(") Z ") != std::string::npos;
    if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(ended);
  EXPECT_FALSE(child.Signal(SIGTERM));  // waited for: nothing more to signal
}

// The parent-death signal comes when the thread that started the program ends.
TEST(ProcessStart, ParentDeathSignalFollowsTheStartingThread) {
  ProcessOptions options;
  options.parent_death_signal = SIGKILL;
  ChildProcess child;
  // The starting thread ends at join, before the wait begins.
  std::thread([&] { child = SpawnProcess("/bin/sleep", {"30"}, options); }).join();
  ASSERT_TRUE(child);
  // The 30 s sleep ends early with SIGKILL's status, so the signal came from the thread's end, not
  // from the sleep finishing.
  EXPECT_EQ(child.WaitFor(std::chrono::seconds(10)), 128 + SIGKILL);
}

}  // namespace
}  // namespace kx::platform
