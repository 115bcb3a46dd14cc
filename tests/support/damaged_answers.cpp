/*
 * Builds a table of broken server answers, each a named script the scriptable peer plays back in
 * place of a normal reply to one request. Frames are assembled by hand, so the announced body
 * length, frame type and compressed contents can disagree with what actually follows. The table is
 * built once, on the first call, and the same vector is returned after that. Entries that are
 * marked true in their third field are the ones whose script closes the connection or leaves the
 * stream out of step.
 */
#include "tests/support/damaged_answers.h"

#include <zlib.h>

namespace kx::test {
namespace {

// Writes `v` as four bytes with the lowest byte first. For example, 0x01020304 becomes the bytes
// 04 03 02 01.
std::string U32(uint32_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[i] = char((v >> (8 * i)) & 0xFF);
  return s;
}

}  // namespace

// The announced length is cast to 32 bits without any check. So -1 goes on the wire as 0xFFFFFFFF,
// and `body` is appended unchanged whatever length was announced.
std::string RawFrame(const LinkId& link, int32_t type, int64_t announced_length,
                     std::string_view body) {
  LinkHeader header;
  header.SetId(link);
  std::string out = header.Bytes();
  out += '\0';
  out += '\x0A';
  out += U32(uint32_t(type));
  out += U32(uint32_t(announced_length));
  out += body;
  return out;
}

std::string LyingBody(uint32_t announced, std::string_view actual) {
  // `size` starts at the largest possible compressed size. compress2 then sets it to the bytes it
  // actually wrote, and the resize keeps only those bytes.
  uLongf size = compressBound(uLong(actual.size()));
  std::string z(size, '\0');
  compress2(reinterpret_cast<Bytef*>(z.data()), &size,
            reinterpret_cast<const Bytef*>(actual.data()), uLong(actual.size()), 1);
  z.resize(size);
  // The announced uncompressed size comes first, so it can differ freely from the real inflated
  // size of `actual`.
  return U32(announced) + z;
}

const std::vector<DamagedAnswer>& DamagedAnswers() {
  // A function-local static, so the lambda runs only once and every caller shares the result.
  static const std::vector<DamagedAnswer> table = [] {
    std::vector<DamagedAnswer> t;
    const auto reply_body = [](std::string body) {
      // The body is captured by copy, so each script sends the same bytes no matter which link
      // asks.
      return [body](const LinkId&) { return PeerScript{PeerAction::ReplyBody(body)}; };
    };
    // Values that cannot be read.
    t.push_back({"text with a negative length", reply_body(U32(8) + U32(0xFFFFFFFB) + "ab")});
    t.push_back({"integer cut short", reply_body(U32(3) + "\x01\x02")});
    t.push_back({"array with impossible bounds",
                 reply_body(U32(0x200C) + U32(1) + U32(0) + U32(0x7FFFFFFF))});
    t.push_back({"answer of another type", [](const LinkId&) {
                   return PeerScript{PeerAction::Reply({Variant::Double(1.5), Variant::Null()})};
                 }});
    t.push_back({"empty reply", [](const LinkId&) { return PeerScript{PeerAction::ReplyBody("")}; }});
    // Bodies that do not inflate to what they announce.
    t.push_back({"corrupt zlib body", [](const LinkId& link) {
                   // The frame length matches the body exactly, so only the inflation step fails:
                   // 100 bytes are announced, but plain text follows instead of a zlib stream.
                   const std::string body = U32(100) + "not a zlib stream!";
                   return PeerScript{PeerAction::Raw(
                       RawFrame(link, kFrameReply, int64_t(body.size()), body))};
                 }});
    t.push_back({"zlib body announcing 256 MiB", [](const LinkId& link) {
                   // The body announces kMaxBodyLength bytes, but its stream inflates to a single
                   // byte.
                   const std::string body = LyingBody(uint32_t(kMaxBodyLength), "x");
                   return PeerScript{PeerAction::Raw(
                       RawFrame(link, kFrameReply, int64_t(body.size()), body))};
                 }});
    t.push_back({"uncompressed length above the limit", [](const LinkId& link) {
                   const std::string body = LyingBody(0x7FFFFFFF, "x");
                   return PeerScript{PeerAction::Raw(
                       RawFrame(link, kFrameReply, int64_t(body.size()), body))};
                 }});
    // Frames that lie about their length or are cut.
    t.push_back({"frame announcing 250,000,000 bytes, 100 arrive",
                 [](const LinkId& link) {
                   // The peer sends 100 of the 250,000,000 announced bytes and then closes, so the
                   // reader never gets the rest.
                   return PeerScript{
                       PeerAction::Raw(RawFrame(link, kFrameReply, 250000000, std::string(100, 'z'))),
                       PeerAction::Close()};
                 },
                 true});
    t.push_back({"frame announcing a negative length",
                 [](const LinkId& link) {
                   return PeerScript{PeerAction::Raw(RawFrame(link, kFrameReply, -1, ""))};
                 },
                 true});
    t.push_back({"header cut short",
                 [](const LinkId& link) {
                   // Only the first 20 bytes of an empty-bodied frame are sent before the close.
                   return PeerScript{PeerAction::Raw(RawFrame(link, kFrameReply, 0, "").substr(0, 20)),
                                     PeerAction::Close()};
                 },
                 true});
    t.push_back({"closed without an answer",
                 [](const LinkId&) { return PeerScript{PeerAction::Close()}; }, true});
    t.push_back({"foreign link id",
                 [](const LinkId&) {
                   // The reply itself is well formed; only its link id, made for another name, is
                   // wrong.
                   return PeerScript{PeerAction::Reply({Variant::Int32(1)})
                                         .WithLinkId(ScriptPeer::MakeLinkId("SOMEONE ELSE"))};
                 },
                 true});
    t.push_back({"unknown frame type",
                 [](const LinkId&) {
                   return PeerScript{PeerAction::Frame(5, EncodeValues({Variant::Int32(1)}))};
                 },
                 true});
    // A damaged push ahead of a sane reply.
    t.push_back({"damaged push before the reply", [](const LinkId& link) {
                   // The announced 12 bytes are exactly the four-byte prefix plus the eight
                   // characters of "garbage!". So the framing stays in step, and the valid reply
                   // after it is still readable.
                   return PeerScript{
                       PeerAction::Raw(RawFrame(link, kFramePush, 12, U32(50) + "garbage!")),
                       PeerAction::Reply({Variant::Int32(1)})};
                 }});
    return t;
  }();
  return table;
}

}  // namespace kx::test
