/*
 * Runs one TCP listener. Start binds the socket and starts an accept thread, which gives each
 * accepted socket a Connection with a random link id and its own Serve thread. Serve reads request
 * frames, checks their link id and passes each one to Handle. Handle decodes the body, consults
 * the shared fault table, calls the method handlers under the database lock, writes a call_log row
 * through Record and replies. Every write goes through Send under the connection's write mutex, so
 * replies and Push frames from other threads never interleave. Finished connections are joined by
 * Reap, which runs from the accept loop and from Stop.
 */
#include "sandbox/protocol_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <random>
#include <stdexcept>

#include "clientlib/wire.h"
#include "sandbox/database.h"
#include "valuejson/value_json.h"

namespace kx::sandbox {

namespace {

// Upper bounds on the counts a remote call announces: a count beyond them is
// a broken or hostile request, not a call.
constexpr int32_t kMaxParams = 4096;
// Also bounds the resize in Handle, so a single reply never carries more than 4096 values.
constexpr int32_t kMaxResults = 4096;
// The frame type that the kUnknownFrame fault sends ahead of the real reply.
constexpr int32_t kUnknownFrameType = 5;
// Compared with connections_, which still counts connections that are done but not yet reaped; the
// accept loop reaps after each poll, before it accepts.
constexpr size_t kMaxConnections = 512;

// Called from the accept thread and, for the kForeignLink fault, from connection threads;
// thread_local gives each thread its own generator, seeded once.
LinkId RandomLinkId() {
  thread_local std::mt19937_64 rng{std::random_device{}()};
  static constexpr char kDigits[] = "0123456789abcdef";
  LinkId id{};
  // Printable hex, so that the first byte is never 0 (which a client would
  // take for "no id yet").
  for (auto& c : id) c = kDigits[rng() & 15];
  return id;
}

std::string PeerText(const sockaddr_in& a) {
  char buf[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &a.sin_addr, buf, sizeof buf);
  return std::string(buf) + ":" + std::to_string(ntohs(a.sin_port));
}

// Truncates by bytes: a 250-byte text with max 200 keeps its first 200 bytes and gains a trailing
// ellipsis; shorter texts pass unchanged.
std::string Shorten(std::string text, size_t max) {
  if (text.size() > max) {
    text.resize(max);
    text += "…";
  }
  return text;
}

// Shaped per dataset command, with the text first except for kCmdExecute, where it comes second;
// Handle passes -1 on the dispatch server, so there every unhandled command gets the single-text
// form.
std::vector<Variant> NotSupported(int32_t command) {
  const Variant text = Variant::Text("not supported");
  switch (command) {
    case kCmdApplyUpdates: return {text, Variant::Int32(1), Variant()};
    case kCmdGetRecords: return {text, Variant::Int32(0), Variant(), Variant()};
    case kCmdRowRequest: return {text, Variant()};
    case kCmdExecute: return {Variant(), text};
    default: return {text};
  }
}

}  // namespace

const char* RoleName(ServerRole role) {
  return role == ServerRole::kApplication ? "application" : "dispatch";
}

// Shared through shared_ptr by the accept thread, its Serve thread, Push and Connections; Serve
// sets done only after it has closed the socket, and Reap then joins the thread.
struct ProtocolServer::Connection {
  int id = 0;
  int fd = -1;
  std::string peer;
  std::string since;
  LinkId link_id{};
  bool link_confirmed = false;  // the client has sent our id back
  // Also held around the close in Serve, so a concurrent Send from Push finishes either entirely
  // before the close or after it.
  std::mutex write_mutex;
  Session session;
  std::atomic<bool> done{false};
  std::thread thread;
};

ProtocolServer::ProtocolServer(ServerRole role, ServerShared& shared)
    : role_(role), shared_(shared) {}

ProtocolServer::~ProtocolServer() { Stop(); }

// AF_INET makes ai_addr a sockaddr_in, so only the first result is copied; with port 0,
// getsockname reads back the port the kernel chose into port_.
void ProtocolServer::Start(const std::string& host, int port) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const std::string where = host + ":" + std::to_string(port);
  if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0 || !found) {
    throw std::runtime_error("cannot resolve listen address " + host);
  }
  sockaddr_in addr{};
  std::memcpy(&addr, found->ai_addr, sizeof addr);
  freeaddrinfo(found);

  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
  const int one = 1;
  // Lets a restarted sandbox bind a port whose old connections are still in TIME_WAIT.
  setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listen_fd_, 64) != 0) {
    // Saved before close, which may overwrite errno.
    const std::string why = std::strerror(errno);
    ::close(listen_fd_);
    listen_fd_ = -1;
    throw std::runtime_error("cannot listen on " + where + ": " + why);
  }
  socklen_t len = sizeof addr;
  getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  if (::pipe2(wake_, O_CLOEXEC) != 0) {
    ::close(listen_fd_);
    listen_fd_ = -1;
    throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
  }
  // Reset so that a server can be started again after Stop.
  stopping_ = false;
  accept_thread_ = std::thread([this] { AcceptLoop(); });
}

// Returns at once when not started, so the destructor after an explicit Stop does nothing; locking
// and releasing wait_mutex_ before notifying keeps a Wait that has just checked stopping_ from
// missing the wakeup.
void ProtocolServer::Stop() {
  if (listen_fd_ < 0) return;
  stopping_ = true;
  {
    std::lock_guard lock(wait_mutex_);
  }
  wait_cv_.notify_all();
  const char byte = 1;
  // The byte on the pipe ends the accept thread's poll at once instead of after its timeout.
  [[maybe_unused]] auto ignored = ::write(wake_[1], &byte, 1);
  if (accept_thread_.joinable()) accept_thread_.join();
  {
    std::lock_guard lock(mutex_);
    // After the join no new connection can arrive; shutting the sockets makes the reads blocked in
    // Serve return, so Reap(true) can join every thread.
    for (auto& c : connections_) ::shutdown(c->fd, SHUT_RDWR);
  }
  Reap(true);
  ::close(listen_fd_);
  ::close(wake_[0]);
  ::close(wake_[1]);
  listen_fd_ = -1;
  wake_[0] = wake_[1] = -1;
}

void ProtocolServer::AcceptLoop() {
  while (!stopping_) {
    pollfd p[2] = {{listen_fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    // A one-second timeout, so finished connections are reaped even when nobody connects.
    const int r = ::poll(p, 2, 1000);
    Reap(false);
    // EINTR retries the loop; any other poll error ends accepting.
    if (r < 0 && errno != EINTR) break;
    if (stopping_ || (p[1].revents & POLLIN)) break;
    if (r <= 0 || !(p[0].revents & POLLIN)) continue;
    sockaddr_in peer{};
    socklen_t len = sizeof peer;
    const int fd = ::accept4(listen_fd_, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC);
    if (fd < 0) continue;
    {
      // A thread per connection: a flood of connections must not exhaust them.
      std::lock_guard lock(mutex_);
      if (connections_.size() >= kMaxConnections) {
        ::close(fd);
        std::cerr << "kx-sandbox: " << RoleName(role_) << ": refused " << PeerText(peer)
                  << ": too many connections\n";
        continue;
      }
    }
    // A client that stops reading must not block a push or a reply forever.
    timeval tv{10, 0};
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    auto c = std::make_shared<Connection>();
    // The counter is shared by both servers, so ids are unique across them.
    c->id = shared_.next_connection++;
    c->fd = fd;
    c->peer = PeerText(peer);
    c->since = NowText();
    c->link_id = RandomLinkId();
    c->session.connection = c->id;
    // Starting the thread under mutex_ means Reap, which erases under the same lock, cannot join
    // c->thread before it is assigned.
    std::lock_guard lock(mutex_);
    connections_.push_back(c);
    c->thread = std::thread([this, c] { Serve(c); });
  }
}

// Moves entries out under mutex_ and joins outside it, so a slow join does not hold up Push or
// Connections; with all it also joins threads still running, which Stop has already shut down.
void ProtocolServer::Reap(bool all) {
  std::list<std::shared_ptr<Connection>> finished;
  {
    std::lock_guard lock(mutex_);
    for (auto it = connections_.begin(); it != connections_.end();) {
      if (all || (*it)->done) {
        finished.push_back(*it);
        it = connections_.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& c : finished) {
    if (c->thread.joinable()) c->thread.join();
  }
}

void ProtocolServer::Note(const Connection& c, const std::string& text) const {
  std::cerr << "kx-sandbox: " << RoleName(role_) << " [" << c.id << " " << c.peer << "] " << text
            << "\n";
}

void ProtocolServer::Serve(const std::shared_ptr<Connection>& c) {
  if (shared_.verbose) Note(*c, "connected");
  while (!stopping_) {
    ReadResult r = ReadRequestFrame(c->fd, shared_.limits);
    if (r.status == ReadStatus::kClosed) break;
    if (r.status == ReadStatus::kMalformed) {
      Note(*c, "closing: " + r.error);
      break;
    }
    const LinkId& id = r.frame.link_id;
    // A client sends zeros until it has adopted the id from our first frame;
    // once it has sent the id back, anything else is a foreign connection.
    if (IsZeroLinkId(id) ? c->link_confirmed : id != c->link_id) {
      Note(*c, "closing: request with a foreign link id");
      break;
    }
    if (!IsZeroLinkId(id)) c->link_confirmed = true;
    bool keep = false;
    try {
      keep = Handle(*c, r.frame);
    } catch (const std::exception& e) {
      Note(*c, std::string("closing: ") + e.what());
    }
    // Handle returns false on a failed Send or a close fault, and keep stays false after an
    // exception.
    if (!keep) break;
  }
  ::shutdown(c->fd, SHUT_RDWR);
  {
    std::lock_guard lock(c->write_mutex);
    ::close(c->fd);
  }
  if (shared_.verbose) Note(*c, "closed");
  c->done = true;
}

// A false return, e.g. after the send timeout, makes Handle return false and ends the connection.
bool ProtocolServer::Send(Connection& c, const std::string& frame) {
  std::lock_guard lock(c.write_mutex);
  return SendAll(c.fd, frame);
}

void ProtocolServer::Wait(int ms) {
  std::unique_lock lock(wait_mutex_);
  wait_cv_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stopping_.load(); });
}

// Replacing invalid UTF-8 keeps dump from throwing on arbitrary texts. A null results pointer
// (close fault, notice, push) stores NULL, and so does an empty fault. Record takes the database
// lock itself; Handle's own lock has ended before it calls this.
void ProtocolServer::Record(const Connection& c, int32_t command, const std::string& service,
                            const std::string& method, const std::vector<Variant>& params,
                            const std::vector<Variant>* results, const std::string& fault) {
  const std::string params_json = ValuesToJson(params).dump(-1, ' ', false,
                                                            nlohmann::json::error_handler_t::replace);
  if (shared_.verbose) {
    std::string what = std::to_string(command);
    if (!method.empty()) what += " " + service + "." + method;
    what += " " + Shorten(params_json, 200);
    if (results) what += " -> " + std::to_string(results->size()) + " values";
    if (!fault.empty()) what += " [" + fault + "]";
    Note(c, what);
  }
  auto lock = shared_.db.Lock();
  auto ins = shared_.db.Prepare(
      "INSERT INTO call_log (time, connection, server, command, service, method, params,"
      " param_types, results, fault) VALUES (?,?,?,?,?,?,?,?,?,?)");
  ins.BindAll(NowText(), c.id, std::string(role_ == ServerRole::kApplication ? "app" : "dispatch"),
              command, service, method, params_json, TypesToJson(params).dump());
  if (results) {
    ins.Bind(9, ValuesToJson(*results).dump(-1, ' ', false,
                                             nlohmann::json::error_handler_t::replace));
  } else {
    ins.BindNull(9);
  }
  if (fault.empty()) {
    ins.BindNull(10);
  } else {
    ins.Bind(10, fault);
  }
  ins.Run();
}

bool ProtocolServer::Handle(Connection& c, const RequestFrame& frame) {
  const int32_t command = frame.command;
  const bool app = role_ == ServerRole::kApplication;
  std::string service, method;
  std::vector<Variant> params;
  // Only a remote call sets it; the reply is then resized to exactly this count.
  int32_t result_count = -1;  // -1: as many as the command answers
  MethodHandler handler = nullptr;

  // Dataset command bodies are left undecoded, so their params stay empty in the log.
  const bool dataset_command = command >= kCmdApplyUpdates && command <= kCmdExecute;
  // Remote call body: parameter count, service, method, result count, then the parameters; the
  // dispatch server never parses this form.
  if (command == kCmdRemoteCall && app) {
    ValueReader r(frame.body);
    const Variant p = r.ReadValue();
    const Variant s = r.ReadValue();
    const Variant m = r.ReadValue();
    const Variant n = r.ReadValue();
    if (!s.IsText() || !m.IsText()) throw EWireError("remote call without service and method names");
    const int32_t count = p.AsInt();
    result_count = n.AsInt();
    // E.g. a count of -1 or 5000 throws; Serve catches it and closes the connection.
    if (count < 0 || count > kMaxParams || result_count < 0 || result_count > kMaxResults) {
      throw EWireError("remote call with " + std::to_string(count) + " parameters and " +
                       std::to_string(result_count) + " results");
    }
    service = s.TextUtf8();
    method = m.TextUtf8();
    params.reserve(size_t(count));
    for (int32_t i = 0; i < count; ++i) params.push_back(r.ReadValue());
    handler = FindMethod(service, method);
  } else if (!dataset_command) {
    // Commands 1-7 carry plain fields; every other body is a list of values.
    params = DecodeValues(frame.body);
  }

  auto fault = shared_.faults.Take(command, service, method, c.id);
  std::string fault_text = fault ? FaultKindName(fault->kind) : "";
  // E.g. a delay of 500 ms is logged as the kind's name followed by " 500 ms".
  if (fault && fault->kind == FaultKind::kDelay) fault_text += " " + std::to_string(fault->delay_ms) + " ms";
  // Without a fault, server time skips the database lock and Record.
  if (command == kCmdServerTime && !fault) {
    // The keep-alive comes every few seconds from every client: answered, not
    // logged.
    if (shared_.verbose) Note(c, "13");
    return Send(c, BuildValuesFrame(c.link_id, kFrameReply, {ServerTimeValue()}));
  }
  // Logged without results; returning false closes the connection with no reply.
  if (fault && fault->kind == FaultKind::kClose) {
    Record(c, command, service, method, params, nullptr, fault_text);
    return false;
  }

  std::vector<Variant> results;
  if (fault && fault->kind == FaultKind::kReply) {
    results = fault->values;
  } else {
    auto lock = shared_.db.Lock();
    MethodContext ctx{shared_.db, c.session, shared_.address};
    try {
      if (command == kCmdRemoteCall && app) {
        // Remote-call handlers run in a transaction; an unknown method keeps results empty and
        // logs "unknown method" unless a fault text is already set.
        if (handler) results = InTransaction(shared_.db, [&] { return handler(ctx, params); });
        else fault_text = fault_text.empty() ? "unknown method" : fault_text;
      } else if (command == kCmdLogin && app) {
        results = HandleLogin(ctx, params);
      } else if (command == kCmdServerLookup && !app) {
        results = HandleLookup(ctx, params);
      } else if (command == kCmdServerTime) {
        results = {ServerTimeValue()};
      } else if (command == kCmdNotice) {
        results = {};
      } else {
        results = NotSupported(app ? command : -1);
      }
    } catch (const std::exception& e) {
      // The client still gets a reply: empty, or for a remote call, result_count empty values.
      fault_text = std::string("error: ") + e.what();
      results.clear();
    }
  }
  // Extra values are dropped and missing ones become empty Variants: a handler returning 2 values
  // to a caller that announced 3 yields a third, empty one.
  if (command == kCmdRemoteCall && app) results.resize(size_t(result_count));
  if (fault && fault->kind == FaultKind::kFewerValues) {
    const size_t keep = fault->keep >= 0 ? std::min(size_t(fault->keep), results.size())
                                         : (results.empty() ? 0 : results.size() - 1);
    results.resize(keep);
  }
  Record(c, command, service, method, params, command == kCmdNotice ? nullptr : &results,
         fault_text);
  // Notices are logged but never answered.
  if (command == kCmdNotice) return true;

  if (fault && fault->kind == FaultKind::kDelay) {
    // The delay comes after Record, so the log row exists before the late reply; stopping during
    // the wait closes without replying.
    Wait(fault->delay_ms);
    if (stopping_) return false;
  }
  if (fault && fault->kind == FaultKind::kUnknownFrame) {
    // The odd frame goes first; unless that send fails, the normal reply follows.
    if (!Send(c, BuildValuesFrame(c.link_id, kUnknownFrameType, {Variant::Text("unknown")}))) {
      return false;
    }
  }
  if (fault && fault->kind == FaultKind::kCorruptZlib) {
    // An uncompressed length of 64 followed by bytes that are no zlib stream.
    std::string body("\x40\x00\x00\x00", 4);
    body += "this is not a zlib stream";
    return Send(c, BuildRawFrame(c.link_id, kFrameReply, body));
  }
  // The reply carries a fresh random id in place of the connection's own.
  const LinkId link = fault && fault->kind == FaultKind::kForeignLink ? RandomLinkId() : c.link_id;
  return Send(c, BuildValuesFrame(link, kFrameReply, results));
}

// Targets are gathered under mutex_ and sent to outside it, so a slow client cannot block accept
// or reap; connection 0 means every connection. Only successful sends are counted and logged,
// under command kFramePush.
int ProtocolServer::Push(const std::vector<Variant>& values, int connection) {
  std::vector<std::shared_ptr<Connection>> targets;
  {
    std::lock_guard lock(mutex_);
    for (auto& c : connections_) {
      if (!c->done && (connection == 0 || c->id == connection)) targets.push_back(c);
    }
  }
  int sent = 0;
  for (auto& c : targets) {
    if (Send(*c, BuildValuesFrame(c->link_id, kFramePush, values))) {
      ++sent;
      Record(*c, kFramePush, "", "push", values, nullptr, "");
    }
  }
  return sent;
}

nlohmann::json ProtocolServer::Connections() const {
  nlohmann::json list = nlohmann::json::array();
  // Sessions change under the database lock (at login).
  auto db_lock = shared_.db.Lock();
  std::lock_guard lock(mutex_);
  for (const auto& c : connections_) {
    if (c->done) continue;
    list.push_back({{"id", c->id},
                    {"server", role_ == ServerRole::kApplication ? "app" : "dispatch"},
                    {"peer", c->peer},
                    {"since", c->since},
                    {"link_id", std::string(c->link_id.begin(), c->link_id.end())},
                    {"enterprise", c->session.enterprise_number},
                    {"user", c->session.user_name}});
  }
  return list;
}

}  // namespace kx::sandbox
