// Wiping a secret from what the kernel shows about this process, read back
// through /proc/self. The program runs with the arguments
// "kx-sample-secret-Qp7v" "kx-after-the-secret" and the variable
// KX_SAMPLE_SECRET in its starting environment.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/process_start.h"
#include "platform/secret_scrub.h"
#include "tests/support/temp_dir.h"

namespace {

int g_argc = 0;
char** g_argv = nullptr;

// NUL-separated entries of a /proc file.
std::vector<std::string> Entries(const std::string& path) {
  const std::string bytes = kx::test::ReadFile(path);
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] != '\0') continue;
    out.push_back(bytes.substr(start, i - start));
    start = i + 1;
  }
  return out;
}

int IndexOf(const char* text) {
  for (int i = 1; i < g_argc; ++i)
    if (std::string(g_argv[i]) == text) return i;
  return -1;
}

TEST(SecretScrub, TheArgumentLeavesTheKernelsCommandLineAndTheOthersStay) {
  const int index = IndexOf("kx-sample-secret-Qp7v");
  ASSERT_GT(index, 0) << "started without the sample argument";
  const std::string before_bytes = kx::test::ReadFile("/proc/self/cmdline");
  const std::vector<std::string> before = Entries("/proc/self/cmdline");

  kx::platform::ScrubArgument(g_argc, g_argv, index);

  const std::string now = kx::test::ReadFile("/proc/self/cmdline");
  EXPECT_EQ(now.find("Qp7v"), std::string::npos);
  EXPECT_EQ(now.size(), before_bytes.size()) << "the argument keeps its length, in NUL bytes";
  EXPECT_STREQ(g_argv[index], "");
  // The arguments before and after it read as they did.
  const std::vector<std::string> after = Entries("/proc/self/cmdline");
  EXPECT_EQ(after.front(), before.front());
  EXPECT_EQ(after.back(), "kx-after-the-secret");
  EXPECT_STREQ(g_argv[index + 1], "kx-after-the-secret");

  // Indexes outside the arguments change nothing.
  for (int bad : {0, -1, g_argc, g_argc + 5}) kx::platform::ScrubArgument(g_argc, g_argv, bad);
  EXPECT_EQ(Entries("/proc/self/cmdline"), after);
}

TEST(SecretScrub, TheVariableLeavesTheEnvironmentAndIsNotInherited) {
  ASSERT_NE(kx::test::ReadFile("/proc/self/environ").find("kx-sample-env-Lw3t"), std::string::npos)
      << "started without KX_SAMPLE_SECRET";
  EXPECT_EQ(kx::platform::TakeEnvironmentSecret("KX_SAMPLE_SECRET"), "kx-sample-env-Lw3t");
  EXPECT_EQ(std::getenv("KX_SAMPLE_SECRET"), nullptr);
  EXPECT_EQ(kx::test::ReadFile("/proc/self/environ").find("Lw3t"), std::string::npos);
  // Taken once: a second reading finds nothing, and so does a name that
  // only begins like it.
  EXPECT_EQ(kx::platform::TakeEnvironmentSecret("KX_SAMPLE_SECRET"), std::nullopt);
  setenv("KX_SAMPLE_SECRET_NOT", "other", 1);
  EXPECT_EQ(kx::platform::TakeEnvironmentSecret("KX_SAMPLE_SECRET"), std::nullopt);
  EXPECT_STREQ(std::getenv("KX_SAMPLE_SECRET_NOT"), "other");

  // A program started afterwards with our environment does not get it.
  kx::test::TempDir dir;
  const std::string out = (dir / "env").string();
  const std::string script = "env > '" + out + "'";
  kx::platform::ChildProcess sh = kx::platform::SpawnProcess("/bin/sh", {"-c", script});
  ASSERT_TRUE(sh);
  ASSERT_EQ(sh.Wait(), 0);
  const std::string child = kx::test::ReadFile(out);
  EXPECT_NE(child.find("KX_SAMPLE_SECRET_NOT=other"), std::string::npos);
  EXPECT_EQ(child.find("Lw3t"), std::string::npos);
}

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  g_argc = argc;
  g_argv = argv;
  return RUN_ALL_TESTS();
}
