// One HTTP server of the sandbox on host:port with its own listening thread.
// The web side and the update server are each one of these; routes are added
// before Start.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <thread>

namespace httplib {
class Server;
}

namespace kx::sandbox {

class HttpListener {
 public:
  // `what` names the server in errors ("web side", "update server").
  explicit HttpListener(std::string what);
  ~HttpListener();
  HttpListener(const HttpListener&) = delete;
  HttpListener& operator=(const HttpListener&) = delete;

  httplib::Server& server() { return *server_; }
  // Port 0 takes any free port. Throws std::runtime_error when the address
  // cannot be bound.
  void Start(const std::string& host, int port);
  void Stop();
  int port() const { return port_; }
  bool running() const { return thread_.joinable(); }

 private:
  std::string what_;
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  std::atomic<bool> ended_{false};
  int listen_fd_ = -1;
  int port_ = 0;
};

}  // namespace kx::sandbox
