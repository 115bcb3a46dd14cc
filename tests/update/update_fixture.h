// What the update tests share: a sandbox on the test program's address with
// its web side and update server, a home folder of the test's own (shell
// folders and the registry stand-in below it), a test installer that records
// its runs, and a recording process hand-over.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "site/update/installer_start.h"
#include "tests/support/sandbox_env.h"

namespace kx::update::test {

inline std::string ReadAll(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void WriteAll(const std::filesystem::path& p, const std::string& text) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
}

// A shell script of `size` bytes that appends "ran <args>" to `marker`; the
// rest is comment lines with varying bytes, so a misplaced segment shows.
inline std::string TestInstaller(const std::filesystem::path& marker, size_t size) {
  std::string s = "#!/bin/sh\necho \"ran $*\" >> '" + marker.string() + "'\nexit 0\n";
  size_t i = 0;
  while (s.size() < size) {
    s += "# " + std::to_string(i * 2654435761u % 1000003) + " padding line " + std::to_string(i) + "\n";
    ++i;
  }
  s.resize(size);
  s.back() = '\n';
  return s;
}

// Records what the updater would start and end.
struct HandOver {
  std::mutex mutex;
  std::vector<std::pair<std::string, bool>> started;  // path, elevated
  std::vector<int> killed;
  int self_ends = 0;
  bool really_start = true;

  void Install(std::vector<platform::ProcessEntry> table) {
    UpdatePlatform& p = Platform();
    p.OwnFileName = "ZIReze_ZENTA";
    p.Start = [this](const std::string& path, bool elevated) {
      {
        std::lock_guard lock(mutex);
        started.emplace_back(path, elevated);
      }
      return really_start ? StartInstaller(path, false) : true;
    };
    p.Killer.Snapshot = [table] { return table; };
    p.Killer.Kill = [this](int pid) {
      std::lock_guard lock(mutex);
      killed.push_back(pid);
    };
  }
  static void Uninstall() { Platform() = UpdatePlatform{}; }
};

// A process table with this process as "ZIReze_ZENTA" and the companions.
inline std::vector<platform::ProcessEntry> FakeTable() {
  const int self = int(getpid());
  return {{1, 0, "systemd", "/usr/lib/systemd/systemd"},
          {self, 1, "ZIReze_ZENTA", "/opt/kx/Bin/ZIReze_ZENTA"},
          {900001, 1, "VMSDL.exe", ""},
          {900002, 1, "ZIReze.exe", ""},
          {900003, 1, "ZIRezeSpake.exe", ""}};
}

inline bool WaitUntil(const std::function<bool()>& done, int timeout_ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

// The sandbox on the program's address, HOME and the XDG folders in the
// temporary installation, Host.cfg pointing the web and update hosts at it.
class UpdateTest : public testing::Test {
 protected:
  static std::string HostCfg(const std::string& host_extra = "") {
    const std::string l = KX_TEST_LISTEN;
    return "[Host]\nDanwei=1001\n" + host_extra + "\n[Endpoints]\nApi=" + l + "\nWeb=" + l +
           ":8080\nTestWeb=" + l + ":8080\nUpdate=" + l + "\nTestUpdate=" + l + "\n";
  }

  void SetUp() override {
    env_ = std::make_unique<kx::test::SandboxEnv>(kx::test::SandboxEnv::Quiet(KX_TEST_LISTEN),
                                                  HostCfg());
    home_ = env_->Root() / "home";
    std::filesystem::create_directories(home_);
    setenv("HOME", home_.c_str(), 1);
    unsetenv("XDG_CONFIG_HOME");
    unsetenv("XDG_DATA_HOME");
    marker_ = env_->Root() / "installer-ran.txt";
  }
  void TearDown() override {
    HandOver::Uninstall();
    env_.reset();
  }

  sandbox::Sandbox& Box() { return env_->Box(); }
  std::string Ran() { return ReadAll(marker_); }

  std::unique_ptr<kx::test::SandboxEnv> env_;
  std::filesystem::path home_;
  std::filesystem::path marker_;
};

}  // namespace kx::update::test
