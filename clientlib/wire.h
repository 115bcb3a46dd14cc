// Bytes on the wire between the client programs and the application and
// dispatch servers: variant values, plain fields, compressed bodies, frames.
//
// Frame (both directions), integers little-endian except the frame length:
//   0  4  "VMSA"
//   4  32 link identifier
//   36 2  frame length, big-endian: (8 + B + 2) modulo 65535, not used by readers
//   38 4  command code (requests) / frame type (replies: 0 reply, 8 push)
//   42 4  body length B
//   46 B  body: empty, or the uncompressed length U (4 bytes) followed by a
//         zlib stream of the U body bytes
#pragma once

#include <array>
#include <bit>
#include <cstring>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "clientlib/variant.h"

namespace kx {

namespace detail {
class Arena;
}

// A value of a type that cannot travel (object and interface references,
// unknown base types): "Unsupported variant type: %s", four hex digits.
class EInterpreterError : public std::runtime_error {
 public:
  explicit EInterpreterError(uint32_t type_code);
  uint32_t type_code() const { return type_code_; }

 private:
  uint32_t type_code_;
};

// Malformed bytes from a peer: a value cut short, an array with impossible
// bounds, a body that does not decompress, a length out of range.
class EWireError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Body lengths and uncompressed lengths above this are refused before any
// buffer is allocated for them.
constexpr int64_t kMaxBodyLength = int64_t(256) << 20;

constexpr size_t kLinkHeaderSize = 36;
constexpr size_t kLinkIdSize = 32;
constexpr size_t kFrameHeaderSize = 46;

enum WireCommand : int32_t {
  kCmdApplyUpdates = 1,
  kCmdGetRecords = 2,
  kCmdDataRequest = 3,
  kCmdGetProviderNames = 4,
  kCmdRowRequest = 6,
  kCmdExecute = 7,
  kCmdRemoteCall = 9,
  kCmdServerTime = 13,
  kCmdLogin = 16,
  kCmdServerLookup = 51,
  kCmdNotice = 71,  // one-way: no reply
};

enum FrameType : int32_t {
  kFrameReply = 0,
  kFramePush = 8,
};

using LinkId = std::array<char, kLinkIdSize>;

// The 36-byte header sent in front of every frame: "VMSA" and the link id.
class LinkHeader {
 public:
  LinkHeader() { Reset(); }
  // "VMSA" and 32 zero bytes.
  void Reset();
  const LinkId& Id() const { return id_; }
  void SetId(const LinkId& id) { id_ = id; }
  // The client adopts the server's id while the first byte of its own is 0.
  bool HasId() const { return id_[0] != 0; }
  std::string Bytes() const;

 private:
  LinkId id_{};
};

// Writes values and plain fields in wire form, appending to `out`.
class ValueWriter {
 public:
  explicit ValueWriter(std::string& out) : out_(out) {}
  // Throws EInterpreterError for a type that cannot travel; `out` may then
  // hold part of the value.
  void WriteValue(const Variant& v);
  // Plain fields of the dataset commands.
  void WriteInt32(int32_t v);
  void WriteWideText(std::string_view utf8);  // byte count, then UTF-16LE

 private:
  void WriteArray(const Variant& v);
  std::string& out_;
};

// Reads values and plain fields from an uncompressed body, which must outlive
// the reader (it keeps a view of it).
//
// A value that is absent, because the body ends where its type code would
// start, reads as empty (callers read "missing values at the end" as empty);
// a value that starts but is cut short inside its code, payload or elements
// throws EWireError, so a damaged body is never taken for shorter data.
// Arrays must carry all their elements; at most 64 dimensions; nesting of
// arrays and references is limited to kMaxDepth levels.
class ValueReader {
 public:
  explicit ValueReader(std::string_view body, size_t position = 0)
      : body_(body), pos_(position) {}
  Variant ReadValue();
  int32_t ReadInt32();         // plain field; throws EWireError when cut short
  std::string ReadWideText();  // plain field, as UTF-8
  size_t Position() const { return pos_; }
  size_t Remaining() const { return body_.size() - pos_; }
  bool AtEnd() const { return pos_ >= body_.size(); }

  static constexpr int kMaxDepth = 64;

 private:
  // Reads one value into `out`. Nested values of an element array go into
  // `arena` (null at the top: an element array there starts its own).
  void ReadInto(Variant& out, detail::Arena* arena, int depth);
  void ReadArray(Variant& out, uint16_t element_type, detail::Arena* arena, int depth);
  void ReadText(Variant& out, detail::Arena* arena);
  uint32_t ReadU32(const char* what) {
    Need(4, what);
    uint32_t v;
    std::memcpy(&v, body_.data() + pos_, 4);  // little-endian hosts (checked in wire.cpp)
    pos_ += 4;
    return v;
  }
  void Need(size_t n, const char* what) const {
    if (n > body_.size() - pos_) [[unlikely]]
      ThrowCut(what);
  }
  [[noreturn]] void ThrowCut(const char* what) const;
  std::string_view body_;
  size_t pos_;
};

// Encodes values one after the other (a request or reply body).
std::string EncodeValues(const std::vector<Variant>& values);
// Decodes values until the body ends.
std::vector<Variant> DecodeValues(std::string_view body);

// A push body: count K (integer value), then K values. K beyond what the body
// can hold is refused (values missing at the end still read as empty).
std::string EncodePushBody(const std::vector<Variant>& values);
std::vector<Variant> DecodePushBody(std::string_view body);

// Compressed form of a body: "" stays ""; otherwise U (4 bytes) and a zlib
// stream at level 1.
std::string CompressBody(std::string_view body);
// Inverse of CompressBody: reads U and inflates exactly U bytes. Throws
// EWireError for a stream that is not valid zlib or yields fewer than U
// bytes, for U above kMaxBodyLength, and for a U that the stream cannot
// hold (more than deflate's 1032:1 from its size), before any allocation.
std::string DecompressBody(std::string_view wire_body);
// The same into `out`, whose buffer is reused: a connection decompressing
// reply after reply into one string writes to memory already in use instead
// of a fresh allocation each time. `wire_body` must not lie inside `out`.
// On an error `out` is left empty.
void DecompressBodyInto(std::string_view wire_body, std::string& out);

// A whole frame: link header, frame length, `code` (command or frame type),
// body length and the compressed `body` (given uncompressed).
std::string BuildFrame(const LinkHeader& link, int32_t code, std::string_view body);

// The 16-bit frame length for a frame whose compressed body has `wire_body_length`
// bytes: (8 + B + 2) modulo 65535.
uint16_t FrameLength(size_t wire_body_length);

struct FrameHeader {
  LinkId link_id{};
  uint16_t length = 0;
  int32_t code = 0;  // command code or frame type
  int32_t body_length = 0;
};

// Parses the 46 header bytes. Throws EWireError for fewer bytes or a body
// length outside 0..kMaxBodyLength.
FrameHeader ParseFrameHeader(std::string_view bytes);

struct Frame {
  FrameHeader header;
  std::string body;  // as on the wire (compressed form)
};

// Splits a byte stream into frames (for servers and test peers).
class FrameReader {
 public:
  void Feed(std::string_view bytes) { buffer_.append(bytes); }
  // The next complete frame, or nothing when more bytes are needed. Throws
  // EWireError for a header with an impossible body length; the stream is
  // then unusable.
  std::optional<Frame> Next();
  size_t Buffered() const { return buffer_.size() - start_; }

 private:
  std::string buffer_;
  size_t start_ = 0;
};

}  // namespace kx
