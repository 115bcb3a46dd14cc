/*
 * Reads one request frame off a blocking socket and builds and writes reply frames.
 * ReadRequestFrame waits without limit for the first header byte. It then gives the rest of the
 * header and the body one shared deadline. It checks the magic and both announced lengths against
 * FrameLimits before buffering or inflating anything. Every problem comes back as kMalformed with
 * a reason. BuildRawFrame wraps a body exactly as given, while BuildValuesFrame encodes values
 * first, and SendAll loops until all bytes are written.
 */
#include "sandbox/frame_io.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace kx::sandbox {

namespace {

using Clock = std::chrono::steady_clock;

// ReadRequestFrame tells only kTimedOut apart; closed and error give the same result there.
enum class Recv { kOk, kClosed, kTimedOut, kError };

// Reads exactly n bytes. Without a deadline it waits as long as it takes (the
// socket is shut down to stop it).
Recv RecvExact(int fd, char* out, size_t n, const Clock::time_point* deadline) {
  size_t got = 0;
  while (got < n) {
    int wait_ms = -1;
    if (deadline) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now()).count();
      if (left <= 0) return Recv::kTimedOut;
      // A passed deadline returns kTimedOut before polling. The remaining time is clamped to 2^30
      // ms so the int given to poll cannot overflow.
      wait_ms = int(std::min<int64_t>(left, 1 << 30));
    }
    pollfd p{fd, POLLIN, 0};
    const int r = ::poll(&p, 1, wait_ms);
    if (r < 0) {
      if (errno == EINTR) continue;
      return Recv::kError;
    }
    // poll returns 0 only when there is a deadline, because -1 waits indefinitely.
    if (r == 0) return Recv::kTimedOut;
    const ssize_t k = ::recv(fd, out + got, n - got, 0);
    if (k == 0) return Recv::kClosed;
    if (k < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      return Recv::kError;
    }
    got += size_t(k);
  }
  return Recv::kOk;
}

ReadResult Malformed(std::string why) {
  ReadResult r;
  r.status = ReadStatus::kMalformed;
  r.error = std::move(why);
  return r;
}

uint32_t U32Le(const char* p) {
  return uint32_t(uint8_t(p[0])) | uint32_t(uint8_t(p[1])) << 8 | uint32_t(uint8_t(p[2])) << 16 |
         uint32_t(uint8_t(p[3])) << 24;
}

void PutU32Le(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(char((v >> (8 * i)) & 0xFF));
}

}  // namespace

bool IsZeroLinkId(const LinkId& id) {
  return std::all_of(id.begin(), id.end(), [](char c) { return c == 0; });
}

ReadResult ReadRequestFrame(int fd, const FrameLimits& limits) {
  char header[kFrameHeaderSize];
  // The first byte may take as long as the client likes; the rest of the
  // frame must follow within the partial-frame time.
  Recv r = RecvExact(fd, header, 1, nullptr);
  // Any failure before the first byte, a socket error included, reads as a close between frames,
  // which is the default ReadResult.
  if (r != Recv::kOk) return ReadResult{};  // closed between frames
  // The deadline is fixed once and reused for the body, so header and body together must arrive
  // within partial_timeout_ms of the first byte.
  const auto deadline = Clock::now() + std::chrono::milliseconds(limits.partial_timeout_ms);
  r = RecvExact(fd, header + 1, sizeof header - 1, &deadline);
  if (r == Recv::kTimedOut) return Malformed("frame header incomplete after time-out");
  if (r != Recv::kOk) return Malformed("connection closed in the middle of a frame header");
  if (std::memcmp(header, "VMSA", 4) != 0) return Malformed("frame without the VMSA magic");

  ReadResult result;
  result.status = ReadStatus::kFrame;
  std::memcpy(result.frame.link_id.data(), header + 4, kLinkIdSize);
  result.frame.command = int32_t(U32Le(header + 38));
  // The length is read as signed 32-bit, so bytes FF FF FF FF become -1 and are refused instead of
  // reading as about four gigabytes.
  const int64_t body_length = int32_t(U32Le(header + 42));
  if (body_length < 0 || body_length > limits.max_body) {
    return Malformed("announced body length " + std::to_string(body_length) + " out of range");
  }
  // A non-empty body begins with a 4-byte little-endian uncompressed length, which 1 to 3 bytes
  // cannot hold.
  if (body_length > 0 && body_length < 4) return Malformed("body shorter than its length field");

  std::string wire_body(size_t(body_length), '\0');
  if (body_length > 0) {
    r = RecvExact(fd, wire_body.data(), wire_body.size(), &deadline);
    if (r == Recv::kTimedOut) return Malformed("frame body incomplete after time-out");
    if (r != Recv::kOk) return Malformed("connection closed in the middle of a frame body");
    // This is checked before DecompressBody, so a small body that announces a huge output is
    // refused without inflating it.
    const int64_t uncompressed = int32_t(U32Le(wire_body.data()));
    if (uncompressed < 0 || uncompressed > limits.max_uncompressed) {
      return Malformed("uncompressed length " + std::to_string(uncompressed) + " out of range");
    }
    try {
      result.frame.body = DecompressBody(wire_body);
    } catch (const std::exception& e) {
      return Malformed(std::string("body does not decompress: ") + e.what());
    }
  }
  return result;
}

std::string BuildRawFrame(const LinkId& link_id, int32_t type, std::string_view wire_body) {
  std::string out;
  out.reserve(kFrameHeaderSize + wire_body.size());
  out.append("VMSA", 4);
  out.append(link_id.data(), link_id.size());
  // The body size goes into the header twice: FrameLength's 16-bit value high byte first, then a
  // little-endian 32-bit count after the type.
  const uint16_t length = FrameLength(wire_body.size());
  out.push_back(char(length >> 8));
  out.push_back(char(length & 0xFF));
  PutU32Le(out, uint32_t(type));
  PutU32Le(out, uint32_t(wire_body.size()));
  out.append(wire_body);
  return out;
}

std::string BuildValuesFrame(const LinkId& link_id, int32_t type,
                             const std::vector<Variant>& values) {
  LinkHeader header;
  header.SetId(link_id);
  return BuildFrame(header, type, type == kFramePush ? EncodePushBody(values) : EncodeValues(values));
}

bool SendAll(int fd, std::string_view bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    // MSG_NOSIGNAL stops a vanished peer from raising SIGPIPE; the send fails instead and false is
    // returned.
    const ssize_t k = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (k < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (k == 0) return false;
    sent += size_t(k);
  }
  return true;
}

}  // namespace kx::sandbox
