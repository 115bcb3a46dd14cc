#include "clientlib/wire.h"

#include <zlib.h>

#include "clientlib/variant_storage.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) || defined(__i386__)
#include <tmmintrin.h>
#define KX_HAVE_SSSE3_PATH 1
#endif

#include <bit>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <span>

namespace kx {
namespace {

void PutU32Le(char* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = char((v >> (8 * i)) & 0xFF);
}
uint32_t GetU32Le(const char* p) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= uint32_t(static_cast<unsigned char>(p[i])) << (8 * i);
  return v;
}
void AppendU32(std::string& out, uint32_t v) {
  char b[4];
  PutU32Le(b, v);
  out.append(b, 4);
}

// UTF-8 to UTF-16LE written at `p`; returns the number of code units. Invalid
// sequences become U+FFFD one byte at a time, as in the text codec.
size_t Utf8ToUtf16Le(std::string_view s, char* p) {
  const auto* b = reinterpret_cast<const unsigned char*>(s.data());
  const size_t n = s.size();
  size_t units = 0;
  auto put = [&](uint32_t u) {
    p[2 * units] = char(u & 0xFF);
    p[2 * units + 1] = char(u >> 8);
    ++units;
  };
  size_t i = 0;
  while (i < n) {
    unsigned char c = b[i];
    if (c < 0x80) {
      put(c);
      ++i;
      continue;
    }
    int len = 0;
    uint32_t cp = 0, min = 0;
    if ((c & 0xE0) == 0xC0) { len = 2; cp = c & 0x1F; min = 0x80; }
    else if ((c & 0xF0) == 0xE0) { len = 3; cp = c & 0x0F; min = 0x800; }
    else if ((c & 0xF8) == 0xF0) { len = 4; cp = c & 0x07; min = 0x10000; }
    bool ok = len != 0 && i + len <= n;
    for (int k = 1; ok && k < len; ++k) {
      if ((b[i + k] & 0xC0) != 0x80) ok = false;
      else cp = (cp << 6) | (b[i + k] & 0x3F);
    }
    if (ok && (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))) ok = false;
    if (!ok) {
      put(0xFFFD);
      ++i;
      continue;
    }
    i += len;
    if (cp >= 0x10000) {
      cp -= 0x10000;
      put(0xD800 + (cp >> 10));
      put(0xDC00 + (cp & 0x3FF));
    } else {
      put(cp);
    }
  }
  return units;
}

// Loads four UTF-16LE code units at `p` and tells whether all four are below
// 0x100 (ASCII and Latin-1: the whole of a data packet, most of other texts).
inline bool FourLatin1Units(const unsigned char* p, uint64_t& x) {
  if constexpr (std::endian::native != std::endian::little) return false;
  std::memcpy(&x, p, 8);
  return (x & 0xFF00FF00FF00FF00ull) == 0;
}

// Room the UTF-16 to UTF-8 writer needs after the exact output: block paths
// store 16 bytes at a time.
constexpr size_t kWriteSlack = 16;

#if defined(KX_HAVE_SSSE3_PATH)
// Shuffles that keep, for eight units below 0x100 spread as byte pairs
// (lead, continuation), the lead of every unit and the continuation of the
// units from 0x80 up. Index: bit i set when unit i is ASCII.
struct Latin1Shuffles {
  alignas(16) unsigned char at[256][16];
  unsigned char length[256];  // bytes the shuffle keeps
  constexpr Latin1Shuffles() : at{}, length{} {
    for (int m = 0; m < 256; ++m) {
      int k = 0;
      for (int i = 0; i < 8; ++i) {
        at[m][k++] = static_cast<unsigned char>(2 * i);
        if (!(m & (1 << i))) at[m][k++] = static_cast<unsigned char>(2 * i + 1);
      }
      length[m] = static_cast<unsigned char>(k);
      while (k < 16) at[m][k++] = 0x80;  // zero
    }
  }
};
constexpr Latin1Shuffles kLatin1Shuffles;

// Eight units below 0x100 in `v` as UTF-8 at `o + w` (16 bytes stored).
__attribute__((target("ssse3"))) inline void WriteLatin1Block(unsigned char* o, size_t& w,
                                                               __m128i v) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i ascii = _mm_cmpeq_epi16(_mm_and_si128(v, _mm_set1_epi16(short(0xFF80))), zero);
  const int mask = _mm_movemask_epi8(_mm_packs_epi16(ascii, zero));
  // Per unit: low byte the lead (the unit itself when ASCII, else 0xC0 |
  // unit >> 6), high byte the continuation 0x80 | (unit & 0x3F).
  const __m128i two_byte_lead = _mm_or_si128(_mm_srli_epi16(v, 6), _mm_set1_epi16(0xC0));
  const __m128i first =
      _mm_or_si128(_mm_and_si128(ascii, v), _mm_andnot_si128(ascii, two_byte_lead));
  const __m128i second = _mm_or_si128(_mm_slli_epi16(_mm_and_si128(v, _mm_set1_epi16(0x3F)), 8),
                                      _mm_set1_epi16(short(0x8000)));
  const __m128i shuffle =
      _mm_load_si128(reinterpret_cast<const __m128i*>(kLatin1Shuffles.at[mask]));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(o + w),
                   _mm_shuffle_epi8(_mm_or_si128(first, second), shuffle));
  w += kLatin1Shuffles.length[mask];
}

// Converts the run of units below 0x100 (ASCII and Latin-1: a data packet is
// nothing else) starting at `q`, sixteen or eight units a step, while at
// least eight remain. Returns the units taken; `w` advances by the bytes
// written, with kWriteSlack room after them.
__attribute__((target("ssse3"))) size_t WriteLatin1RunSsse3(unsigned char* o, size_t& w,
                                                             const unsigned char* q,
                                                             size_t units) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i high_byte = _mm_set1_epi16(static_cast<short>(0xFF00));
  const __m128i not_ascii = _mm_set1_epi16(static_cast<short>(0xFF80));
  size_t i = 0;
  while (i + 16 <= units) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + 2 * i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + 2 * i + 16));
    const __m128i both = _mm_or_si128(a, b);
    if (_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_and_si128(both, high_byte), zero)) != 0xFFFF) break;
    if (_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_and_si128(both, not_ascii), zero)) == 0xFFFF) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(o + w), _mm_packus_epi16(a, b));
      w += 16;
    } else {
      WriteLatin1Block(o, w, a);
      WriteLatin1Block(o, w, b);
    }
    i += 16;
  }
  if (i + 8 <= units) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + 2 * i));
    if (_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_and_si128(v, high_byte), zero)) == 0xFFFF) {
      WriteLatin1Block(o, w, v);
      i += 8;
    }
  }
  return i;
}

// Shuffles that keep, for four units spread over 32-bit lanes as their
// complete UTF-8 forms (1, 2 or 3 bytes from the lane's low byte up), the
// bytes each unit needs. Index: bit i set when unit i is 0x80 or more, bit
// i + 4 when it is 0x800 or more.
struct BmpShuffles {
  alignas(16) unsigned char at[256][16];
  unsigned char length[256];  // bytes the shuffle keeps
  constexpr BmpShuffles() : at{}, length{} {
    for (int m = 0; m < 256; ++m) {
      int k = 0;
      for (int lane = 0; lane < 4; ++lane) {
        const int bytes = 1 + ((m >> lane) & 1) + ((m >> (lane + 4)) & 1);
        for (int b = 0; b < bytes; ++b) at[m][k++] = static_cast<unsigned char>(4 * lane + b);
      }
      length[m] = static_cast<unsigned char>(k);
      while (k < 16) at[m][k++] = 0x80;  // zero
    }
  }
};
constexpr BmpShuffles kBmpShuffles;

// Four units, none a surrogate, zero-extended into the 32-bit lanes of `u`,
// as UTF-8 at `o + w` (16 bytes stored).
__attribute__((target("ssse3"))) inline void WriteBmpBlock(unsigned char* o, size_t& w,
                                                            __m128i u) {
  const __m128i low6 = _mm_set1_epi32(0x3F);
  const __m128i continuation = _mm_set1_epi32(0x80);
  const __m128i last = _mm_or_si128(_mm_and_si128(u, low6), continuation);
  const __m128i middle = _mm_or_si128(_mm_and_si128(_mm_srli_epi32(u, 6), low6), continuation);
  const __m128i two = _mm_or_si128(_mm_or_si128(_mm_srli_epi32(u, 6), _mm_set1_epi32(0xC0)),
                                   _mm_slli_epi32(last, 8));
  const __m128i three =
      _mm_or_si128(_mm_or_si128(_mm_or_si128(_mm_srli_epi32(u, 12), _mm_set1_epi32(0xE0)),
                                _mm_slli_epi32(middle, 8)),
                   _mm_slli_epi32(last, 16));
  const __m128i from80 = _mm_cmpgt_epi32(u, _mm_set1_epi32(0x7F));
  const __m128i from800 = _mm_cmpgt_epi32(u, _mm_set1_epi32(0x7FF));
  __m128i lanes = _mm_or_si128(_mm_and_si128(from80, two), _mm_andnot_si128(from80, u));
  lanes = _mm_or_si128(_mm_and_si128(from800, three), _mm_andnot_si128(from800, lanes));
  const int mask = _mm_movemask_ps(_mm_castsi128_ps(from80)) |
                   (_mm_movemask_ps(_mm_castsi128_ps(from800)) << 4);
  const __m128i shuffle = _mm_load_si128(reinterpret_cast<const __m128i*>(kBmpShuffles.at[mask]));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(o + w), _mm_shuffle_epi8(lanes, shuffle));
  w += kBmpShuffles.length[mask];
}

// Converts the units at `q` four or eight a step up to the first block that
// holds a surrogate or the last three units. Returns the units taken; `w`
// advances by the bytes written, with kWriteSlack room after them. Mixed
// Chinese and ASCII texts go this way.
__attribute__((target("ssse3"))) size_t WriteBmpRunSsse3(unsigned char* o, size_t& w,
                                                          const unsigned char* q, size_t units) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i surrogate_bits = _mm_set1_epi16(static_cast<short>(0xF800));
  const __m128i surrogate = _mm_set1_epi16(static_cast<short>(0xD800));
  size_t i = 0;
  while (i + 8 <= units) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + 2 * i));
    if (_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_and_si128(v, surrogate_bits), surrogate)) != 0) break;
    WriteBmpBlock(o, w, _mm_unpacklo_epi16(v, zero));
    WriteBmpBlock(o, w, _mm_unpackhi_epi16(v, zero));
    i += 8;
  }
  if (i + 4 <= units) {
    const __m128i v = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(q + 2 * i));
    if ((_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_and_si128(v, surrogate_bits), surrogate)) & 0xFF) ==
        0) {
      WriteBmpBlock(o, w, _mm_unpacklo_epi16(v, zero));
      i += 4;
    }
  }
  return i;
}

// The SSSE3 paths run where the processor has SSSE3, unless KX_NO_SIMD is set
// (to compare, or to test the plain paths on any machine).
const bool kCpuHasSsse3 = __builtin_cpu_supports("ssse3") && !std::getenv("KX_NO_SIMD");
#endif

// Writes `units` UTF-16LE code units at `q` as UTF-8 to `o`; unpaired
// surrogates become U+FFFD. `o` needs room for the exact UTF-8 length plus
// kWriteSlack bytes (3 * units + kWriteSlack always suffices). Returns the
// bytes written. Where the processor has SSSE3, runs of ASCII and Latin-1 go
// eight or sixteen units a step and other runs without surrogates four or
// eight; elsewhere runs of ASCII go eight units a step.
size_t WriteUtf16LeAsUtf8(unsigned char* o, const unsigned char* q, size_t units) {
  auto unit = [q](size_t i) { return uint32_t(q[2 * i]) | (uint32_t(q[2 * i + 1]) << 8); };
  uint64_t x = 0;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  const __m128i not_ascii = _mm_set1_epi16(static_cast<short>(0xFF80));
#endif
#if defined(KX_HAVE_SSSE3_PATH)
  const __m128i high_byte = _mm_set1_epi16(static_cast<short>(0xFF00));
#endif
  size_t w = 0;
  size_t i = 0;
  while (i < units) {
#if defined(KX_HAVE_SSSE3_PATH)
    if (kCpuHasSsse3) {
      // Eight units below 0x100 start a Latin-1 run (a data packet is one);
      // anything else goes four or eight units a step up to a surrogate.
      if (q[2 * i + 1] == 0 && i + 8 <= units &&
          _mm_movemask_epi8(_mm_cmpeq_epi16(
              _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(q + 2 * i)),
                            high_byte),
              zero)) == 0xFFFF) {
        i += WriteLatin1RunSsse3(o, w, q + 2 * i, units - i);
        continue;
      }
      if (i + 4 <= units) {
        const size_t taken = WriteBmpRunSsse3(o, w, q + 2 * i, units - i);
        if (taken > 0) {
          i += taken;
          continue;
        }
      }
      // The last units, or a surrogate among the next four: one at a time.
    } else
#endif
    // The block paths are only tried from a unit below 0x100, so runs of CJK
    // text go straight to the one-unit path below.
    if (q[2 * i + 1] == 0) {
#if defined(__SSE2__)
      if (i + 8 <= units) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + 2 * i));
        if (_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_and_si128(v, not_ascii), zero)) == 0xFFFF) {
          _mm_storel_epi64(reinterpret_cast<__m128i*>(o + w), _mm_packus_epi16(v, v));
          w += 8;
          i += 8;
          continue;
        }
      }
#endif
      if (i + 4 <= units && FourLatin1Units(q + 2 * i, x)) {
        if ((x & 0x0080008000800080ull) == 0) {
          o[w] = static_cast<unsigned char>(x);
          o[w + 1] = static_cast<unsigned char>(x >> 16);
          o[w + 2] = static_cast<unsigned char>(x >> 32);
          o[w + 3] = static_cast<unsigned char>(x >> 48);
          w += 4;
        } else {
          // Branch-free: the second byte is always stored (the slack has room
          // for it) and kept only for 0x80-0xFF.
          for (int k = 0; k < 4; ++k) {
            const auto b = static_cast<unsigned char>(x >> (16 * k));
            const unsigned two = b >> 7;
            o[w] = two ? static_cast<unsigned char>(0xC0 | (b >> 6)) : b;
            o[w + 1] = static_cast<unsigned char>(0x80 | (b & 0x3F));
            w += 1 + two;
          }
        }
        i += 4;
        continue;
      }
    }
    uint32_t u = unit(i++);
    if (u < 0x80) {
      o[w++] = static_cast<unsigned char>(u);
      continue;
    }
    // Two- and three-byte forms are stored whole (little-endian) into the
    // slack and counted by their length.
    if (u < 0x800) {
      const uint16_t two = uint16_t((0xC0 | (u >> 6)) | ((0x80 | (u & 0x3F)) << 8));
      std::memcpy(o + w, &two, 2);
      w += 2;
      continue;
    }
    if ((u & 0xF800) == 0xD800) {  // a surrogate
      if (u <= 0xDBFF && i < units) {
        const uint32_t lo = unit(i);
        if (lo >= 0xDC00 && lo <= 0xDFFF) {
          const uint32_t cp = 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00);
          const uint32_t four = (0xF0 | (cp >> 18)) | ((0x80 | ((cp >> 12) & 0x3F)) << 8) |
                                ((0x80 | ((cp >> 6) & 0x3F)) << 16) | ((0x80 | (cp & 0x3F)) << 24);
          std::memcpy(o + w, &four, 4);
          w += 4;
          ++i;
          continue;
        }
      }
      u = 0xFFFD;  // unpaired
    }
    const uint32_t three =
        (0xE0 | (u >> 12)) | ((0x80 | ((u >> 6) & 0x3F)) << 8) | ((0x80 | (u & 0x3F)) << 16);
    std::memcpy(o + w, &three, 4);
    w += 3;
  }
  return w;
}

// The exact UTF-8 length of `units` UTF-16LE code units at `q` (a surrogate
// pair may be counted as 6 bytes instead of 4: the writer shrinks to fit).
size_t Utf8LengthOfUtf16Le(const unsigned char* q, size_t units) {
  auto unit = [q](size_t i) { return uint32_t(q[2 * i]) | (uint32_t(q[2 * i + 1]) << 8); };
  uint64_t x = 0;
  size_t length = 0;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  const __m128i high_byte = _mm_set1_epi16(static_cast<short>(0xFF00));
  const __m128i top_bit = _mm_set1_epi16(0x0080);
#endif
  for (size_t i = 0; i < units;) {
    if (q[2 * i + 1] == 0) {
#if defined(__SSE2__)
      // Blocks of sixteen units below 0x100: those from 0x80 up take a
      // second byte; their count is summed up in `extra`.
      __m128i extra = zero;
      const size_t start = i;
      while (i + 16 <= units) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + 2 * i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + 2 * i + 16));
        if (_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_and_si128(_mm_or_si128(a, b), high_byte),
                                              zero)) != 0xFFFF)
          break;
        const __m128i tops = _mm_add_epi16(_mm_srli_epi16(_mm_and_si128(a, top_bit), 7),
                                           _mm_srli_epi16(_mm_and_si128(b, top_bit), 7));
        extra = _mm_add_epi64(extra, _mm_sad_epu8(tops, zero));
        i += 16;
      }
      length += (i - start) + size_t(_mm_cvtsi128_si64(extra)) +
                size_t(_mm_cvtsi128_si64(_mm_unpackhi_epi64(extra, extra)));
      if (i >= units) break;
      if (i > start) continue;
      if (i + 8 <= units) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + 2 * i));
        if (_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_and_si128(v, high_byte), zero)) == 0xFFFF) {
          // Eight units below 0x100: those from 0x80 up take a second byte.
          const __m128i sums = _mm_sad_epu8(_mm_srli_epi16(_mm_and_si128(v, top_bit), 7), zero);
          length += 8 + size_t(_mm_cvtsi128_si32(sums)) + size_t(_mm_extract_epi16(sums, 4));
          i += 8;
          continue;
        }
      }
#endif
      if (i + 4 <= units && FourLatin1Units(q + 2 * i, x)) {
        // Units 0x80-0xFF take two bytes: add up their top bits.
        length += 4 + size_t((((x & 0x0080008000800080ull) >> 7) * 0x0001000100010001ull) >> 48);
        i += 4;
        continue;
      }
    }
    uint32_t u = unit(i++);
    length += u < 0x80 ? 1 : u < 0x800 ? 2 : 3;
  }
  return length;
}

// Texts up to this many code units are converted in one pass through a stack
// buffer; longer ones are sized first so they are allocated and written once.
constexpr size_t kShortText = 256;

// Converts `units` UTF-16LE code units at `q` into the buffer that
// `room(capacity)` hands out, and returns the UTF-8 length. Short texts go
// through a stack buffer and take exactly their length; long ones are
// measured first, so they are allocated and written once (with kWriteSlack
// after them). Writing at the worst-case size and shrinking would cost more:
// the block is then too big for the allocator to reuse, and fresh pages fault
// in.
template <typename Room>
size_t ConvertUtf16Le(const unsigned char* q, size_t units, Room room) {
  if (units <= kShortText) {
    unsigned char buf[3 * kShortText + kWriteSlack];
    const size_t length = WriteUtf16LeAsUtf8(buf, q, units);
    std::memcpy(room(length), buf, length);
    return length;
  }
  return WriteUtf16LeAsUtf8(room(Utf8LengthOfUtf16Le(q, units) + kWriteSlack), q, units);
}

// `units` UTF-16LE code units at `p` as UTF-8.
std::string Utf16LeToUtf8(const char* p, size_t units) {
  std::string out;
  out.resize(ConvertUtf16Le(reinterpret_cast<const unsigned char*>(p), units, [&out](size_t n) {
    out.resize(n);
    return reinterpret_cast<unsigned char*>(out.data());
  }));
  return out;
}

// One deflate and one inflate state per thread, reset for each body: setting
// up a fresh state allocates and clears about 300 KB, which would otherwise
// dominate small exchanges. Small bodies use a deflate state with a smaller
// hash table (memLevel 4): resetting it clears 4 KB instead of 64 KB, and
// for a body of a few KB the stream comes out about as small.
struct Deflater {
  explicit Deflater(int mem_level)
      : ready(deflateInit2(&zs, 1, Z_DEFLATED, 15, mem_level, Z_DEFAULT_STRATEGY) == Z_OK) {}
  ~Deflater() { deflateEnd(&zs); }
  z_stream zs{};
  bool ready;
};
struct Inflater {
  z_stream zs{};
  bool ready = inflateInit(&zs) == Z_OK;
  ~Inflater() { inflateEnd(&zs); }
};

constexpr size_t kSmallBody = 16 * 1024;

// Compresses `body` at level 1 into `out` (room for compressBound bytes);
// returns the size of the zlib stream.
size_t DeflateInto(std::string_view body, char* out, size_t room) {
  thread_local Deflater small(4), large(8);
  Deflater& d = body.size() <= kSmallBody ? small : large;
  if (!d.ready || deflateReset(&d.zs) != Z_OK) throw EWireError("Compression could not start");
  d.zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(body.data()));
  d.zs.avail_in = uInt(body.size());
  d.zs.next_out = reinterpret_cast<Bytef*>(out);
  d.zs.avail_out = uInt(room);
  int rc = deflate(&d.zs, Z_FINISH);
  if (rc != Z_STREAM_END) throw EWireError("Compression failed: " + std::to_string(rc));
  return room - d.zs.avail_out;
}

bool TravelsAsPayload(uint16_t base) { return Variant::PayloadSize(base) != 0; }

}  // namespace

EInterpreterError::EInterpreterError(uint32_t type_code)
    : std::runtime_error("Unsupported variant type: " + VarTypeName(uint16_t(type_code))),
      type_code_(type_code) {}

// --- link header ------------------------------------------------------------

void LinkHeader::Reset() { id_.fill(0); }

std::string LinkHeader::Bytes() const {
  std::string out = "VMSA";
  out.append(id_.data(), id_.size());
  return out;
}

// --- writer -----------------------------------------------------------------

void ValueWriter::WriteInt32(int32_t v) { AppendU32(out_, uint32_t(v)); }

void ValueWriter::WriteWideText(std::string_view utf8) {
  const size_t at = out_.size();
  out_.resize(at + 4 + 2 * utf8.size());
  size_t units = Utf8ToUtf16Le(utf8, out_.data() + at + 4);
  PutU32Le(out_.data() + at, uint32_t(units * 2));
  out_.resize(at + 4 + 2 * units);
}

void ValueWriter::WriteValue(const Variant& v) {
  const uint16_t code = v.type();
  const uint16_t base = code & kVarTypeMask;
  if (code & kVarArray) {
    WriteArray(v);
    return;
  }
  switch (base) {
    case kVarEmpty: case kVarNull: case kVarDecimal:
      AppendU32(out_, code);
      return;
    case kVarText: {
      AppendU32(out_, code);
      const std::string_view s = v.TextUtf8();
      const size_t at = out_.size();
      out_.resize(at + 4 + 2 * s.size());
      size_t units = Utf8ToUtf16Le(s, out_.data() + at + 4);
      PutU32Le(out_.data() + at, uint32_t(units));
      out_.resize(at + 4 + 2 * units);
      return;
    }
    case kVarVariant:
      if (!(code & kVarByRef)) throw EInterpreterError(code);
      AppendU32(out_, kVarByRef);
      WriteValue(v.Elements().empty() ? Variant() : v.Elements()[0]);
      return;
    default:
      if (!TravelsAsPayload(base)) throw EInterpreterError(code);
      AppendU32(out_, code);
      out_ += v.PayloadBytes();
      return;
  }
}

void ValueWriter::WriteArray(const Variant& v) {
  const uint16_t element = v.ElementType();
  if (element == kVarDispatch || element == kVarUnknown) throw EInterpreterError(v.type());
  AppendU32(out_, v.type());
  const auto& bounds = v.Bounds();
  AppendU32(out_, uint32_t(bounds.size()));
  for (const ArrayBound& b : bounds) AppendU32(out_, uint32_t(b.low));
  for (const ArrayBound& b : bounds) AppendU32(out_, uint32_t(b.high));
  if (v.IsBulkArray()) {
    const std::string_view data = v.ArrayBytes();
    AppendU32(out_, uint32_t(data.size()));
    out_ += data;
  } else {
    for (const Variant& e : v.Elements()) WriteValue(e);
  }
}

std::string EncodeValues(const std::vector<Variant>& values) {
  std::string out;
  ValueWriter w(out);
  for (const Variant& v : values) w.WriteValue(v);
  return out;
}

std::string EncodePushBody(const std::vector<Variant>& values) {
  std::string out;
  ValueWriter w(out);
  w.WriteValue(Variant::Int32(int32_t(values.size())));
  for (const Variant& v : values) w.WriteValue(v);
  return out;
}

// --- reader -----------------------------------------------------------------

static_assert(std::endian::native == std::endian::little, "the reader assumes a little-endian host");

void ValueReader::ThrowCut(const char* what) const {
  throw EWireError(std::string("Body ends inside ") + what + " at offset " + std::to_string(pos_));
}

int32_t ValueReader::ReadInt32() { return int32_t(ReadU32("an integer field")); }

std::string ValueReader::ReadWideText() {
  uint32_t bytes = ReadU32("a text field");
  Need(bytes, "a text field");
  // An odd byte count leaves half a code unit, which is skipped.
  std::string out = Utf16LeToUtf8(body_.data() + pos_, bytes / 2);
  pos_ += bytes;
  return out;
}

Variant ValueReader::ReadValue() {
  Variant v;
  if (!AtEnd()) ReadInto(v, nullptr, 0);
  return v;
}

void ValueReader::ReadInto(Variant& out, detail::Arena* arena, int depth) {
  if (depth > kMaxDepth) throw EWireError("Values nested too deeply");
  const uint32_t code = ReadU32("a type code");
  if (code == kVarByRef) {
    if (AtEnd()) return;  // the referenced value is missing: empty
    return ReadInto(out, arena, depth + 1);
  }
  const uint32_t plain = code & ~uint32_t(kVarByRef);
  const uint16_t base = plain & kVarTypeMask;
  if (plain & kVarArray) return ReadArray(out, base, arena, depth);
  switch (base) {
    case kVarEmpty: return;
    case kVarNull: out = Variant::Null(); return;
    case kVarDecimal: out = Variant::Decimal(); return;
    case kVarText: return ReadText(out, arena);
    default: {
      const int size = Variant::PayloadSize(base);
      if (size == 0) throw EInterpreterError(plain);
      Need(size_t(size), "a value");
      detail::VariantAccess::SetPayload(out, base, body_.data() + pos_);
      pos_ += size_t(size);
      return;
    }
  }
}

void ValueReader::ReadText(Variant& out, detail::Arena* arena) {
  using detail::VariantAccess;
  const uint32_t n = ReadU32("a text length");
  if (n > Remaining() / 2) Need(size_t(n) * 2, "a text");
  const auto* q = reinterpret_cast<const unsigned char*>(body_.data() + pos_);
  pos_ += size_t(n) * 2;
  if (n == 0) {
    out = Variant::Text("");
    return;
  }
  if (arena && n <= kShortText) {
    // Written in place at the worst-case size; the arena takes back the rest.
    auto* p = reinterpret_cast<unsigned char*>(
        VariantAccess::NewText(out, arena, 3 * size_t(n) + kWriteSlack));
    VariantAccess::SetTextSize(out, WriteUtf16LeAsUtf8(p, q, n));
    return;
  }
  VariantAccess::SetTextSize(out, ConvertUtf16Le(q, n, [&out, arena](size_t capacity) {
    return reinterpret_cast<unsigned char*>(VariantAccess::NewText(out, arena, capacity));
  }));
}

void ValueReader::ReadArray(Variant& out, uint16_t element_type, detail::Arena* arena,
                            int depth) {
  using detail::VariantAccess;
  if (depth > kMaxDepth) throw EWireError("Values nested too deeply");
  if (element_type == kVarDispatch || element_type == kVarUnknown || element_type > kVarUInt32 ||
      element_type == 15)
    throw EInterpreterError(kVarArray | element_type);
  const uint32_t dims = ReadU32("an array header");
  if (dims < 1 || dims > uint32_t(Variant::kMaxDimensions))
    throw EWireError("Array dimension count " + std::to_string(dims) + " is out of range");
  Need(size_t(dims) * 8, "array bounds");
  union Scratch {  // left uninitialised: only `dims` entries are used
    Scratch() {}
    ArrayBound at[Variant::kMaxDimensions];
  } scratch;
  ArrayBound* bounds = scratch.at;
  const char* at = body_.data() + pos_;  // all lows, then all highs
  for (uint32_t d = 0; d < dims; ++d) {
    bounds[d].low = VariantAccess::Load<int32_t>(at + 4 * d);
    bounds[d].high = VariantAccess::Load<int32_t>(at + 4 * (dims + d));
  }
  pos_ += size_t(dims) * 8;
  uint64_t count = 1;
  for (uint32_t d = 0; d < dims; ++d) {
    const ArrayBound& b = bounds[d];
    int64_t n = b.Count();
    if (n < 0) throw EWireError("Array bounds " + std::to_string(b.low) + ".." +
                                std::to_string(b.high) + " are invalid");
    // Cap the running product at the body size: every element needs bytes.
    count = std::min<uint64_t>(count * uint64_t(n), uint64_t(kMaxBodyLength) * 8);
  }
  const std::span<const ArrayBound> bound_list(bounds, dims);
  if (int size = Variant::BulkElementSize(element_type)) {
    const uint32_t length = ReadU32("an array length");
    if (uint64_t(length) != count * uint64_t(size))
      throw EWireError("Array data of " + std::to_string(length) +
                       " bytes does not match its bounds");
    Need(length, "array data");
    char* p = VariantAccess::NewBulk(out, arena, element_type, bound_list, length);
    if (length) std::memcpy(p, body_.data() + pos_, length);
    pos_ += length;
    return;
  }
  // Each element carries at least its 4-byte type code.
  if (count > Remaining() / 4)
    throw EWireError("Array of " + std::to_string(count) + " elements exceeds the body");
  Variant* elements;
  if (arena) {
    elements = VariantAccess::NewElements(out, arena, element_type, bound_list, size_t(count));
  } else {
    // An element array at the top holds its whole tree in an arena of its own;
    // `out` takes over the arena's one reference.
    arena = detail::Arena::Create();
    try {
      elements = VariantAccess::NewElements(out, arena, element_type, bound_list, size_t(count));
    } catch (...) {
      arena->Release();
      throw;
    }
  }
  // The common element types are read right here; the rest (and anything
  // that may be cut short) go through ReadInto, which reads the code again.
  const char* const end = body_.data() + body_.size();
  for (uint64_t i = 0; i < count; ++i) {
    Variant& e = elements[i];
    const char* p = body_.data() + pos_;
    if (end - p >= 12) {
      switch (VariantAccess::Load<uint32_t>(p)) {
        case kVarInt32:
          VariantAccess::SetRaw(e, kVarInt32, VariantAccess::Load<int32_t>(p + 4));
          pos_ += 8;
          continue;
        case kVarDouble:
          VariantAccess::SetRaw(e, kVarDouble, VariantAccess::Load<int64_t>(p + 4));
          pos_ += 12;
          continue;
        case kVarBool:
          VariantAccess::SetRaw(e, kVarBool, VariantAccess::Load<uint16_t>(p + 4) != 0 ? 1 : 0);
          pos_ += 6;
          continue;
        case kVarText:
          pos_ += 4;
          ReadText(e, arena);
          continue;
        default:
          break;
      }
    } else if (p >= end) {
      throw EWireError("Body ends inside an array");
    }
    ReadInto(e, arena, depth + 1);
  }
}

std::vector<Variant> DecodeValues(std::string_view body) {
  std::vector<Variant> out;
  ValueReader r(body);
  while (!r.AtEnd()) out.push_back(r.ReadValue());
  return out;
}

std::vector<Variant> DecodePushBody(std::string_view body) {
  ValueReader r(body);
  int64_t k = 0;
  try {
    k = r.ReadValue().AsInt64();
  } catch (const EVariantError& e) {
    throw EWireError(std::string("Push count is not a number: ") + e.what());
  }
  // Values missing at the end read as empty, but a count far beyond what the
  // body could hold is a damaged body, not a list of empties.
  if (k < 0 || (k > 65536 && uint64_t(k) > r.Remaining() / 4))
    throw EWireError("Push count " + std::to_string(k) + " is out of range");
  std::vector<Variant> out;
  out.reserve(size_t(std::min<int64_t>(k, 65536)));
  for (int64_t i = 0; i < k; ++i) out.push_back(r.ReadValue());
  return out;
}

// --- compression ------------------------------------------------------------

std::string CompressBody(std::string_view body) {
  if (body.empty()) return {};
  if (int64_t(body.size()) > kMaxBodyLength)
    throw EWireError("Body of " + std::to_string(body.size()) + " bytes is too large");
  const size_t bound = compressBound(uLong(body.size()));
  std::string out(4 + bound, '\0');
  PutU32Le(out.data(), uint32_t(body.size()));
  const size_t z_size = DeflateInto(body, out.data() + 4, bound);
  out.resize(4 + z_size);
  return out;
}

std::string DecompressBody(std::string_view wire_body) {
  std::string out;
  DecompressBodyInto(wire_body, out);
  return out;
}

namespace {
constexpr uint64_t kMaxInflateRatio = 1032;
constexpr uint64_t kInflateSlack = 1024;
}  // namespace

void DecompressBodyInto(std::string_view wire_body, std::string& out) {
  if (wire_body.empty()) {
    out.clear();
    return;
  }
  // On any error `out` is emptied, never left holding part of a body.
  struct Guard {
    std::string& out;
    bool done = false;
    ~Guard() { if (!done) out.clear(); }
  } guard{out};
  if (wire_body.size() < 4) throw EWireError("Compressed body of " +
                                             std::to_string(wire_body.size()) + " bytes is cut short");
  const int64_t u = int32_t(GetU32Le(wire_body.data()));
  if (u < 0 || u > kMaxBodyLength)
    throw EWireError("Uncompressed length " + std::to_string(u) + " is out of range");
  // Deflate turns one byte of stream into at most 1032 bytes, so a length the
  // stream cannot hold is refused before any memory is set aside for it.
  const uint64_t stream = wire_body.size() - 4;
  if (uint64_t(u) > stream * kMaxInflateRatio + kInflateSlack)
    throw EWireError("Uncompressed length " + std::to_string(u) + " cannot come from " +
                     std::to_string(stream) + " compressed bytes");
  // Resizing keeps what `out` held (to be overwritten), so only growth past
  // its last size is cleared first.
  out.resize(size_t(u));
  if (u == 0) return;  // empty either way
  thread_local Inflater inflater;
  if (!inflater.ready || inflateReset(&inflater.zs) != Z_OK)
    throw EWireError("Decompression could not start");
  z_stream& zs = inflater.zs;
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(wire_body.data() + 4));
  zs.avail_in = uInt(wire_body.size() - 4);
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = uInt(u);
  int rc = Z_OK;
  // Exactly U bytes are taken from the stream; what may follow is not read.
  while (zs.avail_out > 0) {
    rc = inflate(&zs, Z_NO_FLUSH);
    if (rc != Z_OK) break;
  }
  if (rc == Z_OK && zs.avail_out == 0) {
    // All U bytes are there. A stream that ends here must end whole, so zlib
    // checks its Adler-32 and a cut or damaged body is never taken for data;
    // a stream that goes on past U bytes is not read further.
    char scratch[64];
    for (;;) {
      zs.next_out = reinterpret_cast<Bytef*>(scratch);
      zs.avail_out = sizeof scratch;
      rc = inflate(&zs, Z_NO_FLUSH);
      if (rc == Z_STREAM_END || (rc == Z_OK && zs.avail_out < sizeof scratch)) break;
      if (rc == Z_OK) continue;
      std::string why = rc == Z_BUF_ERROR ? "stream cut short"
                                          : (zs.msg ? zs.msg : std::to_string(rc));
      throw EWireError("Compressed body is damaged: " + why);
    }
  }
  const uLong produced = std::min<uLong>(zs.total_out, uLong(u));
  const std::string why = zs.msg ? zs.msg : std::to_string(rc);
  if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR)
    throw EWireError("Compressed body is damaged: " + why);
  if (produced < uLong(u))
    throw EWireError("Compressed body yields " + std::to_string(produced) + " of " +
                     std::to_string(u) + " bytes");
  guard.done = true;
}

// --- frames -----------------------------------------------------------------

uint16_t FrameLength(size_t wire_body_length) {
  return uint16_t((uint64_t(8) + wire_body_length + 2) % 65535);
}

std::string BuildFrame(const LinkHeader& link, int32_t code, std::string_view body) {
  if (int64_t(body.size()) > kMaxBodyLength)
    throw EWireError("Body of " + std::to_string(body.size()) + " bytes is too large");
  // Compress straight behind the header to avoid copying the body again.
  const uLong bound = body.empty() ? 0 : 4 + compressBound(uLong(body.size()));
  std::string out(kFrameHeaderSize + bound, '\0');
  std::memcpy(out.data(), "VMSA", 4);
  std::memcpy(out.data() + 4, link.Id().data(), kLinkIdSize);
  size_t wire_body = 0;
  if (!body.empty()) {
    const size_t z_size = DeflateInto(body, out.data() + kFrameHeaderSize + 4, bound - 4);
    PutU32Le(out.data() + kFrameHeaderSize, uint32_t(body.size()));
    wire_body = 4 + z_size;
  }
  const uint16_t length = FrameLength(wire_body);
  out[36] = char(length >> 8);  // the one big-endian field
  out[37] = char(length & 0xFF);
  PutU32Le(out.data() + 38, uint32_t(code));
  PutU32Le(out.data() + 42, uint32_t(wire_body));
  out.resize(kFrameHeaderSize + wire_body);
  return out;
}

FrameHeader ParseFrameHeader(std::string_view bytes) {
  if (bytes.size() < kFrameHeaderSize) throw EWireError("Frame header cut short");
  FrameHeader h;
  std::memcpy(h.link_id.data(), bytes.data() + 4, kLinkIdSize);
  h.length = uint16_t((uint16_t(static_cast<unsigned char>(bytes[36])) << 8) |
                      static_cast<unsigned char>(bytes[37]));
  h.code = int32_t(GetU32Le(bytes.data() + 38));
  h.body_length = int32_t(GetU32Le(bytes.data() + 42));
  if (h.body_length < 0 || h.body_length > kMaxBodyLength)
    throw EWireError("Frame body length " + std::to_string(h.body_length) + " is out of range");
  return h;
}

std::optional<Frame> FrameReader::Next() {
  if (Buffered() < kFrameHeaderSize) return std::nullopt;
  std::string_view rest(buffer_.data() + start_, Buffered());
  FrameHeader h = ParseFrameHeader(rest);
  if (rest.size() < kFrameHeaderSize + size_t(h.body_length)) return std::nullopt;
  Frame f{h, std::string(rest.substr(kFrameHeaderSize, size_t(h.body_length)))};
  start_ += kFrameHeaderSize + size_t(h.body_length);
  // Drop consumed bytes once they dominate the buffer.
  if (start_ > 65536 && start_ * 2 > buffer_.size()) {
    buffer_.erase(0, start_);
    start_ = 0;
  }
  return f;
}

}  // namespace kx
