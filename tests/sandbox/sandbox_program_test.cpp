// The kx-sandbox program itself: its flags, a run that ends on SIGTERM, a
// database file kept across runs, and start-up failures.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>

#include <chrono>
#include <thread>

#include <nlohmann/json.hpp>

#include "clientlib/app_server.h"
#include "clientlib/wire.h"
#include "platform/process_start.h"
#include "tests/sandbox/raw_client.h"
#include "tests/support/temp_dir.h"

namespace kx::sandbox::test {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Runs the sandbox program as a child process with stdout and stderr redirected to files in
// out_dir, which Out() and Err() read back.
class Program {
 public:
  Program(std::vector<std::string> args, const std::filesystem::path& out_dir) {
    out_ = out_dir / "stdout.txt";
    err_ = out_dir / "stderr.txt";
    platform::ProcessOptions options;
    options.output_file = out_.string();
    options.error_file = err_.string();
    child_ = platform::SpawnProcess(KX_SANDBOX_PROGRAM, args, options);
  }
  ~Program() {
    // A successful SIGKILL is followed by a wait of up to 5 s, so the child does not outlive the
    // test.
    if (child_.Signal(SIGKILL)) Wait(5s);
  }
  void Signal(int sig) { child_.Signal(sig); }
  // The exit code, or -1 when the program is still running after `timeout`.
  int Wait(std::chrono::milliseconds timeout) { return child_.WaitFor(timeout).value_or(-1); }
  std::string Out() const { return kx::test::ReadFile(out_); }
  std::string Err() const { return kx::test::ReadFile(err_); }

 private:
  platform::ChildProcess child_;
  std::filesystem::path out_, err_;
};

// Polls the admin interface until it answers.
json WaitForStatus(const std::string& address, std::chrono::milliseconds timeout = 10s) {
  // Each attempt uses a new client with a 200 ms connection time-out and retries every 50 ms until
  // the deadline; nullptr means the admin interface never answered.
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < end) {
    httplib::Client c(address, 4080);
    c.set_connection_timeout(0, 200000);
    if (auto r = c.Get("/status"); r && r->status == 200) return json::parse(r->body);
    std::this_thread::sleep_for(50ms);
  }
  return nullptr;
}

// --help must exit 0 and name every flag and both default ports; --seed full must end with a
// non-zero exit code.
TEST(SandboxProgram, HelpDocumentsEveryFlag) {
  kx::test::TempDir dir;
  Program p({"--help"}, dir.path());
  ASSERT_EQ(p.Wait(10s), 0);
  const std::string help = p.Out();
  for (const char* flag : {"--listen", "--app-port", "--db", "--seed", "--simulate", "--tick-ms",
                           "--admin-port", "--verbose", "4001", "4002"}) {
    EXPECT_NE(help.find(flag), std::string::npos) << flag;
  }
  Program bad({"--seed", "full"}, dir.path());
  EXPECT_NE(bad.Wait(10s), 0);
}

// Two runs on one file: the first creates it, simulates and changes a student over the wire; the
// second, with --seed empty, must still see that change and log no new database.
TEST(SandboxProgram, RunsUntilTerminatedAndKeepsItsDatabase) {
  kx::test::TempDir dir;
  const std::string address = "127.0.0.64";
  const std::string db = (dir / "site.db").string();
  int32_t moved = 0;
  int64_t student = 0;
  {
    Program p({"--listen", address, "--db", db, "--simulate", "--tick-ms", "30", "--verbose"},
              dir.path());
    const json status = WaitForStatus(address);
    ASSERT_FALSE(status.is_null()) << p.Err();
    EXPECT_EQ(status["simulate"], true);

    // The simulator moves the queue on its own.
    json later;
    // Up to 200 polls, 20 ms apart, until the simulator has run at least four ticks at 30 ms per
    // tick.
    for (int i = 0; i < 200; ++i) {
      later = WaitForStatus(address);
      if (later["ticks"].get<int>() >= 4) break;
      std::this_thread::sleep_for(20ms);
    }
    EXPECT_GE(later["ticks"].get<int>(), 4);

    TAppServer dispatch;
    dispatch.Host = address;
    dispatch.Port = 4002;
    dispatch.Open();
    ASSERT_TRUE(dispatch.Connected());
    {
      auto lock = dispatch.Lock();
      // The lookup for enterprise 1001 must answer with the application server's host and port:
      // this address and 4001.
      dispatch.Call({Variant::Byte(kCmdServerLookup), Variant::Text("1001")});
      EXPECT_EQ(dispatch.ReadValue().AsString(), address);
      EXPECT_EQ(dispatch.ReadValue().AsInt(), 4001);
    }
    {
      httplib::Client c(address, 4080);
      auto r = c.Get("/students?place=102");
      ASSERT_TRUE(r);
      // The first student of place 102 in the admin listing supplies the registerid changed below.
      student = json::parse(r->body)["students"][0]["registerid"].get<int64_t>();
    }
    TAppServer app;
    app.Host = address;
    app.Port = 4001;
    app.Open();
    ASSERT_TRUE(app.Connected());
    {
      auto lock = app.Lock();
      // A raw remote call: parameter count 3, service, method, one result, then place 102, the
      // student and the new status 10.
      app.Call({Variant::Byte(kCmdRemoteCall), Variant::Int32(3), Variant::Text("VMSCarManageSvr"),
                Variant::Text("CarManageIntf_ChangeStuStatus"), Variant::Int32(1),
                Variant::Int32(102), Variant::Int32(int32_t(student)), Variant::Int32(10)});
      // The method's single result, checked as 1 after the second run has started.
      moved = app.ReadValue().AsInt();
    }
    // SIGTERM must give exit code 0, and stderr must show the new database, the method name logged
    // by --verbose and the stop.
    p.Signal(SIGTERM);
    EXPECT_EQ(p.Wait(10s), 0);
    const std::string err = p.Err();
    EXPECT_NE(err.find("new database"), std::string::npos) << err;
    EXPECT_NE(err.find("CarManageIntf_ChangeStuStatus"), std::string::npos) << "--verbose";
    EXPECT_NE(err.find("stopped"), std::string::npos) << err;
  }
  {
    Program p({"--listen", address, "--db", db, "--seed", "empty"}, dir.path());
    ASSERT_FALSE(WaitForStatus(address).is_null()) << p.Err();
    httplib::Client c(address, 4080);
    auto r = c.Get("/students?place=102");
    ASSERT_TRUE(r);
    bool found = false;
    const json students = json::parse(r->body);
    for (const auto& s : students["students"]) {
      // found ends up reflecting the last row with that registerid.
      if (s["registerid"] == student) found = s["status"] == 10;
    }
    EXPECT_EQ(moved, 1);
    EXPECT_TRUE(found) << "the change outlived the first run";
    // SIGINT ends the run with exit code 0 as SIGTERM does.
    p.Signal(SIGINT);
    EXPECT_EQ(p.Wait(10s), 0);
    EXPECT_EQ(p.Err().find("new database"), std::string::npos) << p.Err();
  }
}

// Start-up must fail with exit code 1 and a message when the application port is taken or the --db
// file is no sandbox database.
TEST(SandboxProgram, StartUpFailuresEndWithAMessage) {
  kx::test::TempDir dir;
  // Something else already listens on the application port.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(4001);
  inet_pton(AF_INET, "127.0.0.65", &a.sin_addr);
  // The port must really be held before the program starts, or the expected failure would not
  // happen.
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(fd, 1), 0);
  {
    Program p({"--listen", "127.0.0.65"}, dir.path());
    EXPECT_EQ(p.Wait(10s), 1);
    EXPECT_NE(p.Err().find("cannot listen on 127.0.0.65:4001"), std::string::npos) << p.Err();
  }
  ::close(fd);

  // A file that is not a sandbox database is left as it was.
  const auto file = dir / "notes.db";
  // A plain text file given as --db must make start-up fail with its path in the message and keep
  // its content unchanged.
  kx::test::WriteFile(file, "these are notes, not a database\n");
  {
    Program p({"--listen", "127.0.0.65", "--db", file.string()}, dir.path());
    EXPECT_EQ(p.Wait(10s), 1);
    EXPECT_NE(p.Err().find(file.string()), std::string::npos) << p.Err();
  }
  EXPECT_EQ(kx::test::ReadFile(file), "these are notes, not a database\n");
}

}  // namespace
}  // namespace kx::sandbox::test
