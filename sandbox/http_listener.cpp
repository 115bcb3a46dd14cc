#include "sandbox/http_listener.h"

#include <sys/socket.h>

#include <httplib.h>

#include <chrono>
#include <stdexcept>

namespace kx::sandbox {

HttpListener::HttpListener(std::string what)
    : what_(std::move(what)), server_(std::make_unique<httplib::Server>()) {}

HttpListener::~HttpListener() { Stop(); }

void HttpListener::Start(const std::string& host, int port) {
  if (running()) return;
  listen_fd_ = -1;
  server_->set_socket_options([this](socket_t sock) {
    httplib::default_socket_options(sock);
    listen_fd_ = int(sock);
  });
  const int bound =
      port == 0 ? server_->bind_to_any_port(host) : (server_->bind_to_port(host, port) ? port : -1);
  if (bound < 0) {
    throw std::runtime_error("cannot listen on " + host + ":" + std::to_string(port) + " (" +
                             what_ + ")");
  }
  port_ = bound;
  // The library listens with a backlog of 5: of ten download segments that
  // connect at once some would have their SYN dropped and retried a second
  // later. Listening again on the socket raises the backlog.
  if (listen_fd_ >= 0) ::listen(listen_fd_, SOMAXCONN);
  ended_ = false;
  thread_ = std::thread([this] {
    server_->listen_after_bind();
    ended_ = true;
  });
  // A stop before the thread has entered its accept loop would be lost and
  // the join would wait for ever: start returns once the server runs.
  while (!server_->is_running() && !ended_) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void HttpListener::Stop() {
  if (thread_.joinable()) {
    server_->stop();
    thread_.join();
  }
}

}  // namespace kx::sandbox
