// A bare TCP client for what the client library never sends: chosen link
// ids, broken frames, frames cut short.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "clientlib/wire.h"

namespace kx::sandbox::test {

class RawClient {
 public:
  RawClient(const std::string& address, int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    inet_pton(AF_INET, address.c_str(), &a.sin_addr);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      ::close(fd_);
      throw std::runtime_error("cannot connect to " + address);
    }
  }
  ~RawClient() { Close(); }
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  bool Send(std::string_view bytes) {
    return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == ssize_t(bytes.size());
  }

  // A request frame with this link id, command and values.
  bool SendRequest(const LinkId& id, int32_t command, const std::vector<Variant>& values) {
    LinkHeader h;
    h.SetId(id);
    return Send(BuildFrame(h, command, EncodeValues(values)));
  }

  struct Reply {
    FrameHeader header;
    std::vector<Variant> values;  // the decoded body (push bodies keep their count first)
  };

  // The next frame, or nothing when the server closed the connection or
  // nothing came within the time.
  std::optional<Reply> Read(std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    std::string head;
    if (!ReadExact(head, kFrameHeaderSize, timeout)) return std::nullopt;
    Reply r;
    r.header = ParseFrameHeader(head);
    std::string body;
    if (!ReadExact(body, size_t(r.header.body_length), timeout)) return std::nullopt;
    r.values = DecodeValues(DecompressBody(body));
    return r;
  }

  // True when the server closes the connection within the time (reading and
  // dropping whatever arrives first).
  bool ClosedByServer(std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    char buf[4096];
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          end - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, int(left.count())) <= 0) return false;
      const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) return true;
    }
  }

 private:
  bool ReadExact(std::string& out, size_t n, std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    out.clear();
    while (out.size() < n) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          end - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, int(left.count())) <= 0) return false;
      char buf[65536];
      const ssize_t k = ::recv(fd_, buf, std::min(sizeof buf, n - out.size()), 0);
      if (k <= 0) return false;
      out.append(buf, size_t(k));
    }
    return true;
  }

  int fd_ = -1;
};

}  // namespace kx::sandbox::test
