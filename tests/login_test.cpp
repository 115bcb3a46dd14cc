#include "clientlib/login.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <cerrno>
#include <regex>
#include <sstream>
#include <thread>

#include "clientlib/dm.h"
#include "clientlib/global_context.h"
#include "clientlib/settings.h"
#include "clientlib/wire.h"
#include "kxdebuglog/kxdebuglog.h"
#include "platform/machine_identity.h"
#include "tests/support/script_peer.h"
#include "tests/support/temp_dir.h"

namespace kx {
namespace {

using test::PeerAction;
using test::PeerRequest;
using test::PeerScript;
using test::ScriptPeer;

// Lookups always go to port 4002. The script peer listens on a port of its
// own, so a relay on <address>:4002 passes each connection through to it.
class PortRelay {
 public:
  PortRelay(const std::string& address, uint16_t port, const ScriptPeer& target)
      : target_address_(target.address()), target_port_(target.port()) {
    if (::pipe2(wake_, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a = Address(address, port);
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(listen_fd_, 8) != 0)
      throw std::runtime_error("relay cannot listen on " + address + ":" + std::to_string(port));
    thread_ = std::thread([this] { Run(); });
  }
  ~PortRelay() {
    char c = 1;
    [[maybe_unused]] ssize_t n = ::write(wake_[1], &c, 1);
    thread_.join();
    for (auto& [a, b] : pairs_) {
      ::close(a);
      ::close(b);
    }
    ::close(listen_fd_);
    ::close(wake_[0]);
    ::close(wake_[1]);
  }

 private:
  static sockaddr_in Address(const std::string& address, uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    inet_pton(AF_INET, address.c_str(), &a.sin_addr);
    return a;
  }

  void Run() {
    for (;;) {
      std::vector<pollfd> p = {{wake_[0], POLLIN, 0}, {listen_fd_, POLLIN, 0}};
      for (auto& [a, b] : pairs_) {
        p.push_back({a, POLLIN, 0});
        p.push_back({b, POLLIN, 0});
      }
      if (::poll(p.data(), p.size(), -1) < 0) continue;
      if (p[0].revents) return;
      if (p[1].revents) {
        int client = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        int upstream = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in t = Address(target_address_, target_port_);
        if (client >= 0 &&
            ::connect(upstream, reinterpret_cast<sockaddr*>(&t), sizeof t) == 0) {
          pairs_.emplace_back(client, upstream);
        } else {
          if (client >= 0) ::close(client);
          ::close(upstream);
        }
        continue;  // the pair list changed: poll again
      }
      for (size_t i = 0; i < pairs_.size(); ++i) {
        auto [a, b] = pairs_[i];
        bool closed = false;
        for (int side = 0; side < 2 && !closed; ++side) {
          if (!p[2 + 2 * i + side].revents) continue;
          int from = side == 0 ? a : b, to = side == 0 ? b : a;
          char buf[65536];
          ssize_t n = ::recv(from, buf, sizeof buf, 0);
          if (n <= 0 || ::send(to, buf, size_t(n), MSG_NOSIGNAL) != n) closed = true;
        }
        if (closed) {
          ::close(a);
          ::close(b);
          pairs_[i] = {-1, -1};
        }
      }
      std::erase_if(pairs_, [](const auto& pr) { return pr.first < 0; });
    }
  }

  std::string target_address_;
  uint16_t target_port_;
  int listen_fd_ = -1;
  int wake_[2] = {-1, -1};
  std::vector<std::pair<int, int>> pairs_;
  std::thread thread_;
};

// A dispatch server on <address>:4002 that answers each lookup with `host`
// and `port`, optionally after a pause.
struct Dispatch {
  Dispatch(const std::string& address, Variant host, Variant port,
           std::chrono::milliseconds delay = std::chrono::milliseconds(0))
      : peer(address), relay(address, kDispatchPort, peer) {
    peer.SetHandler([=](const PeerRequest& req) -> PeerScript {
      if (req.command != kCmdServerLookup) return {PeerAction::Reply({})};
      return {PeerAction::Pause(delay), PeerAction::Reply({host, port})};
    });
  }
  ScriptPeer peer;
  PortRelay relay;
};

std::vector<Variant> LoginReply(const std::string& status) {
  return {Variant::Text(status),    Variant::Text("v1"),        Variant::Text("v2"),
          Variant::Text("v3"),      Variant::Text("v4"),        Variant::Int32(5),
          Variant::Text("v6"),      Variant::Text("v7"),        Variant::Int32(8),
          Variant::Text("v9"),      Variant::Int32(10),         Variant::Int32(11),
          Variant::Int32(12),       Variant::Int32(13),         Variant::Int32(14),
          Variant::Text("v15 中文"), Variant::Text("v16")};
}

// An application server: logins answered with `status`, command 13 with a time.
struct AppServer {
  explicit AppServer(const std::string& address, std::string status = "登录成功")
      : peer(address) {
    peer.SetHandler([status](const PeerRequest& req) -> PeerScript {
      if (req.command == kCmdLogin) return {PeerAction::Reply(LoginReply(status))};
      if (req.command == kCmdServerTime)
        return {PeerAction::Reply({Variant::FromDateTime(2026, 12, 12, 8, 30)})};
      return {PeerAction::Reply({})};
    });
  }
  std::vector<int32_t> Commands() const {
    std::vector<int32_t> out;
    for (const PeerRequest& r : peer.Requests()) out.push_back(r.command);
    return out;
  }
  ScriptPeer peer;
};

size_t CountInLog(const std::string& text) {
  size_t n = 0;
  for (const auto& e : std::filesystem::directory_iterator(DebugLogFolder())) {
    if (e.path().extension() != ".log") continue;
    const std::string all = test::ReadFile(e.path());
    for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) ++n;
  }
  return n;
}

std::vector<std::string> LinesWith(const std::string& text) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(DebugLogFolder())) {
    if (e.path().extension() != ".log") continue;
    std::istringstream in(test::ReadFile(e.path()));
    for (std::string line; std::getline(in, line);)
      if (line.find(text) != std::string::npos) out.push_back(line);
  }
  return out;
}

// Host.cfg in a temporary installation root, a data module installed as DM.
class LoginTest : public testing::Test {
 protected:
  void SetUp() override {
    SetRootFolderOverride(root.path().string());
    LoggedIn = false;
    Global = ContextValues{};
    LoginValue16.clear();
  }
  void TearDown() override {
    DM = nullptr;
    dm.reset();
    LoggedIn = false;
    SetRootFolderOverride("");
  }
  // Both keys are always written: a missing key would fall back to the
  // platform's built-in host names.
  void Configure(const std::string& ip, const std::string& ip1) {
    test::WriteFile(root / "Conf/Host.cfg", "[Host]\r\nIP=" + ip + "\r\nIP1=" + ip1 + "\r\n");
    dm = std::make_unique<TDM>();
    DM = dm.get();
  }

  test::TempDir root;
  std::unique_ptr<TDM> dm;
};

TEST_F(LoginTest, ResolveServerAsksTheConfiguredDispatchHostsOnPort4002) {
  struct Case {
    const char* name;
    std::string ip, ip1;
    bool found;
    std::string host;
    int32_t port;
  };
  Dispatch a("127.0.0.41", Variant::Text("app-a.example"), Variant::Int32(4101));
  Dispatch b("127.0.0.42", Variant::Text("app-b.example"), Variant::Int32(4102));
  Dispatch slow("127.0.0.43", Variant::Text("app-slow.example"), Variant::Int32(4103),
                std::chrono::milliseconds(600));
  Dispatch none("127.0.0.44", Variant::Text(""), Variant::Int32(0));
  const Case cases[] = {
      // The port behind the host is cut off: the lookup still goes to 4002.
      {"ip with port", "127.0.0.41:4999", "", true, "app-a.example", 4101},
      {"only IP1", "", "127.0.0.42", true, "app-b.example", 4102},
      {"primary before secondary", "127.0.0.41", "127.0.0.42", true, "app-a.example", 4101},
      {"secondary when the primary has none", "127.0.0.44", "127.0.0.42", true, "app-b.example",
       4102},
      // A primary that cannot be reached answers at once and ends the wait
      // before the secondary's late answer.
      {"fast failure ends the wait", "127.0.0.45", "127.0.0.43", false, "", 0},
      {"nothing configured", "", "", false, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Configure(c.ip, c.ip1);
    std::string host = "stale";
    int32_t port = -1;
    EXPECT_EQ(ResolveServer("1101", host, port, kDispatchPort), c.found);
    if (c.found) {
      EXPECT_EQ(host, c.host);
      EXPECT_EQ(port, c.port);
    } else {
      EXPECT_EQ(host, "");
      EXPECT_EQ(port, 0);
    }
  }
  for (const ScriptPeer* p : {&a.peer, &b.peer})
    for (const PeerRequest& r : p->Requests()) {
      EXPECT_EQ(r.command, kCmdServerLookup);
      EXPECT_EQ(r.values, std::vector<Variant>{Variant::Text("1101")});
    }
}

TEST_F(LoginTest, LookupThreadCutsThePortAndReportsUnreachableServers) {
  EXPECT_EQ(TLoginThread::ConnectHost("127.0.0.41:4999"), "127.0.0.41");
  EXPECT_EQ(TLoginThread::ConnectHost("dispatch.example"), "dispatch.example");
  EXPECT_EQ(TLoginThread::ConnectHost(":4002"), ":4002");  // a colon first is kept

  TLoginThread t("127.0.0.45", kDispatchPort, "1101");
  EXPECT_EQ(t.FoundHost(), Variant::Text(""));
  EXPECT_EQ(t.FoundPort(), Variant::Int32(0));
  t.Start();
  t.WaitFor();
  EXPECT_EQ(t.FoundHost(), Variant::Text("0.0.0.0"));
  EXPECT_EQ(t.FoundPort(), Variant::Int32(0));
}

TEST_F(LoginTest, DispatchAnswersWithoutAnAddressAreNotFound) {
  struct Case {
    std::string number;
    Variant host, port;
  };
  const Case cases[] = {
      {"2201", Variant::Text(""), Variant::Int32(4001)},
      {"2202", Variant::Text("app.example"), Variant::Int32(0)},
      // Neither: the lookup ends once the thread has finished.
      {"2203", Variant::Text(""), Variant::Int32(0)},
      // Not a port at all: a failed lookup.
      {"2204", Variant::Text("app.example"), Variant::Text("not a port")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.number);
    Dispatch d("127.0.0.46", c.host, c.port);
    Configure("127.0.0.46", "");
    const std::string line = "获取服务器地址失败，Danwei:" + c.number;
    const size_t before = CountInLog(line);
    EXPECT_FALSE(CheckLogin(" " + c.number + " "));
    EXPECT_FALSE(LoggedIn);
    EXPECT_EQ(CountInLog(line), before + 1);
  }
}

TEST_F(LoginTest, CheckLoginFindsConnectsAndLogsInThenOnlyKeepsAlive) {
  AppServer app("127.0.0.47");
  Dispatch d("127.0.0.47", Variant::Text(app.peer.address()), Variant::Int32(app.peer.port()));
  Configure("127.0.0.47", "");

  ASSERT_TRUE(CheckLogin("3301"));
  EXPECT_TRUE(LoggedIn);
  EXPECT_TRUE(dm->MainConnection->Connected());
  EXPECT_EQ(dm->MainConnection->Host, app.peer.address());
  EXPECT_EQ(dm->MainConnection->Port, app.peer.port());

  ASSERT_EQ(app.Commands(), std::vector<int32_t>{kCmdLogin});
  const std::vector<Variant> expected = {
      Variant::Text("CLIENTUSER"),        Variant::Text("Rk7vTq2mLw"),
      Variant::Text("3301"),              Variant::Text(platform::ComputerName()),
      Variant::Text(platform::LocalIpAddress()), Variant::Text(""),
      Variant::Text(platform::MacText()), Variant::Text("")};
  EXPECT_EQ(app.peer.Requests()[0].values, expected);

  // The second check right after costs one command 13 and no lookup.
  ASSERT_TRUE(CheckLogin("3301"));
  EXPECT_EQ(app.Commands(), (std::vector<int32_t>{kCmdLogin, kCmdServerTime}));
  EXPECT_EQ(d.peer.Requests().size(), 1u);
}

TEST_F(LoginTest, LoginStoresTheSixteenValuesWhereTheContextKeepsThem) {
  AppServer app("127.0.0.48");
  Configure("", "");
  dm->MainConnection->Host = app.peer.address();
  dm->MainConnection->Port = app.peer.port();

  // Not connected: nothing is sent and the status keeps its value.
  std::string status = "unchanged";
  dm->Login("admin", "secret", status, "extra", "4401");
  EXPECT_EQ(status, "unchanged");

  dm->MainConnection->Open();
  dm->Login("admin", "secret", status, "extra", "4401");
  EXPECT_EQ(status, "登录成功");
  ASSERT_EQ(app.peer.Requests().size(), 1u);
  const std::vector<Variant> sent = app.peer.Requests()[0].values;
  ASSERT_EQ(sent.size(), 8u);
  EXPECT_EQ(sent[2], Variant::Text("4401"));
  EXPECT_EQ(sent[5], Variant::Text(""));
  EXPECT_EQ(sent[7], Variant::Text("extra"));

  EXPECT_EQ(Global.LoginTexts[0], "v1");
  EXPECT_EQ(Global.LoginTexts[3], "v4");
  EXPECT_EQ(Global.Integers[4], 5);
  EXPECT_EQ(Global.Value6, "v6");
  EXPECT_EQ(Global.PairA[0], 8);
  EXPECT_EQ(Global.Value9, "v9");
  EXPECT_EQ(Global.PairB[0], 10);
  EXPECT_EQ(Global.Value11, 11);
  EXPECT_EQ(Global.PairC[0], 12);
  EXPECT_EQ(Global.Value13, 13);
  EXPECT_EQ(Global.Value14, 14);
  EXPECT_EQ(Global.Value15, "v15 中文");
  EXPECT_EQ(LoginValue16, "v16");
}

TEST_F(LoginTest, ARefusedLoginIsLoggedClosesTheConnectionAndStoresNothing) {
  struct Case {
    std::string number, status, logged;
  };
  const Case cases[] = {
      {"5501", "密码错误 5501", "登录失败：密码错误 5501"},
      {"5502", "", "登录失败：登录失败！"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.number);
    AppServer app("127.0.0.49", c.status);
    Dispatch d("127.0.0.49", Variant::Text(app.peer.address()), Variant::Int32(app.peer.port()));
    Configure("127.0.0.49", "");
    const size_t before = CountInLog(c.logged);
    EXPECT_FALSE(CheckLogin(c.number));
    EXPECT_FALSE(LoggedIn);
    EXPECT_FALSE(dm->MainConnection->Connected());
    EXPECT_EQ(CountInLog(c.logged), before + 1);
    EXPECT_EQ(Global.LoginTexts[0], "");
    EXPECT_EQ(Global.Value15, "");
  }
}

TEST_F(LoginTest, ADroppedConnectionIsReopenedAtTheSameAddressFirst) {
  AppServer app("127.0.0.50");
  Dispatch d("127.0.0.50", Variant::Text(app.peer.address()), Variant::Int32(app.peer.port()));
  Configure("127.0.0.50", "");
  ASSERT_TRUE(CheckLogin("6601"));

  dm->MainConnection->Close();
  const size_t before = CountInLog("已断开连接，尝试重新连接！");
  EXPECT_TRUE(CheckLogin("6601"));
  EXPECT_EQ(CountInLog("已断开连接，尝试重新连接！"), before + 1);
  EXPECT_EQ(d.peer.Requests().size(), 1u);  // no second lookup
  EXPECT_EQ(app.Commands(), (std::vector<int32_t>{kCmdLogin, kCmdServerTime}));
  EXPECT_EQ(app.peer.Requests().back().connection, 2);
}

TEST_F(LoginTest, AFailedKeepAliveRediscoversAndLogsInAgain) {
  AppServer app("127.0.0.51");
  Dispatch d("127.0.0.51", Variant::Text(app.peer.address()), Variant::Int32(app.peer.port()));
  Configure("127.0.0.51", "");
  ASSERT_TRUE(CheckLogin("7701"));

  app.peer.Enqueue({PeerAction::Close()});  // the server drops the keep-alive
  EXPECT_TRUE(CheckLogin("7701"));
  EXPECT_TRUE(LoggedIn);
  EXPECT_EQ(d.peer.Requests().size(), 2u);
  EXPECT_EQ(app.Commands(), (std::vector<int32_t>{kCmdLogin, kCmdServerTime, kCmdLogin}));
}

TEST_F(LoginTest, AnUnreachableApplicationServerIsLoggedWithItsAddress) {
  Dispatch d("127.0.0.52", Variant::Text("127.0.0.52"), Variant::Int32(4009));
  Configure("127.0.0.52", "");
  const std::string where = "; Danwei:8801; IP:127.0.0.52; Port:4009";
  const size_t before = LinesWith(where).size();
  EXPECT_FALSE(CheckLogin("8801"));
  const std::vector<std::string> lines = LinesWith(where);
  ASSERT_EQ(lines.size(), before + 1);
  EXPECT_NE(lines.back().find("ClientLogin | CheckLogin | "), std::string::npos) << lines.back();
  EXPECT_TRUE(std::regex_search(lines.back(), std::regex("建立连接失败，错误码：" + std::to_string(ECONNREFUSED) + "; Danwei:")))
      << lines.back();
  EXPECT_FALSE(LoggedIn);
}

TEST_F(LoginTest, AnEmptyNumberClearsTheFlagAndSendsNothing) {
  Configure("127.0.0.45", "");
  LoggedIn = true;
  EXPECT_FALSE(CheckLogin("   "));
  EXPECT_FALSE(LoggedIn);
}

}  // namespace
}  // namespace kx
