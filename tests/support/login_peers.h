// Peers for login tests: a dispatch server on <address>:4002 that answers
// lookups, an application server that answers logins and keep-alives, the
// debug-log readers, and a fixture with Host.cfg in a temporary installation
// root and a data module installed as DM.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "clientlib/dm.h"
#include "clientlib/global_context.h"
#include "clientlib/settings.h"
#include "clientlib/wire.h"
#include "kxdebuglog/kxdebuglog.h"
#include "tests/support/script_peer.h"
#include "tests/support/temp_dir.h"

namespace kx::test {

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

inline std::vector<Variant> LoginReply(const std::string& status) {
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

inline size_t CountInLog(const std::string& text) {
  size_t n = 0;
  for (const auto& e : std::filesystem::directory_iterator(DebugLogFolder())) {
    if (e.path().extension() != ".log") continue;
    const std::string all = ReadFile(e.path());
    for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) ++n;
  }
  return n;
}

inline std::vector<std::string> LinesWith(const std::string& text) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(DebugLogFolder())) {
    if (e.path().extension() != ".log") continue;
    std::istringstream in(ReadFile(e.path()));
    for (std::string line; std::getline(in, line);)
      if (line.find(text) != std::string::npos) out.push_back(line);
  }
  return out;
}

// Host.cfg in a temporary installation root, a data module installed as DM.
class LoginFixture : public testing::Test {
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
    WriteFile(root / "Conf/Host.cfg", "[Host]\r\nIP=" + ip + "\r\nIP1=" + ip1 + "\r\n");
    dm = std::make_unique<TDM>();
    DM = dm.get();
  }

  TempDir root;
  std::unique_ptr<TDM> dm;
};

}  // namespace kx::test
