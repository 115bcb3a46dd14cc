/*
 * Provides a private local channel over Unix-domain stream sockets. LocalPipePath builds the
 * socket path and makes sure its folder belongs to this user and is closed to others. A server
 * calls Listen, then Accept, which checks each peer's credentials, keeps one connection and closes
 * the listener. Read and Write then use that connection. Interrupt sets an atomic flag and signals
 * an eventfd so that a blocked wait returns. LocalPipeClient connects to the path and has no such
 * wake-up.
 */
#include "platform/local_pipe.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace kx::platform {
namespace {

void SetError(std::string* error, const std::string& text) {
  if (error) *error = text;
}

std::string ErrnoText(const std::string& what) { return what + ": " + std::strerror(errno); }

// A folder of this user that nobody else may enter, created when missing.
bool PrivateFolder(const std::string& folder, std::string* error) {
  if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    SetError(error, ErrnoText("cannot create " + folder));
    return false;
  }
  struct stat st{};
  // lstat does not follow a symbolic link, so a link placed at the folder's path fails the
  // directory test below.
  if (lstat(folder.c_str(), &st) != 0) {
    SetError(error, ErrnoText("cannot read " + folder));
    return false;
  }
  if (!S_ISDIR(st.st_mode) || st.st_uid != getuid()) {
    SetError(error, folder + " is not a folder of this user");
    return false;
  }
  // Any group or other permission bit triggers the chmod: mode 0755 gives 0755 & 077 = 055, so the
  // folder becomes 0700, while 0700 is left alone.
  if ((st.st_mode & 077) != 0 && chmod(folder.c_str(), 0700) != 0) {
    SetError(error, ErrnoText("cannot make " + folder + " private"));
    return false;
  }
  return true;
}

bool FillAddress(const std::string& path, sockaddr_un& address, std::string* error) {
  std::memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  // sun_path must keep room for the terminating zero left by the memset, hence the strict
  // less-than.
  if (path.empty() || path.size() >= sizeof address.sun_path) {
    SetError(error, "socket path too long: " + path);
    return false;
  }
  std::memcpy(address.sun_path, path.data(), path.size());
  return true;
}

bool WriteAll(int fd, std::string_view text) {
  while (!text.empty()) {
    // MSG_NOSIGNAL makes a send to a closed peer fail instead of raising SIGPIPE. A short send
    // loops over the rest, and a zero result counts as failure.
    const ssize_t n = send(fd, text.data(), text.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    text.remove_prefix(size_t(n));
  }
  return true;
}

}  // namespace

// The folder comes from the part before the last '/' and the file from the part after it. With
// XDG_RUNTIME_DIR=/run/user/1000, "a/chat" gives /run/user/1000/a/chat. mkdir creates only the
// last level, so for "x/y/chat" the folder x must already exist. An empty XDG_RUNTIME_DIR counts
// as unset.
std::string LocalPipePath(std::string_view name, std::string* error) {
  std::string folder;
  std::string file;
  const size_t slash = name.rfind('/');
  const std::string_view last = slash == std::string_view::npos ? name : name.substr(slash + 1);
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime && *runtime) {
    folder = std::string(runtime) + "/" +
             std::string(slash == std::string_view::npos ? "kestrix" : name.substr(0, slash));
  } else {
    folder = "/tmp/kestrix-" + std::to_string(getuid());
  }
  if (!PrivateFolder(folder, error)) return {};
  return folder + "/" + std::string(last);
}

// If eventfd fails, wake_fd_ stays -1, and WaitReadable then polls only the socket.
LocalPipeServer::LocalPipeServer() { wake_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK); }

LocalPipeServer::~LocalPipeServer() {
  Close();
  if (wake_fd_ >= 0) ::close(wake_fd_);
}

bool LocalPipeServer::Listen(const std::string& path, std::string* error) {
  Close();
  sockaddr_un address{};
  if (!FillAddress(path, address, error)) return false;
  listen_fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) {
    SetError(error, ErrnoText("socket"));
    return false;
  }
  // Take the name over: a companion connects to the newest instance.
  ::unlink(path.c_str());
  if (bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(listen_fd_, 8) != 0) {
    SetError(error, ErrnoText("cannot listen on " + path));
    ::close(listen_fd_);
    listen_fd_ = -1;
    return false;
  }
  struct stat st{};
  if (stat(path.c_str(), &st) == 0) {
    dev_ = st.st_dev;
    ino_ = st.st_ino;
  }
  path_ = path;
  return true;
}

// Polls the socket and the eventfd with no timeout. The eventfd is never read, so after Interrupt
// it stays readable, every later poll returns at once, and interrupted_ turns that into false. Any
// event on the socket, a hang-up or error included, counts as readable, and the caller's accept or
// recv reports it.
bool LocalPipeServer::WaitReadable(int fd) {
  for (;;) {
    if (interrupted_) return false;
    pollfd fds[2] = {{fd, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
    const int n = poll(fds, wake_fd_ >= 0 ? 2 : 1, -1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 || interrupted_) return false;
    if (fds[0].revents) return true;
  }
}

bool LocalPipeServer::Accept(const std::function<bool(const PeerCredentials&)>& accept_peer,
                             const std::function<void(const PeerCredentials&)>& refused) {
  if (listen_fd_ < 0) return false;
  for (;;) {
    if (!WaitReadable(listen_fd_)) return false;
    const int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED || errno == EAGAIN) continue;
      return false;
    }
    ucred cred{};
    socklen_t length = sizeof cred;
    PeerCredentials peer;
    // When the credentials cannot be read, the peer stays {0, 0} and is refused without asking
    // accept_peer, and refused receives those zeros.
    const bool known = getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &length) == 0;
    if (known) peer = {cred.pid, cred.uid};
    if (known && accept_peer(peer)) {
      conn_fd_ = fd;
      ::close(listen_fd_);
      listen_fd_ = -1;
      return true;
    }
    ::close(fd);
    if (refused) refused(peer);
  }
}

bool LocalPipeServer::Write(std::string_view text) {
  return conn_fd_ >= 0 && !interrupted_ && WriteAll(conn_fd_, text);
}

std::optional<std::string> LocalPipeServer::Read(size_t max) {
  if (conn_fd_ < 0 || max == 0) return std::nullopt;
  std::string buffer(max, '\0');
  for (;;) {
    if (!WaitReadable(conn_fd_)) return std::nullopt;
    const ssize_t n = recv(conn_fd_, buffer.data(), max, 0);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return std::nullopt;
    buffer.resize(size_t(n));
    return buffer;
  }
}

// The flag is set before the eventfd is signalled, so a waiter that the eventfd wakes already sees
// it.
void LocalPipeServer::Interrupt() {
  interrupted_ = true;
  if (wake_fd_ >= 0) {
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(wake_fd_, &one, sizeof one);
  }
}

// interrupted_ is not reset here, so after Interrupt a new Listen still leaves Accept and Read
// failing at once.
void LocalPipeServer::Close() {
  if (conn_fd_ >= 0) {
    ::close(conn_fd_);
    conn_fd_ = -1;
  }
  if (listen_fd_ >= 0) {
    ::close(listen_fd_);
    listen_fd_ = -1;
  }
  // Remove the name unless a newer instance has taken it over.
  if (!path_.empty()) {
    struct stat st{};
    // The path is unlinked only while the file there is the one Listen recorded. If a newer
    // instance unlinked and rebound the path, the inode differs and its file is left in place.
    if (stat(path_.c_str(), &st) == 0 && st.st_dev == dev_ && st.st_ino == ino_) {
      ::unlink(path_.c_str());
    }
    path_.clear();
  }
}

LocalPipeClient::~LocalPipeClient() { Close(); }

bool LocalPipeClient::Connect(const std::string& path, std::string* error) {
  Close();
  sockaddr_un address{};
  if (!FillAddress(path, address, error)) return false;
  fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) {
    SetError(error, ErrnoText("socket"));
    return false;
  }
  if (connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    SetError(error, ErrnoText("cannot connect to " + path));
    Close();
    return false;
  }
  return true;
}

bool LocalPipeClient::Write(std::string_view text) { return fd_ >= 0 && WriteAll(fd_, text); }

std::optional<std::string> LocalPipeClient::Read(size_t max) {
  if (fd_ < 0 || max == 0) return std::nullopt;
  std::string buffer(max, '\0');
  for (;;) {
    const ssize_t n = recv(fd_, buffer.data(), max, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    buffer.resize(size_t(n));
    return buffer;
  }
}

void LocalPipeClient::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

}  // namespace kx::platform
