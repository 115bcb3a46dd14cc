/*
 * Runs a one-thread scripted TCP server for tests. The constructor binds an ephemeral port and
 * starts Run, which accepts connections one at a time and hands each to Serve. Serve splits the
 * bytes into frames, records each as a PeerRequest, picks a script and runs it through Perform.
 * The queue, handler, link id, requests and counters are shared with the test thread under mutex_,
 * and changed_ is signalled on each connection and request. Stop writes to the wake pipe, which
 * every poll of the server thread watches, then joins the thread.
 */
#include "tests/support/script_peer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace kx::test {

// --- actions ----------------------------------------------------------------

PeerAction PeerAction::Reply(std::vector<Variant> values) {
  return Frame(kFrameReply, EncodeValues(values));
}

PeerAction PeerAction::ReplyBody(std::string body) { return Frame(kFrameReply, std::move(body)); }

PeerAction PeerAction::Push(std::vector<Variant> values) {
  return Frame(kFramePush, EncodePushBody(values));
}

PeerAction PeerAction::Frame(int32_t type, std::string body) {
  PeerAction a;
  a.kind_ = Kind::kFrame;
  a.type_ = type;
  a.bytes_ = std::move(body);
  return a;
}

PeerAction PeerAction::Raw(std::string bytes) {
  PeerAction a;
  a.kind_ = Kind::kRaw;
  a.bytes_ = std::move(bytes);
  return a;
}

PeerAction PeerAction::Close() {
  PeerAction a;
  a.kind_ = Kind::kClose;
  return a;
}

PeerAction PeerAction::Pause(std::chrono::milliseconds duration) {
  PeerAction a;
  a.kind_ = Kind::kPause;
  a.pause_ = duration;
  return a;
}

// Rvalue-qualified so it chains onto a factory call, as in PeerAction::Reply(v).WithLinkId(id),
// moving the action out of the temporary.
PeerAction PeerAction::WithLinkId(const LinkId& id) && {
  has_link_id_ = true;
  link_id_ = id;
  return std::move(*this);
}

// --- peer -------------------------------------------------------------------

LinkId ScriptPeer::MakeLinkId(std::string_view text) {
  // Copies at most id.size() bytes and leaves the rest zero: the 10 bytes of "KXTESTPEER" fill the
  // start and longer text is cut.
  LinkId id{};
  std::memcpy(id.data(), text.data(), std::min(text.size(), id.size()));
  return id;
}

ScriptPeer::ScriptPeer(const std::string& address) : address_(address) {
  link_id_ = MakeLinkId("KXTESTPEER");
  if (::pipe2(wake_, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) throw std::runtime_error("socket failed");
  int one = 1;
  setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  // Port 0 lets the kernel choose a free port, read back by getsockname below, so several peers
  // can share one address.
  a.sin_port = 0;
  if (inet_pton(AF_INET, address_.c_str(), &a.sin_addr) != 1)
    throw std::runtime_error("bad peer address " + address_);
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::listen(listen_fd_, 8) != 0)
    throw std::runtime_error("peer cannot listen on " + address_ + ": " + std::strerror(errno));
  socklen_t len = sizeof a;
  getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&a), &len);
  port_ = ntohs(a.sin_port);
  thread_ = std::thread([this] { Run(); });
}

ScriptPeer::~ScriptPeer() { Stop(); }

void ScriptPeer::Stop() {
  {
    std::lock_guard lock(mutex_);
    // A second Stop, such as the destructor's after an explicit Stop, returns here because the
    // thread is already joined.
    if (stopping_ && !thread_.joinable()) return;
    stopping_ = true;
  }
  // The byte is never read back, so the pipe stays readable and every later poll on it returns at
  // once, ending Serve, Run and any pause.
  if (wake_[1] >= 0) {
    char c = 1;
    [[maybe_unused]] ssize_t n = ::write(wake_[1], &c, 1);
  }
  if (thread_.joinable()) thread_.join();
  for (int* fd : {&listen_fd_, &wake_[0], &wake_[1]}) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }
}

void ScriptPeer::Enqueue(PeerScript script) {
  std::lock_guard lock(mutex_);
  queue_.push_back(std::move(script));
}

void ScriptPeer::SetHandler(std::function<PeerScript(const PeerRequest&)> handler) {
  std::lock_guard lock(mutex_);
  handler_ = std::move(handler);
}

void ScriptPeer::SetLinkId(const LinkId& id) {
  std::lock_guard lock(mutex_);
  link_id_ = id;
}

LinkId ScriptPeer::link_id() const {
  std::lock_guard lock(mutex_);
  return link_id_;
}

std::vector<PeerRequest> ScriptPeer::Requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

bool ScriptPeer::WaitForRequests(size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return requests_.size() >= n; });
}

int ScriptPeer::Connections() const {
  std::lock_guard lock(mutex_);
  return connections_;
}

void ScriptPeer::Run() {
  for (;;) {
    pollfd p[2] = {{listen_fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (::poll(p, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (p[1].revents) return;
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    int connection;
    {
      std::lock_guard lock(mutex_);
      connection = ++connections_;
    }
    changed_.notify_all();
    // Connections are served one at a time: the next accept waits until Serve returns, and other
    // clients wait in the backlog of 8.
    Serve(fd, connection);
    ::close(fd);
    std::lock_guard lock(mutex_);
    // Checked after each connection because Serve also returns when the client hangs up, and the
    // loop must then accept again.
    if (stopping_) return;
  }
}

void ScriptPeer::Serve(int fd, int connection) {
  FrameReader reader;
  char buf[65536];
  for (;;) {
    pollfd p[2] = {{fd, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (::poll(p, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (p[1].revents) return;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return;
    reader.Feed(std::string_view(buf, size_t(n)));
    for (;;) {
      std::optional<kx::Frame> frame;
      try {
        frame = reader.Next();
      } catch (const EWireError&) {
        return;  // a request stream we cannot follow: hang up
      }
      if (!frame) break;
      PeerRequest req;
      req.link_id = frame->header.link_id;
      req.frame_length = frame->header.length;
      req.command = frame->header.code;
      req.connection = connection;
      // The frame is rebuilt from the parsed header: a default link header with the received id at
      // offset 4, then the length as 2 bytes high byte first, the command and the body length as 4
      // bytes each low byte first. For length 0x0123 and command 13 this gives 01 23 0D 00 00 00.
      req.frame = LinkHeader().Bytes();
      std::memcpy(req.frame.data() + 4, req.link_id.data(), kLinkIdSize);
      {
        char h[10];
        h[0] = char(req.frame_length >> 8);
        h[1] = char(req.frame_length & 0xFF);
        for (int i = 0; i < 4; ++i) h[2 + i] = char((uint32_t(req.command) >> (8 * i)) & 0xFF);
        uint32_t bl = uint32_t(frame->body.size());
        for (int i = 0; i < 4; ++i) h[6 + i] = char((bl >> (8 * i)) & 0xFF);
        req.frame.append(h, 10);
      }
      req.frame += frame->body;
      // A body that fails to decompress or decode is still recorded, with empty values and the
      // reason in decode_error, and still answered.
      try {
        req.body = DecompressBody(frame->body);
        req.values = DecodeValues(req.body);
      } catch (const std::exception& e) {
        req.values.clear();
        req.decode_error = e.what();
      }
      PeerScript script;
      {
        std::lock_guard lock(mutex_);
        // Queued scripts come before the handler, one per request in order; with neither, a notice
        // command gets no answer and any other an empty reply.
        if (!queue_.empty()) {
          script = std::move(queue_.front());
          queue_.pop_front();
        } else if (handler_) {
          // The handler runs with mutex_ held, so it must not call peer methods that lock it; it
          // sees the request before it is added to requests_.
          script = handler_(req);
        } else if (req.command != kCmdNotice) {
          script = {PeerAction::Reply({})};
        }
        requests_.push_back(std::move(req));
      }
      changed_.notify_all();
      if (!Perform(fd, script)) return;
    }
  }
}

bool ScriptPeer::SendAll(int fd, std::string_view bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE in the
    // test process.
    ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    sent += size_t(n);
  }
  return true;
}

bool ScriptPeer::Perform(int fd, const PeerScript& script) {
  for (const PeerAction& a : script) {
    switch (a.kind_) {
      case PeerAction::Kind::kClose:
        return false;
      case PeerAction::Kind::kPause: {
        // Waiting on the wake pipe lets Stop cut the pause short; the time left is recomputed each
        // round and clamped at 0.
        auto until = std::chrono::steady_clock::now() + a.pause_;
        while (std::chrono::steady_clock::now() < until) {
          pollfd p{wake_[0], POLLIN, 0};
          auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
              until - std::chrono::steady_clock::now()).count();
          if (::poll(&p, 1, int(std::max<int64_t>(left, 0))) > 0) return false;
        }
        break;
      }
      case PeerAction::Kind::kRaw:
        if (!SendAll(fd, a.bytes_)) return false;
        break;
      case PeerAction::Kind::kFrame: {
        LinkHeader link;
        // An id set by WithLinkId wins; otherwise the peer's current id is read under the lock, so
        // SetLinkId between requests takes effect.
        link.SetId(a.has_link_id_ ? a.link_id_ : this->link_id());
        if (!SendAll(fd, BuildFrame(link, a.type_, a.bytes_))) return false;
        break;
      }
    }
  }
  return true;
}

}  // namespace kx::test
