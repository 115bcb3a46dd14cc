#include "clientlib/app_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>

#include "clientlib/log.h"

namespace kx {
namespace {

constexpr int kConnectWaitMs = 2000;
constexpr int kIoTimeoutMs = 10000;

// Reads up to n bytes, stopping early only when recv fails (0 or -1, errno
// kept): TCP may deliver a header in pieces. Returns the count read.
ssize_t RecvUpTo(int fd, char* buf, size_t n) {
  size_t got = 0;
  while (got < n) {
    ssize_t r = ::recv(fd, buf + got, n - got, 0);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    got += size_t(r);
  }
  return ssize_t(got);
}

uint32_t GetU32Le(const char* p) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= uint32_t(static_cast<unsigned char>(p[i])) << (8 * i);
  return v;
}

void SetBlocking(int fd, bool blocking) {
  int flags = fcntl(fd, F_GETFL, 0);
  if (flags < 0) return;
  fcntl(fd, F_SETFL, blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK));
}

// Waits until a non-blocking connect completes. Returns 0 when connected,
// else an errno value. poll rather than select: select cannot watch a
// descriptor numbered FD_SETSIZE or above.
int WaitConnected(int fd) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kConnectWaitMs);
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now()).count();
    if (left < 0) left = 0;
    pollfd p{fd, POLLOUT, 0};
    int r = ::poll(&p, 1, int(left));
    if (r < 0 && errno == EINTR) continue;
    if (r < 1) return r == 0 ? ETIMEDOUT : errno;
    int so_error = 0;
    socklen_t len = sizeof so_error;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &so_error, &len) != 0) return errno;
    return so_error;
  }
}

}  // namespace

TAppServer::TAppServer() = default;

TAppServer::~TAppServer() { CloseSocket(); }

std::string TAppServer::LastErrorText() const {
  std::lock_guard lock(error_mutex_);
  return last_error_;
}

void TAppServer::SetLastError(std::string text) {
  std::lock_guard lock(error_mutex_);
  last_error_ = std::move(text);
}

void TAppServer::CloseSocket() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

void TAppServer::Open() {
  std::lock_guard lock(mutex_);
  if (connected_) return;
  // A socket left open by a failed send is replaced, not leaked, and the new
  // connection starts without the old link id (the server hands out a new one).
  CloseSocket();
  link_.Reset();
  last_error_code_ = 0;

  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    last_error_code_ = errno;
    WriteLog(this, "VMLib", "Open", "Socket Create Error! " + std::to_string(last_error_code_));
    return;
  }
  SetBlocking(fd, false);

  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = htonl(INADDR_ANY);
  local.sin_port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
    last_error_code_ = errno;
    WriteLog(this, "UnitAppServer", "Open",
             "Socket Bind Error! " + std::to_string(last_error_code_));
    ::close(fd);
    return;
  }

  const uint16_t port = uint16_t(uint32_t(Port) & 0xFFFF);
  std::string address = Host;
  int error = 0;
  bool connected = false;

  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  int gai = Host.empty() ? EAI_NONAME : ::getaddrinfo(Host.c_str(), nullptr, &hints, &found);
  if (gai != 0 || found == nullptr) {
    error = gai;  // a host that does not resolve fails like a refused connection
  } else {
    sockaddr_in remote = *reinterpret_cast<sockaddr_in*>(found->ai_addr);
    freeaddrinfo(found);
    remote.sin_port = htons(port);
    char dotted[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &remote.sin_addr, dotted, sizeof dotted);
    address = dotted;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote) == 0) {
      connected = true;
    } else if (errno == EINPROGRESS || errno == EINTR) {
      error = WaitConnected(fd);
      connected = error == 0;
    } else {
      error = errno;
    }
  }
  SetBlocking(fd, true);

  if (!connected) {
    WriteLog(this, "UnitAppServer", "Open",
             "Socket connect Error! " + std::to_string(error) + " " + address + ":" +
                 std::to_string(port));
    ::close(fd);
    last_error_code_ = error;
    return;
  }
  timeval tv{kIoTimeoutMs / 1000, (kIoTimeoutMs % 1000) * 1000};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  fd_ = fd;
  connected_ = true;
}

void TAppServer::Close() {
  std::lock_guard lock(mutex_);
  if (!connected_) {
    CloseSocket();  // releases a socket left by a failed send; nothing else
    return;
  }
  // A plain close lingers in the background until queued data is sent.
  ::shutdown(fd_, SHUT_RDWR);
  CloseSocket();
  link_.Reset();
  connected_ = false;
}

void TAppServer::Reset() {
  connected_ = false;
  CloseSocket();
  link_.Reset();
  if (OnDisconnect) OnDisconnect(*this);
}

void TAppServer::Call(const std::vector<Variant>& values) {
  if (values.empty()) throw std::invalid_argument("Call needs at least the command code");
  std::lock_guard lock(mutex_);
  const int32_t code = values[0].AsInt();
  command_ = code;
  std::string body;
  ValueWriter writer(body);
  for (size_t i = 1; i < values.size(); ++i) writer.WriteValue(values[i]);
  Exchange(code, body);
}

Variant TAppServer::ReadValue() {
  std::lock_guard lock(mutex_);
  ValueReader reader(reply_, reply_pos_);
  Variant v = reader.ReadValue();
  reply_pos_ = reader.Position();
  return v;
}

void TAppServer::Exchange(int32_t code, std::string_view body) {
  // The command being sent decides the log line and whether a reply is
  // awaited (the dataset commands leave Command() alone).
  WriteLog(this, "AppServer", "", "CMD:" + std::to_string(code));
  last_error_code_ = 0;
  const std::string frame = BuildFrame(link_, code, body);

  size_t sent = 0;
  while (sent < frame.size()) {
    ssize_t n = ::send(fd_, frame.data() + sent, frame.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      last_error_code_ = errno;
      SetLastError("Socket Send Error! " + std::to_string(last_error_code_));
      reply_.clear();
      reply_pos_ = 0;
      connected_ = false;  // the socket stays until the next Open or Close
      return;
    }
    sent += size_t(n);
  }
  reply_.clear();
  reply_pos_ = 0;
  TrimBuffers();  // a large reply left unreleased by its reader goes now
  if (code == kCmdNotice) return;

  try {
    ReceiveFrames();
    if (!reply_.empty()) {
      // The compressed body moves to wire_ and is inflated into reply_; the
      // two buffers swap roles each time and keep their capacity (up to
      // kKeptBufferBytes).
      wire_.swap(reply_);
      DecompressBodyInto(wire_, reply_);
      wire_.clear();
      reply_pos_ = 0;
      WriteLog(this, "AppServer", "", "CMD:" + std::to_string(code));
    }
  } catch (...) {
    wire_.clear();
    reply_.clear();
    reply_pos_ = 0;
    TrimBuffers();
    throw;
  }
  TrimBuffer(wire_);
}

void TAppServer::TrimBuffer(std::string& buffer) {
  if (buffer.capacity() > kKeptBufferBytes) {
    buffer.clear();
    buffer.shrink_to_fit();
  }
}

void TAppServer::TrimBuffers() {
  if (reply_.capacity() > kKeptBufferBytes) reply_pos_ = 0;
  TrimBuffer(reply_);
  TrimBuffer(wire_);
  TrimBuffer(push_);
}

void TAppServer::ReleaseReply() {
  std::lock_guard lock(mutex_);
  TrimBuffers();
}

size_t TAppServer::BufferedBytes() const {
  std::lock_guard lock(mutex_);
  return reply_.capacity() + wire_.capacity() + push_.capacity();
}

bool TAppServer::RecvBody(std::string& buffer, size_t size) {
  // Grown as bytes arrive, never sized by the announced length alone: a
  // header that announces far more than follows costs no more memory than
  // what came.
  buffer.clear();
  size_t got = 0;
  while (got < size) {
    if (got == buffer.size())
      buffer.resize(std::min(size, std::max(got * 2, kFirstBodyChunk)));
    ssize_t r = ::recv(fd_, buffer.data() + got, buffer.size() - got, 0);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    got += size_t(r);
  }
  buffer.resize(got);
  return got == size;
}

void TAppServer::ReceiveFrames() {
  for (;;) {
    // The 46 header bytes are asked for at once (one recv when they are all
    // there); how many arrived tells which of the header's reads failed.
    char header[kFrameHeaderSize];
    const ssize_t got_header = RecvUpTo(fd_, header, sizeof header);
    if (got_header < ssize_t(kLinkHeaderSize)) {
      push_.clear();
      return;
    }
    LinkId id;
    std::memcpy(id.data(), header + 4, kLinkIdSize);
    if (!link_.HasId()) link_.SetId(id);
    if (id != link_.Id()) {
      reply_.clear();
      push_.clear();
      Reset();
      return;
    }
    if (got_header < ssize_t(kLinkHeaderSize + 2)) {
      reply_.clear();
      push_.clear();
      Reset();
      return;
    }
    if (got_header < ssize_t(kFrameHeaderSize)) {
      last_error_code_ = errno;
      SetLastError("Socket recv Error! " + std::to_string(last_error_code_));
      return;
    }
    const char* type_and_size = header + 38;
    const int32_t type = int32_t(GetU32Le(type_and_size));
    const int32_t size = int32_t(GetU32Le(type_and_size + 4));
    // Past a frame we cannot read the stream is out of step: drop it.
    if (type != kFrameReply && type != kFramePush) {
      reply_.clear();
      push_.clear();
      SetLastError("Unknown frame type " + std::to_string(type));
      Reset();
      return;
    }
    if (size < 0 || size > kMaxBodyLength) {
      reply_.clear();
      push_.clear();
      SetLastError("Frame body length " + std::to_string(size) + " is out of range");
      Reset();
      throw EWireError("Frame body length " + std::to_string(size) + " is out of range");
    }
    std::string& buffer = type == kFrameReply ? reply_ : push_;
    if (!RecvBody(buffer, size_t(size))) {
      // Keep what arrived: a cut reply then fails to decompress, so it is
      // never taken for a complete one.
      continue;
    }
    if (type == kFrameReply) return;
    std::vector<Variant> values;
    try {
      values = DecodePushBody(DecompressBody(push_));
    } catch (const EWireError& e) {
      // The frame itself was whole, so the stream is still in step: the
      // damaged push is dropped and the reply is still awaited.
      SetLastError(std::string("Damaged server push dropped: ") + e.what());
      WriteLog(this, "UnitAppServer", "ReceiveFrames", LastErrorText());
      push_.clear();
      TrimBuffer(push_);
      continue;
    }
    push_.clear();
    TrimBuffer(push_);
    if (OnServerPush) OnServerPush(values, int32_t(values.size()) - 1);
  }
}

// --- dataset commands -------------------------------------------------------

template <typename Fn>
int32_t TAppServer::RunDatasetCommand(Fn&& fn) {
  try {
    std::lock_guard lock(mutex_);
    fn();
    TrimBuffers();
    return kDatasetOk;
  } catch (...) {
    ReleaseReply();
    return kDatasetFailed;
  }
}

int32_t TAppServer::ApplyUpdates(std::string_view provider, const Variant& delta,
                                 int32_t max_errors, int32_t& error_count, Variant& owner_data,
                                 Variant& result) {
  return RunDatasetCommand([&] {
    std::string body;
    ValueWriter w(body);
    w.WriteWideText(provider);
    w.WriteValue(delta);
    w.WriteInt32(max_errors);
    w.WriteInt32(error_count);
    w.WriteValue(owner_data);
    Exchange(kCmdApplyUpdates, body);
    result = ReadValue();
    error_count = ReadValue().AsInt();
    owner_data = ReadValue();
  });
}

int32_t TAppServer::GetRecords(std::string_view provider, int32_t count,
                               int32_t& records_returned, int32_t options,
                               std::string_view command_text, Variant& params,
                               Variant& owner_data, Variant& result) {
  return RunDatasetCommand([&] {
    std::string body;
    ValueWriter w(body);
    w.WriteWideText(provider);
    w.WriteInt32(count);
    w.WriteInt32(records_returned);
    w.WriteInt32(options);
    w.WriteWideText(command_text);
    w.WriteValue(params);
    w.WriteValue(owner_data);
    Exchange(kCmdGetRecords, body);
    result = ReadValue();
    records_returned = ReadValue().AsInt();
    params = ReadValue();
    owner_data = ReadValue();
  });
}

int32_t TAppServer::DataRequest(std::string_view provider, const Variant& data, Variant& result) {
  return RunDatasetCommand([&] {
    std::string body;
    ValueWriter w(body);
    w.WriteWideText(provider);
    w.WriteValue(data);
    Exchange(kCmdDataRequest, body);
    result = ReadValue();
  });
}

int32_t TAppServer::GetProviderNames(Variant& result) {
  return RunDatasetCommand([&] {
    Exchange(kCmdGetProviderNames, {});
    result = ReadValue();
  });
}

int32_t TAppServer::RowRequest(std::string_view provider, const Variant& row,
                               int32_t request_type, Variant& owner_data, Variant& result) {
  return RunDatasetCommand([&] {
    std::string body;
    ValueWriter w(body);
    w.WriteWideText(provider);
    w.WriteValue(row);
    w.WriteInt32(request_type);
    w.WriteValue(owner_data);
    Exchange(kCmdRowRequest, body);
    result = ReadValue();
    owner_data = ReadValue();
  });
}

int32_t TAppServer::Execute(std::string_view provider, std::string_view command_text,
                            const Variant& params, Variant& owner_data, Variant& error_text) {
  return RunDatasetCommand([&] {
    std::string body;
    ValueWriter w(body);
    w.WriteWideText(provider);
    w.WriteWideText(command_text);
    w.WriteValue(params);
    w.WriteValue(owner_data);
    Exchange(kCmdExecute, body);
    owner_data = ReadValue();
    error_text = ReadValue();
  });
}

}  // namespace kx
