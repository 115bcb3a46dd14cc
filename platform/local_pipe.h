// The companions' local pipe: a Unix-domain stream socket in a folder only
// this user can enter, the stand-in for a named pipe. Qt-free, so that the
// site client, the companion programs and the tests share it.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace kx::platform {

// The socket path of a pipe name such as "kestrix/chat":
// $XDG_RUNTIME_DIR/<name>, or /tmp/kestrix-<uid>/<last part of name> when
// XDG_RUNTIME_DIR is unset. The folder is created with mode 0700; a folder
// that belongs to another user or that others may enter is refused (empty
// path, reason in `error`).
std::string LocalPipePath(std::string_view name, std::string* error = nullptr);

// Who is on the other end of a connection (SO_PEERCRED).
struct PeerCredentials {
  pid_t pid = 0;
  uid_t uid = 0;
};

// One listening instance of the pipe and the one connection it serves.
// Every instance binds a fresh socket at the path, taking the path over from
// an earlier instance, so the newest instance is the one a companion reaches.
// The instance removes the path when it goes, unless a newer one took it.
// Accept and Read block; Interrupt (from any thread) wakes them for good.
class LocalPipeServer {
 public:
  LocalPipeServer();
  ~LocalPipeServer();
  LocalPipeServer(const LocalPipeServer&) = delete;
  LocalPipeServer& operator=(const LocalPipeServer&) = delete;

  bool Listen(const std::string& path, std::string* error = nullptr);
  // Waits for a peer that `accept_peer` accepts; every other peer is
  // disconnected and reported to `refused`, and the wait goes on. After a
  // peer is accepted the listening socket is closed (one instance, one
  // connection). False once interrupted or on a socket failure.
  bool Accept(const std::function<bool(const PeerCredentials&)>& accept_peer,
              const std::function<void(const PeerCredentials&)>& refused = {});
  // Writes all of `text`.
  bool Write(std::string_view text);
  // One read of at most `max` bytes; nothing when the peer has closed the
  // connection, on a failure or once interrupted.
  std::optional<std::string> Read(size_t max);
  // Wakes Accept and Read and makes them fail from now on.
  void Interrupt();
  // Disconnects the peer and stops listening.
  void Close();
  const std::string& Path() const { return path_; }

 private:
  bool WaitReadable(int fd);
  int listen_fd_ = -1;
  int conn_fd_ = -1;
  int wake_fd_ = -1;  // eventfd that Interrupt signals
  std::atomic<bool> interrupted_{false};
  std::string path_;
  dev_t dev_ = 0;
  ino_t ino_ = 0;
};

// The companion's end: connects to the pipe at `path`.
class LocalPipeClient {
 public:
  LocalPipeClient() = default;
  ~LocalPipeClient();
  LocalPipeClient(const LocalPipeClient&) = delete;
  LocalPipeClient& operator=(const LocalPipeClient&) = delete;

  bool Connect(const std::string& path, std::string* error = nullptr);
  bool Write(std::string_view text);
  // One read of at most `max` bytes; nothing once the server has closed.
  std::optional<std::string> Read(size_t max);
  void Close();
  int Fd() const { return fd_; }

 private:
  int fd_ = -1;
};

}  // namespace kx::platform
