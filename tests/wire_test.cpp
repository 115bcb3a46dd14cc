#include "clientlib/wire.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <thread>

#include "clientlib/text_codec.h"

namespace kx {
namespace {

std::string Bytes(std::initializer_list<int> b) {
  std::string s;
  for (int x : b) s += char(x);
  return s;
}

std::string U32(uint32_t v) {
  return Bytes({int(v & 0xFF), int((v >> 8) & 0xFF), int((v >> 16) & 0xFF), int(v >> 24)});
}

std::string Utf16(std::u16string_view s) {
  std::string out;
  for (char16_t c : s) out += Bytes({c & 0xFF, c >> 8});
  return out;
}

TEST(Wire, ScalarEncodings) {
  struct Case { Variant v; std::string bytes; };
  const Case cases[] = {
      {Variant(), U32(0)},
      {Variant::Null(), U32(1)},
      {Variant::Int16(-2), U32(2) + Bytes({0xFE, 0xFF})},
      {Variant::Int32(1), U32(3) + U32(1)},
      {Variant::Single(1.0f), U32(4) + Bytes({0, 0, 0x80, 0x3F})},
      {Variant::Double(1.0), U32(5) + Bytes({0, 0, 0, 0, 0, 0, 0xF0, 0x3F})},
      {Variant::CurrencyRaw(10000), U32(6) + Bytes({0x10, 0x27, 0, 0, 0, 0, 0, 0})},
      {Variant::DateTime(2.0), U32(7) + Bytes({0, 0, 0, 0, 0, 0, 0, 0x40})},
      {Variant::Text("A中"), U32(8) + U32(2) + Bytes({0x41, 0, 0x2D, 0x4E})},
      {Variant::Text("😀"), U32(8) + U32(2) + Utf16(u"😀")},
      {Variant::Error(7), U32(10) + U32(7)},
      {Variant::Bool(true), U32(11) + Bytes({0xFF, 0xFF})},
      {Variant::Bool(false), U32(11) + Bytes({0, 0})},
      {Variant::Decimal(), U32(14)},
      {Variant::Int8(-1), U32(16) + Bytes({0xFF})},
      {Variant::Byte(9), U32(17) + Bytes({9})},
      {Variant::UInt16(0xABCD), U32(18) + Bytes({0xCD, 0xAB})},
      {Variant::UInt32(0xDEADBEEF), U32(19) + Bytes({0xEF, 0xBE, 0xAD, 0xDE})},
      {Variant::ByteArray("abcde"),
       U32(0x2011) + U32(1) + U32(0) + U32(4) + U32(5) + "abcde"},
      {Variant::Ref(Variant::Int32(5)), U32(0x4003) + U32(5)},
      {Variant::VariantRef(Variant::Int32(5)), U32(0x4000) + U32(3) + U32(5)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EncodeValues({c.v}), c.bytes) << "type " << c.v.type();
  }
}

TEST(Wire, ArraysOfBothForms) {
  // Two dimensions 0..1 x 5..6 of int16, bulk form: bounds low first, then high.
  Variant a = Variant::Array(kVarInt16, {{0, 1}, {5, 6}});
  a.SetElement(3, Variant::Int16(0x0102));
  EXPECT_EQ(EncodeValues({a}), U32(0x2002) + U32(2) + U32(0) + U32(5) + U32(1) + U32(6) + U32(8) +
                                   Bytes({0, 0, 0, 0, 0, 0, 2, 1}));
  // A text array carries each element with its own code.
  Variant t = Variant::ElementArray(kVarText, {{1, 2}}, {Variant::Text("a"), Variant::Text("")});
  EXPECT_EQ(EncodeValues({t}), U32(0x2008) + U32(1) + U32(1) + U32(2) + U32(8) + U32(1) +
                                   Bytes({'a', 0}) + U32(8) + U32(0));
}

// Values after decoding: references are resolved, everything else equal.
TEST(Wire, EveryTypeRoundTrips) {
  Variant nested = Variant::VariantArray(
      {Variant::Text("登录成功"), Variant::Null(), Variant::ByteArray("\x00\xFF"),
       Variant::VariantArray({Variant::Currency(-1.5), Variant::Decimal()})});
  Variant cube = Variant::Array(kVarDouble, {{-1, 0}, {0, 2}, {3, 3}});
  for (int i = 0; i < 6; ++i) cube.SetElement(i, Variant::Double(i / 3.0));
  Variant errors = Variant::ElementArray(kVarError, {{0, 0}}, {Variant::Error(-1)});
  std::vector<Variant> values = {
      Variant(), Variant::Null(), Variant::Int16(-32768), Variant::Int32(INT32_MIN),
      Variant::Single(-0.0f), Variant::Double(1e-300), Variant::CurrencyRaw(INT64_MIN),
      Variant::FromDateTime(2024, 5, 6, 7, 8, 9, 10), Variant::Text(""), PacketText("\x96\x19\xE0\xBD"),
      Variant::Error(int32_t(0x80004005)), Variant::Bool(true), Variant::Decimal(),
      Variant::Int8(-128), Variant::Byte(255), Variant::UInt16(65535), Variant::UInt32(UINT32_MAX),
      nested, cube, errors, Variant::ByteArray(""),
      Variant::Array(kVarBool, {{0, 2}}), Variant::Array(kVarVariant, {{0, 1}, {0, 1}}),
  };
  EXPECT_EQ(DecodeValues(EncodeValues(values)), values);

  // Texts whose ASCII, Latin-1, CJK and surrogate-pair characters fall at
  // every position of the reader's four-unit blocks.
  std::string all_bytes;
  for (int b = 0; b < 256; ++b) all_bytes += char(b);
  std::vector<Variant> texts = {PacketText(all_bytes + all_bytes)};
  for (int shift = 0; shift < 4; ++shift)
    texts.push_back(Variant::Text(std::string(size_t(shift), '.') +
                                  "abcdé中文😀xyzÿ\x7F€abcd😀😀ab"));
  EXPECT_EQ(DecodeValues(EncodeValues(texts)), texts);

  EXPECT_EQ(DecodeValues(EncodeValues({Variant::Ref(Variant::Text("r")),
                                       Variant::VariantRef(Variant::Ref(Variant::Byte(1)))})),
            (std::vector<Variant>{Variant::Text("r"), Variant::Byte(1)}));
}

// Every way a text is read (alone, inside arrays, as a plain field; short
// and long) gives the same UTF-8 as the text codec, for mixes that put
// ASCII, Latin-1, two- and three-byte characters, surrogate pairs and lone
// surrogates at every position of the reader's 4-, 8- and 16-unit blocks.
TEST(Wire, TextsReadTheSameOnEveryPath) {
  std::mt19937 rng(7);
  const auto unit_of = [&](int kind) -> std::u16string {
    switch (kind) {
      case 0: return {char16_t(0x20 + rng() % 0x5F)};     // ASCII
      case 1: return {char16_t(0x80 + rng() % 0x80)};     // Latin-1 (packet bytes)
      case 2: return {char16_t(0x100 + rng() % 0x700)};   // two UTF-8 bytes
      case 3: return {char16_t(0x4E00 + rng() % 0x5000)}; // CJK
      case 4: return {char16_t(0xD83D), char16_t(0xDE00 + rng() % 0x40)};
      case 5: return {char16_t(0xD800 + rng() % 0x400)};  // lone high surrogate
      default: return {char16_t(0xDC00 + rng() % 0x400)}; // lone low surrogate
    }
  };
  // Weights per mix: mostly ASCII/Latin-1 with rare others, and even mixes.
  const std::vector<std::vector<int>> mixes = {
      {90, 10, 0, 0, 0, 0, 0}, {60, 40, 0, 0, 0, 0, 0}, {85, 10, 1, 2, 1, 1, 0},
      {30, 5, 10, 50, 3, 1, 1}, {1, 1, 1, 1, 1, 1, 1}};
  const size_t lengths[] = {1, 3, 7, 8, 9, 15, 16, 17, 24, 31, 33, 255, 256, 257, 700, 5000};
  for (const auto& weights : mixes) {
    std::discrete_distribution<int> pick(weights.begin(), weights.end());
    for (size_t length : lengths) {
      std::u16string text;
      while (text.size() < length) text += unit_of(pick(rng));
      const std::string expected = Utf16ToUtf8(text);
      const Variant in_array = Variant::VariantArray(
          {Variant::Int32(1), Variant::TextUtf16(text),
           Variant::ElementArray(kVarText, {{0, 0}}, {Variant::TextUtf16(text)})});
      const std::string body = EncodeValues({Variant::TextUtf16(text), in_array});
      const std::vector<Variant> values = DecodeValues(body);
      ASSERT_EQ(values.size(), 2u);
      SCOPED_TRACE(testing::Message() << "length " << length);
      EXPECT_EQ(values[0].TextUtf8(), expected);
      EXPECT_EQ(values[1].ElementAt(1).TextUtf8(), expected);
      EXPECT_EQ(values[1].ElementAt(2).ElementAt(0).TextUtf8(), expected);

      std::string field;
      ValueWriter(field).WriteWideText(expected);
      EXPECT_EQ(ValueReader(field).ReadWideText(), Utf16ToUtf8(Utf8ToUtf16(expected)));
    }
  }
}

// Values read from a body stay valid on their own: a copy of a nested value
// outlives the array it came from, a change to a decoded array is made on a
// copy, and copies shared between threads are counted safely.
TEST(Wire, DecodedValuesAreIndependentValues) {
  Variant inner = Variant::VariantArray({Variant::Int32(7), Variant::Text("里面的文字")});
  Variant outer = Variant::VariantArray({Variant::Text("外面"), inner, Variant::ByteArray("ab")});
  const std::string body = EncodeValues({outer});

  Variant kept_inner, kept_text;
  {
    std::vector<Variant> values = DecodeValues(body);
    kept_inner = values[0].ElementAt(1);
    kept_text = kept_inner.ElementAt(1);
  }  // the decoded array is gone; the copies hold its storage
  EXPECT_EQ(kept_inner, inner);
  EXPECT_EQ(kept_text.AsString(), "里面的文字");

  Variant decoded = DecodeValues(body)[0];
  Variant copy = decoded;
  copy.SetElement(0, Variant::Text("改"));
  Variant bytes = decoded.ElementAt(2);
  bytes.SetElement(0, Variant::Byte('z'));
  EXPECT_EQ(decoded, outer);  // unchanged
  EXPECT_EQ(copy.ElementAt(0).AsString(), "改");
  EXPECT_EQ(copy.ElementAt(1), inner);
  EXPECT_EQ(PacketBytes(bytes), "zb");

  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&decoded] {
      for (int i = 0; i < 20000; ++i) {
        Variant a = decoded.ElementAt(1);
        Variant b = a.ElementAt(1);
        std::vector<Variant> many(3, b);
        a = b;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(decoded, outer);
}

TEST(Wire, ReadingRules) {
  // An empty body reads as empties forever.
  ValueReader empty("");
  EXPECT_TRUE(empty.ReadValue().IsEmpty());
  EXPECT_TRUE(empty.ReadValue().IsEmpty());
  // Values missing at the end read as empty; surplus values stay unread.
  std::string body = EncodeValues({Variant::Int32(1), Variant::Text("x")});
  ValueReader r(body);
  EXPECT_EQ(r.ReadValue(), Variant::Int32(1));
  EXPECT_EQ(r.ReadValue(), Variant::Text("x"));
  EXPECT_TRUE(r.ReadValue().IsEmpty());
  // 0x4000 alone: a complete value follows; another code with 0x4000 is read plain.
  EXPECT_EQ(DecodeValues(U32(0x4000) + U32(0x4000) + U32(17) + Bytes({3})),
            std::vector<Variant>{Variant::Byte(3)});
  EXPECT_EQ(DecodeValues(U32(0x4008) + U32(1) + Bytes({'z', 0})),
            std::vector<Variant>{Variant::Text("z")});
  // A lone reference at the very end refers to a missing value: empty.
  EXPECT_EQ(DecodeValues(U32(0x4000)), std::vector<Variant>{Variant()});
  // Boolean: any non-zero is true; an unpaired surrogate becomes U+FFFD.
  EXPECT_EQ(DecodeValues(U32(11) + Bytes({1, 0})), std::vector<Variant>{Variant::Bool(true)});
  EXPECT_EQ(DecodeValues(U32(8) + U32(1) + Bytes({0x00, 0xD8})),
            std::vector<Variant>{Variant::Text("\xEF\xBF\xBD")});
}

TEST(Wire, UnsupportedTypesRaiseInterpreterError) {
  struct Case { uint32_t code; const char* message; };
  const Case cases[] = {
      {9, "Unsupported variant type: 0009"},
      {13, "Unsupported variant type: 000D"},
      {0x400D, "Unsupported variant type: 000D"},
      {12, "Unsupported variant type: 000C"},
      {15, "Unsupported variant type: 000F"},
      {20, "Unsupported variant type: 0014"},
      {0x2009, "Unsupported variant type: 2009"},
      {0x2015, "Unsupported variant type: 2015"},
  };
  for (const Case& c : cases) {
    try {
      DecodeValues(U32(c.code) + std::string(64, '\0'));
      ADD_FAILURE() << c.code;
    } catch (const EInterpreterError& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
}

TEST(Wire, DamagedValuesAreErrorsNotCrashes) {
  const std::string array_head = U32(0x200C) + U32(1) + U32(0);
  const std::string cases[] = {
      Bytes({3, 0}),                                      // code cut short
      U32(3) + Bytes({1, 2}),                             // payload cut short
      U32(8) + U32(3) + Bytes({'a', 0}),                  // text cut short
      U32(8) + U32(0x7FFFFFFF),                           // absurd text length
      U32(0x2011) + U32(1) + U32(0),                      // bounds cut short
      U32(0x2011) + U32(0),                               // no dimensions
      U32(0x2011) + U32(65) + std::string(65 * 8, '\0'),  // too many dimensions
      U32(0x2011) + U32(1) + U32(5) + U32(3) + U32(0),    // high < low - 1
      U32(0x2011) + U32(1) + U32(0) + U32(4) + U32(4) + "abcd",           // length mismatch
      U32(0x2011) + U32(1) + U32(0) + U32(4) + U32(5) + "abc",            // data cut short
      U32(0x2003) + U32(2) + U32(0) + U32(0) + U32(0x7FFFFFFE) + U32(0x7FFFFFFE) + U32(0),
      array_head + U32(0x7FFFFFFF),                       // elements beyond the body
      array_head + U32(1) + U32(3) + U32(1),              // second element missing
  };
  for (const std::string& body : cases)
    EXPECT_THROW(DecodeValues(body), EWireError) << testing::PrintToString(body);

  std::string deep;
  for (int i = 0; i < 100000; ++i) deep += U32(0x4000);
  EXPECT_THROW(DecodeValues(deep + U32(3) + U32(1)), EWireError);
  std::string deep_arrays;
  for (int i = 0; i < 1000; ++i) deep_arrays += array_head + U32(0);
  EXPECT_THROW(DecodeValues(deep_arrays), EWireError);
}

TEST(Wire, PlainFields) {
  std::string out;
  ValueWriter w(out);
  w.WriteWideText("DataSetProvider1");
  w.WriteInt32(-1);
  w.WriteWideText("考场");
  EXPECT_EQ(out.substr(0, 4), U32(32));
  EXPECT_EQ(out.substr(36, 4), U32(0xFFFFFFFF));
  ValueReader r(out);
  EXPECT_EQ(r.ReadWideText(), "DataSetProvider1");
  EXPECT_EQ(r.ReadInt32(), -1);
  EXPECT_EQ(r.ReadWideText(), "考场");
  EXPECT_THROW(r.ReadInt32(), EWireError);
  const std::string cut_body = U32(10) + "ab";
  ValueReader cut(cut_body);
  EXPECT_THROW(cut.ReadWideText(), EWireError);
}

TEST(Wire, CompressionUsesZlibLevel1WithLengthPrefix) {
  EXPECT_EQ(CompressBody(""), "");
  EXPECT_EQ(DecompressBody(""), "");
  std::string body(10000, 'x');
  std::string z = CompressBody(body);
  EXPECT_EQ(z.substr(0, 4), U32(10000));
  EXPECT_EQ(z.substr(4, 2), Bytes({0x78, 0x01}));  // zlib header, fastest level
  EXPECT_EQ(DecompressBody(z), body);

  // Exactly U bytes are read: a stream holding more yields the first U.
  std::string shorter = z;
  shorter.replace(0, 4, U32(10));
  EXPECT_EQ(DecompressBody(shorter), std::string(10, 'x'));
}

// A connection inflates reply after reply into one buffer: it ends up
// holding exactly the new body whether that is longer or shorter, and an
// error leaves it empty, never with part of an old or new body.
TEST(Wire, DecompressIntoAReusedBuffer) {
  std::string buffer = "left over from the last reply, longer than the next";
  DecompressBodyInto(CompressBody("short"), buffer);
  EXPECT_EQ(buffer, "short");
  const std::string longer(70000, 'L');
  DecompressBodyInto(CompressBody(longer), buffer);
  EXPECT_EQ(buffer, longer);
  std::string damaged = CompressBody("abcabcabcabcabcabc");
  damaged[8] ^= 0x40;
  EXPECT_THROW(DecompressBodyInto(damaged, buffer), EWireError);
  EXPECT_EQ(buffer, "");
  buffer = "x";
  EXPECT_THROW(DecompressBodyInto(Bytes({1}), buffer), EWireError);
  EXPECT_EQ(buffer, "");
  buffer = "x";
  DecompressBodyInto("", buffer);
  EXPECT_EQ(buffer, "");
}

TEST(Wire, DamagedBodiesAreRefused) {
  std::string z = CompressBody("hello hello hello");
  std::string corrupt = z;
  corrupt[6] ^= 0x55;
  std::string bad_check = z;
  bad_check.back() ^= 1;
  std::string more = z;
  more.replace(0, 4, U32(18));
  const std::string cases[] = {
      Bytes({1, 2}),                          // shorter than U
      corrupt,                                // not a valid stream
      bad_check,                              // Adler-32 does not match
      more,                                   // yields fewer than U bytes
      z.substr(0, z.size() - 6),              // stream cut short
      U32(0x7FFFFFFF) + z.substr(4),          // U above the bound: refused before allocating
      U32(0xFFFFFFFF) + z.substr(4),          // negative U
  };
  for (const std::string& c : cases) EXPECT_THROW(DecompressBody(c), EWireError);
}

// A body that announces more than its stream can hold is refused before any
// memory is set aside for the announced length; one that can hold it inflates.
TEST(Wire, AnnouncedLengthIsBoundedByWhatTheStreamCanHold) {
  const std::string x = CompressBody("x");
  const struct {
    uint32_t announced;
    bool refused;
  } cases[] = {{uint32_t(kMaxBodyLength), true}, {1u << 20, true}, {100000, true}};
  for (const auto& c : cases) {
    std::string out;
    EXPECT_THROW(DecompressBodyInto(U32(c.announced) + x.substr(4), out), EWireError) << c.announced;
    EXPECT_LT(out.capacity(), size_t(64) << 10) << c.announced;
  }
  // A highly compressible body near deflate's limit still inflates.
  const std::string zeros(8 << 20, '\0');
  const std::string z = CompressBody(zeros);
  EXPECT_EQ(DecompressBody(z), zeros);
}

TEST(Wire, FrameLayout) {
  // Command 13 on a new connection: 46 bytes, frame length 10, body length 0.
  std::string frame = BuildFrame(LinkHeader(), kCmdServerTime, "");
  EXPECT_EQ(frame, "VMSA" + std::string(32, '\0') + Bytes({0x00, 0x0A}) + U32(13) + U32(0));

  LinkHeader link;
  link.SetId(LinkId{'i', 'd'});
  std::string body = EncodeValues({Variant::Int32(1)});
  frame = BuildFrame(link, kCmdRemoteCall, body);
  FrameHeader h = ParseFrameHeader(frame);
  EXPECT_EQ(h.link_id, link.Id());
  EXPECT_EQ(h.code, 9);
  EXPECT_EQ(size_t(h.body_length), frame.size() - kFrameHeaderSize);
  EXPECT_EQ(h.length, frame.size() - kLinkHeaderSize);
  EXPECT_EQ(DecompressBody(frame.substr(kFrameHeaderSize)), body);
}

TEST(Wire, FrameLengthWrapsModulo65535) {
  const std::pair<size_t, uint16_t> cases[] = {
      {0, 10}, {65524, 65534}, {65525, 0}, {65526, 1}, {200000, (200010) % 65535}};
  for (auto [b, len] : cases) EXPECT_EQ(FrameLength(b), len) << b;

  // A frame above 65534 bytes: the 16-bit field wraps, the 32-bit length holds.
  std::mt19937 rng(7);
  std::string noise(100000, '\0');
  for (char& c : noise) c = char(rng());
  std::string frame = BuildFrame(LinkHeader(), 9, noise);
  FrameHeader h = ParseFrameHeader(frame);
  EXPECT_EQ(h.length, (frame.size() - kLinkHeaderSize) % 65535);
  EXPECT_EQ(size_t(h.body_length), frame.size() - kFrameHeaderSize);
}

TEST(Wire, FrameReaderSplitsAStream) {
  LinkHeader link;
  std::string stream = BuildFrame(link, 0, EncodeValues({Variant::Text("a")})) +
                       BuildFrame(link, 8, EncodePushBody({Variant::Int32(2)})) +
                       BuildFrame(link, 0, "");
  FrameReader reader;
  std::vector<Frame> frames;
  for (char c : stream) {  // one byte at a time
    reader.Feed(std::string_view(&c, 1));
    while (auto f = reader.Next()) frames.push_back(*f);
  }
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_EQ(DecodeValues(DecompressBody(frames[0].body)), std::vector<Variant>{Variant::Text("a")});
  EXPECT_EQ(frames[1].header.code, 8);
  EXPECT_EQ(DecodePushBody(DecompressBody(frames[1].body)),
            std::vector<Variant>{Variant::Int32(2)});
  EXPECT_TRUE(frames[2].body.empty());
  EXPECT_EQ(reader.Buffered(), 0u);

  for (uint32_t bad : {0x7FFFFFFFu, 0xFFFFFFFFu, uint32_t(kMaxBodyLength + 1)}) {
    FrameReader huge;
    huge.Feed("VMSA" + std::string(32, '\0') + Bytes({0, 10}) + U32(0) + U32(bad));
    EXPECT_THROW(huge.Next(), EWireError) << bad;
  }
}

TEST(Wire, PushBodies) {
  EXPECT_EQ(DecodePushBody(EncodeValues({Variant::Int32(3), Variant::Text("a")})),
            (std::vector<Variant>{Variant::Text("a"), Variant(), Variant()}));
  EXPECT_THROW(DecodePushBody(EncodeValues({Variant::Int32(-1)})), EWireError);
  EXPECT_THROW(DecodePushBody(EncodeValues({Variant::Int32(INT32_MAX)})), EWireError);
  EXPECT_TRUE(DecodePushBody("").empty());
}

}  // namespace
}  // namespace kx
