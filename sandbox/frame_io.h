// The server's side of the frames: reading one request frame from a socket
// with limits, and writing reply and push frames (also deliberately broken
// ones, for fault injection).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "clientlib/wire.h"

namespace kx::sandbox {

struct FrameLimits {
  // A larger announced body is refused before anything is buffered for it.
  int64_t max_body = int64_t(16) << 20;
  // A larger uncompressed length is refused before inflating.
  int64_t max_uncompressed = int64_t(64) << 20;
  // Once a frame has begun, the rest must arrive within this time.
  int partial_timeout_ms = 30000;
};

struct RequestFrame {
  LinkId link_id{};
  int32_t command = 0;
  std::string body;  // decompressed
};

enum class ReadStatus {
  kFrame,      // `frame` holds a request
  kClosed,     // the peer closed (or the socket was shut down) between frames
  kMalformed,  // `error` says what was wrong; the connection is to be closed
};

struct ReadResult {
  ReadStatus status = ReadStatus::kClosed;
  RequestFrame frame;
  std::string error;
};

// Blocks until a whole frame has arrived, the peer closes, or the frame is
// found broken: wrong magic, impossible lengths, a body that does not
// decompress, a peer that stops or closes in the middle of a frame.
ReadResult ReadRequestFrame(int fd, const FrameLimits& limits);

// A frame with `wire_body` exactly as given (normally CompressBody's output).
std::string BuildRawFrame(const LinkId& link_id, int32_t type, std::string_view wire_body);
// A frame whose body holds `values` (compressed as usual).
std::string BuildValuesFrame(const LinkId& link_id, int32_t type, const std::vector<Variant>& values);

// Writes all bytes; false when the connection is gone.
bool SendAll(int fd, std::string_view bytes);

bool IsZeroLinkId(const LinkId& id);

}  // namespace kx::sandbox
