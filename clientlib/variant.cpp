/*
 * Implements the variant value: a 16-bit type code plus a 64-bit payload. The payload is either an
 * inline number or a pointer to a node that holds text, packed array bytes or an array of
 * variants. A node keeps its own atomic count unless it belongs to an arena, whose single count
 * covers all its nodes. Arenas take memory from chunks that each thread recycles through a small
 * cache. Constructors check array bounds and element types. Conversions dereference variant
 * references and then switch on the base type. PacketText and PacketBytes map packet bytes to text
 * and back, one character per byte.
 */
#include "clientlib/variant.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <memory>
#include <new>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <ostream>

#include "clientlib/date_time.h"
#include "clientlib/text_codec.h"
#include "clientlib/variant_storage.h"

namespace kx {
namespace {

// The element types an array may hold; any other code makes CheckedElementCount throw before
// anything is allocated.
bool IsArrayElementType(uint16_t base) {
  switch (base) {
    case kVarEmpty: case kVarNull: case kVarInt16: case kVarInt32: case kVarSingle:
    case kVarDouble: case kVarCurrency: case kVarDate: case kVarText: case kVarError:
    case kVarBool: case kVarVariant: case kVarDecimal: case kVarInt8: case kVarByte:
    case kVarUInt16: case kVarUInt32:
      return true;
    default:
      return false;
  }
}

// Requires between 1 and kMaxDimensions dimensions and multiplies their counts. Before each
// product, the running total is tested against kMaxArrayElements divided by the count, so the
// multiplication cannot overflow. Counts of 10 and 5 give 50. A dimension with count 0 skips the
// test and makes the total 0.
int64_t CheckedElementCount(uint16_t element_type, const std::vector<ArrayBound>& bounds) {
  if (!IsArrayElementType(element_type))
    throw EVariantError("Array of unsupported element type " + VarTypeName(element_type));
  if (bounds.empty() || bounds.size() > size_t(Variant::kMaxDimensions))
    throw EVariantError("Array dimension count " + std::to_string(bounds.size()) +
                        " is out of range 1.." + std::to_string(Variant::kMaxDimensions));
  int64_t total = 1;
  for (const ArrayBound& b : bounds) {
    int64_t n = b.Count();
    if (n < 0)
      throw EVariantError("Array bounds " + std::to_string(b.low) + ".." +
                          std::to_string(b.high) + " are invalid");
    if (n != 0 && total > Variant::kMaxArrayElements / n)
      throw EVariantError("Array has too many elements");
    total *= n;
  }
  if (total > Variant::kMaxArrayElements) throw EVariantError("Array has too many elements");
  return total;
}

// Null, text, error and decimal arrays start with typed values of their element type; every other
// element type starts as Empty.
Variant DefaultElement(uint16_t element_type) {
  switch (element_type) {
    case kVarNull: return Variant::Null();
    case kVarText: return Variant::Text("");
    case kVarError: return Variant::Error(0);
    case kVarDecimal: return Variant::Decimal();
    default: return Variant();
  }
}

template <typename T>
T LoadLe(const char* p) {
  using U = std::make_unsigned_t<T>;
  U u = 0;
  for (size_t i = 0; i < sizeof(T); ++i)
    u |= static_cast<U>(static_cast<unsigned char>(p[i])) << (8 * i);
  return static_cast<T>(u);
}

// Writes the least significant byte first whatever the host's byte order, shifting the unsigned
// form so that negative values are well defined.
template <typename T>
void StoreLe(char* p, T v) {
  using U = std::make_unsigned_t<T>;
  U u = static_cast<U>(v);
  for (size_t i = 0; i < sizeof(T); ++i) p[i] = static_cast<char>((u >> (8 * i)) & 0xFF);
}


// Tries an exact integer first, so "42" reports integral with int_out 42. Otherwise it accepts a
// finite double, so "4.5" and "1e3" parse, while "inf", "nan" and text with trailing characters
// fail. Blanks around the number are trimmed first.
bool ParseNumber(std::string_view text, double& out, bool& integral, int64_t& int_out) {
  text = TrimView(text);
  if (text.empty()) return false;
  std::string_view t = text;
  // std::from_chars does not accept a leading '+', so it is removed here.
  if (t.front() == '+') t.remove_prefix(1);
  const char* end = t.data() + t.size();
  auto ri = std::from_chars(t.data(), end, int_out);
  if (ri.ec == std::errc() && ri.ptr == end) {
    integral = true;
    out = static_cast<double>(int_out);
    return true;
  }
  auto rd = std::from_chars(t.data(), end, out);
  if (rd.ec == std::errc() && rd.ptr == end && std::isfinite(out)) {
    integral = false;
    return true;
  }
  return false;
}

// Uses %g with the given number of significant digits: 7 for Single and 15 for Double in AsString,
// so a Double 0.1 prints as "0.1".
std::string FormatDouble(double v, int digits) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*g", digits, v);
  return buf;
}

}  // namespace

// Four uppercase hex digits with leading zeros, so code 8 gives "0008"; used in every error
// message about types.
std::string VarTypeName(uint16_t code) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%04X", unsigned(code));
  return buf;
}

// --- storage --------------------------------------------------------------

namespace detail {

// The header placed in front of each chunk's usable bytes; next links either an arena's chunks or
// a cache free list.
struct Arena::Chunk {
  Chunk* next;
  size_t size;  // usable bytes after the header
  char* data() { return reinterpret_cast<char*>(this + 1); }
};

namespace {

constexpr size_t kFirstChunk = 4096;
constexpr size_t kMaxChunk = size_t(1) << 20;
constexpr int kChunkClasses = 9;  // 4 KiB .. 1 MiB, doubling
size_t Align8(size_t n) { return (n + 7) & ~size_t(7); }

// The size class of a chunk of `size` usable bytes, or -1 when it has none.
int ChunkClass(size_t size) {
  // Only power-of-two sizes from 4 KiB to 1 MiB have a class: 4096 is class 0, 8192 is class 1 and
  // 1 MiB is class 8. A chunk sized to fit one large request usually has no class and is never
  // cached.
  if (size < kFirstChunk || size > kMaxChunk || !std::has_single_bit(size)) return -1;
  return std::countr_zero(size) - std::countr_zero(kFirstChunk);
}

// Chunks of released arenas kept for the next arenas on the same thread, up
// to kCacheBytes: decoding replies again and again then writes to memory that
// is already mapped, instead of memory the allocator took back from the
// system, which costs a page fault per 4 KiB.
constexpr size_t kCacheBytes = size_t(8) << 20;

}  // namespace

// One free list per size class for the current thread; bytes counts the usable bytes held across
// all lists.
struct ChunkCache {
  Arena::Chunk* free[kChunkClasses] = {};
  size_t bytes = 0;
  ~ChunkCache();
};

namespace {
thread_local ChunkCache chunk_cache;
// Makes TakeChunk and GiveChunk fall back to plain new and delete when an arena is created or
// released after this thread's cache has been destroyed.
thread_local bool chunk_cache_gone = false;  // set while and after the thread ends
}  // namespace

ChunkCache::~ChunkCache() {
  chunk_cache_gone = true;
  for (Arena::Chunk* chunk : free) {
    while (chunk) {
      Arena::Chunk* next = chunk->next;
      ::operator delete(chunk);
      chunk = next;
    }
  }
}

// A cached chunk is reused only for a request of exactly its class size; anything else, or an
// empty list, gets a fresh allocation of header plus size.
Arena::Chunk* Arena::TakeChunk(size_t size) {
  const int k = ChunkClass(size);
  if (k >= 0 && !chunk_cache_gone && chunk_cache.free[k]) {
    Chunk* chunk = chunk_cache.free[k];
    chunk_cache.free[k] = chunk->next;
    chunk_cache.bytes -= size;
    return chunk;
  }
  auto* chunk = static_cast<Chunk*>(::operator new(sizeof(Chunk) + size));
  chunk->size = size;
  return chunk;
}

void Arena::GiveChunk(Chunk* chunk) {
  const int k = ChunkClass(chunk->size);
  // A chunk is cached only when it has a class and the cache stays within 8 MiB; otherwise it goes
  // back to the allocator.
  if (k >= 0 && !chunk_cache_gone && chunk_cache.bytes + chunk->size <= kCacheBytes) {
    chunk->next = chunk_cache.free[k];
    chunk_cache.free[k] = chunk;
    chunk_cache.bytes += chunk->size;
    return;
  }
  ::operator delete(chunk);
}

// The first 4 KiB chunk holds the Arena object itself, and allocation starts after it, rounded up
// to 8 bytes. The next ordinary chunk will be 16 KiB.
Arena* Arena::Create() {
  // The arena lives at the start of its first chunk.
  Chunk* chunk = TakeChunk(kFirstChunk);
  chunk->next = nullptr;
  auto* arena = new (chunk->data()) Arena();
  arena->chunks_ = chunk;
  arena->last_ = chunk->data();
  arena->next_ = chunk->data() + Align8(sizeof(Arena));
  arena->end_ = chunk->data() + kFirstChunk;
  arena->grow_ = kFirstChunk * 4;
  return arena;
}

void Arena::Release() {
  // Only the last reference frees. The arena object lives inside one of its own chunks, so the
  // list head is saved before the destructor runs, and the chunks are handed back after it.
  if (refs_.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  Chunk* chunk = chunks_;
  this->~Arena();
  while (chunk) {
    Chunk* next = chunk->next;
    GiveChunk(chunk);
    chunk = next;
  }
}

void* Arena::AllocateChunk(size_t n) {
  // Large requests get a chunk of their own after the current one, so the
  // current chunk's free space stays in use.
  const bool own = n > grow_ / 4;
  // A request above a quarter of grow_ gets an exact-size chunk of its own, linked behind the
  // current chunk. With grow_ at 16 KiB, a 5000-byte request gets its own 5000-byte chunk, while
  // next_ and end_ keep pointing into the current chunk. Smaller requests start a new current
  // chunk of grow_ bytes.
  Chunk* chunk = TakeChunk(own ? n : grow_);
  const size_t size = chunk->size;
  if (own) {
    chunk->next = chunks_->next;
    chunks_->next = chunk;
    return chunk->data();
  }
  chunk->next = chunks_;
  chunks_ = chunk;
  last_ = chunk->data();
  // The request takes the new chunk's first n bytes and last_ marks where it starts; grow_ then
  // doubles, capped at 1 MiB.
  next_ = chunk->data() + n;
  end_ = chunk->data() + size;
  grow_ = std::min(grow_ * 2, kMaxChunk);
  return chunk->data();
}

namespace {

// Arena nodes share the arena's one count. Standalone nodes count in their own refs field, updated
// through atomic_ref so that copies on several threads stay consistent.
void AddRef(Node* n) {
  if (n->arena) n->arena->AddRef();
  else std::atomic_ref<int32_t>(n->refs).fetch_add(1, std::memory_order_relaxed);
}

void Release(Node* n) {
  if (n->arena) {
    n->arena->Release();
    return;
  }
  if (std::atomic_ref<int32_t>(n->refs).fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  // The last release of a standalone node destroys its Variant elements, which releases their own
  // nodes, and then frees the block; text and byte nodes need no destructor calls.
  if (n->kind == NodeKind::kElements) std::destroy_n(n->elements(), n->size);
  std::free(n);
}

}  // namespace

}  // namespace detail

using detail::Node;
using detail::NodeKind;
using detail::VariantAccess;

// Copies the payload bits and adds one reference when the type holds a node; the node is shared,
// not duplicated.
Variant::Variant(const Variant& o) noexcept : type_(o.type_) {
  std::memcpy(&int_, &o.int_, sizeof int_);
  if (Node* n = node()) detail::AddRef(n);
}

Variant& Variant::operator=(const Variant& o) noexcept {
  // The incoming node gains its reference before the old node is released, so assigning a variant
  // to itself, or to a copy sharing its node, never frees the node in use.
  if (Node* n = o.node()) detail::AddRef(n);
  if (Node* n = node()) detail::Release(n);
  type_ = o.type_;
  std::memcpy(&int_, &o.int_, sizeof int_);
  return *this;
}

Variant& Variant::operator=(Variant&& o) noexcept {
  if (this != &o) {
    if (Node* n = node()) detail::Release(n);
    type_ = o.type_;
    std::memcpy(&int_, &o.int_, sizeof int_);
    // The source is left Empty with a zero payload, so its destructor releases nothing.
    o.type_ = kVarEmpty;
    o.int_ = 0;
  }
  return *this;
}

Variant::~Variant() {
  if (Node* n = node()) detail::Release(n);
}

// Floating values are kept as the bit pattern of the double in int_, so Single values are widened
// to double when stored.
double Variant::Real() const { return std::bit_cast<double>(int_); }
void Variant::SetReal(double d) { int_ = std::bit_cast<int64_t>(d); }

void Variant::Unshare() {
  Node* n = node();
  // A standalone node with exactly one reference is already private and is kept. A shared node, or
  // any arena node since the arena's count covers other nodes too, is copied into a new node made
  // with a null arena, keeping the kind, bounds and element type.
  if (!n || (!n->arena && std::atomic_ref<int32_t>(n->refs).load(std::memory_order_acquire) == 1))
    return;
  std::span<const ArrayBound> bounds(n->bounds(), n->dims);
  Variant copy;
  switch (n->kind) {
    case NodeKind::kText:
      std::memcpy(VariantAccess::NewText(copy, nullptr, n->size), n->bytes(), n->size);
      break;
    case NodeKind::kBytes:
      std::memcpy(VariantAccess::NewBulk(copy, nullptr, ElementType(), bounds, n->size),
                  n->bytes(), n->size);
      break;
    case NodeKind::kElements:
      std::copy_n(n->elements(), n->size,
                  VariantAccess::NewElements(copy, nullptr, ElementType(), bounds, n->size));
      break;
  }
  copy.type_ = type_;  // keeps a reference bit (0x4008)
  *this = std::move(copy);
}

// --- construction ---------------------------------------------------------

Variant Variant::Null() { Variant v; v.type_ = kVarNull; return v; }
Variant Variant::Int16(int16_t x) { Variant v; v.type_ = kVarInt16; v.int_ = x; return v; }
Variant Variant::Int32(int32_t x) { Variant v; v.type_ = kVarInt32; v.int_ = x; return v; }
Variant Variant::Single(float x) { Variant v; v.type_ = kVarSingle; v.SetReal(x); return v; }
Variant Variant::Double(double x) { Variant v; v.type_ = kVarDouble; v.SetReal(x); return v; }
Variant Variant::Currency(double x) {
  // Stored as a whole number of ten-thousandths, rounded with the current rounding mode: 12.34567
  // becomes 123457. NaN and scaled values beyond about ±9.2e18 throw.
  double scaled = std::nearbyint(x * 10000.0);
  if (!(scaled >= -9.2e18 && scaled <= 9.2e18)) throw EVariantError("Currency value out of range");
  return CurrencyRaw(static_cast<int64_t>(scaled));
}
Variant Variant::CurrencyRaw(int64_t s) { Variant v; v.type_ = kVarCurrency; v.int_ = s; return v; }
Variant Variant::DateTime(double d) { Variant v; v.type_ = kVarDate; v.SetReal(d); return v; }
Variant Variant::Text(std::string_view s) {
  if (s.size() >= UINT32_MAX)
    throw EVariantError("Text of " + std::to_string(s.size()) + " bytes is too long");
  Variant v;
  v.type_ = kVarText;
  // An empty text keeps a null node, and only a non-empty one allocates.
  v.node_ = nullptr;
  if (!s.empty()) std::memcpy(VariantAccess::NewText(v, nullptr, s.size()), s.data(), s.size());
  return v;
}
Variant Variant::TextUtf16(std::u16string_view s) { return Text(Utf16ToUtf8(s)); }
Variant Variant::Error(int32_t c) { Variant v; v.type_ = kVarError; v.int_ = c; return v; }
Variant Variant::Bool(bool b) { Variant v; v.type_ = kVarBool; v.int_ = b ? 1 : 0; return v; }
Variant Variant::Decimal() { Variant v; v.type_ = kVarDecimal; return v; }
Variant Variant::Int8(int8_t x) { Variant v; v.type_ = kVarInt8; v.int_ = x; return v; }
Variant Variant::Byte(uint8_t x) { Variant v; v.type_ = kVarByte; v.int_ = x; return v; }
Variant Variant::UInt16(uint16_t x) { Variant v; v.type_ = kVarUInt16; v.int_ = x; return v; }
Variant Variant::UInt32(uint32_t x) { Variant v; v.type_ = kVarUInt32; v.int_ = x; return v; }

Variant Variant::FromDateTime(int year, int month, int day, int hour, int minute, int second,
                              int millisecond) {
  // Each field is checked against its own range before the date is built.
  if (month < 1 || month > 12 || day < 1 || day > 31 || hour < 0 || hour > 23 || minute < 0 ||
      minute > 59 || second < 0 || second > 59 || millisecond < 0 || millisecond > 999)
    throw EVariantError("Invalid date or time");
  int64_t days = DaysFromCivil(year, month, day);
  int cy, cm, cd;
  CivilFromDays(days, cy, cm, cd);
  // The day number must convert back to the same year, month and day, which rejects a day that the
  // month does not have.
  if (cy != year || cm != month || cd != day) throw EVariantError("Invalid date or time");
  // The time of day in milliseconds: 10:30:15.250 gives ((10*60+30)*60+15)*1000+250 = 37815250.
  return DateTime(
      EncodeDateTime(days, ((hour * 60LL + minute) * 60 + second) * 1000 + millisecond));
}

Variant Variant::Ref(const Variant& target) {
  // A plain scalar becomes a copy of itself with the by-reference bit set, sharing its payload and
  // node. Arrays, values that are already references, and Empty, Null, Variant, dispatch or
  // unknown values are wrapped in a one-element Variant node instead.
  if (!target.IsArray() && !target.IsByRef()) {
    switch (target.BaseType()) {
      case kVarEmpty: case kVarNull: case kVarVariant: case kVarDispatch: case kVarUnknown:
        break;
      default: {
        Variant v = target;
        v.type_ |= kVarByRef;
        return v;
      }
    }
  }
  return VariantRef(target);
}

Variant Variant::VariantRef(const Variant& target) {
  // A node holding one Variant element and no bounds; Deref reaches the target through that
  // element.
  Variant v;
  *VariantAccess::NewElements(v, nullptr, kVarVariant, {}, 1) = target;
  return v;
}

Variant Variant::Array(uint16_t element_type, std::vector<ArrayBound> bounds) {
  int64_t n = CheckedElementCount(element_type, bounds);
  Variant v;
  // Bulk element types are stored as packed payload bytes, zero-filled. The other types are stored
  // as Variant elements, each set to DefaultElement.
  if (int size = BulkElementSize(element_type)) {
    char* p = VariantAccess::NewBulk(v, nullptr, element_type, bounds, size_t(n) * size_t(size));
    std::memset(p, 0, size_t(n) * size_t(size));
  } else {
    Variant* e = VariantAccess::NewElements(v, nullptr, element_type, bounds, size_t(n));
    const Variant initial = DefaultElement(element_type);
    std::fill_n(e, n, initial);
  }
  return v;
}

Variant Variant::BulkArray(uint16_t element_type, std::vector<ArrayBound> bounds,
                           std::string bytes) {
  int64_t n = CheckedElementCount(element_type, bounds);
  int size = BulkElementSize(element_type);
  if (size == 0) throw EVariantError("Element type " + VarTypeName(element_type) + " is not bulk");
  // The byte length must equal the element count times the element size; ten elements of a 4-byte
  // type need exactly 40 bytes.
  if (uint64_t(bytes.size()) != uint64_t(n) * uint64_t(size))
    throw EVariantError("Array data of " + std::to_string(bytes.size()) +
                        " bytes does not match its bounds");
  Variant v;
  std::memcpy(VariantAccess::NewBulk(v, nullptr, element_type, bounds, bytes.size()),
              bytes.data(), bytes.size());
  return v;
}

Variant Variant::ElementArray(uint16_t element_type, std::vector<ArrayBound> bounds,
                              std::vector<Variant> elements) {
  int64_t n = CheckedElementCount(element_type, bounds);
  if (BulkElementSize(element_type) != 0)
    throw EVariantError("Element type " + VarTypeName(element_type) + " is bulk");
  if (uint64_t(elements.size()) != uint64_t(n))
    throw EVariantError("Array element count does not match its bounds");
  Variant v;
  Variant* e = VariantAccess::NewElements(v, nullptr, element_type, bounds, elements.size());
  std::move(elements.begin(), elements.end(), e);
  return v;
}

Variant Variant::ByteArray(std::string_view bytes) {
  if (int64_t(bytes.size()) > kMaxArrayElements) throw EVariantError("Array has too many elements");
  Variant v;
  // The bound runs from 0 to the size minus one, so an empty text gives the bound 0..-1 and a
  // count of zero.
  const ArrayBound bound{0, int32_t(bytes.size()) - 1};
  char* p = VariantAccess::NewBulk(v, nullptr, kVarByte, {&bound, 1}, bytes.size());
  if (!bytes.empty()) std::memcpy(p, bytes.data(), bytes.size());
  return v;
}

Variant Variant::VariantArray(std::vector<Variant> elements) {
  // Bounds 0..n-1 as for ByteArray; an empty vector gives 0..-1.
  int32_t high = int32_t(elements.size()) - 1;
  return ElementArray(kVarVariant, {{0, high}}, std::move(elements));
}

// --- type helpers ---------------------------------------------------------

const Variant& Variant::Deref() const {
  // Follows chains of by-reference Variant nodes through their single element. A scalar reference
  // that keeps its own base type is not followed and is returned as it is.
  const Variant* v = this;
  while (v->type_ == (kVarByRef | kVarVariant) && v->node_) v = v->node_->elements();
  return *v;
}

std::span<const ArrayBound> Variant::Bounds() const {
  if (!IsArray() || !node_) return {};
  return {node_->bounds(), node_->dims};
}

std::span<const Variant> Variant::Elements() const {
  const Node* n = node();
  if (!n || n->kind != NodeKind::kElements) return {};
  return {n->elements(), n->size};
}

std::string_view Variant::TextUtf8() const {
  const Node* n = node();
  if (!n || n->kind != NodeKind::kText) return {};
  return {n->bytes(), n->size};
}

int64_t Variant::ElementCount() const {
  if (!IsArray()) return 0;
  int64_t n = 1;
  // The product of the dimension counts; an array with any empty dimension has zero elements.
  for (const ArrayBound& b : Bounds()) n *= b.Count();
  return n;
}

bool Variant::IsBulkArray() const { return IsArray() && BulkElementSize(ElementType()) != 0; }

std::string_view Variant::ArrayBytes() const {
  if (!IsBulkArray() || !node_) return {};
  return {node_->bytes(), node_->size};
}

Variant Variant::ElementAt(int64_t i) const {
  if (!IsArray() || i < 0 || i >= ElementCount()) throw EVariantError("Array index out of range");
  // A bulk element is rebuilt from its packed bytes at offset i times the element size; a Variant
  // element is copied and shares its node.
  if (int size = BulkElementSize(ElementType()))
    return FromPayload(ElementType(), ArrayBytes().substr(size_t(i) * size, size));
  return Elements()[size_t(i)];
}

void Variant::SetElement(int64_t i, const Variant& value) {
  if (!IsArray() || i < 0 || i >= ElementCount()) throw EVariantError("Array index out of range");
  // The value is converted to the element type first, so text "12" stored into an Int32 array
  // becomes 12. Unshare comes only after that, so a failed conversion leaves the array unchanged,
  // and copies made earlier keep their old contents.
  uint16_t et = ElementType();
  if (int size = BulkElementSize(et)) {
    Variant typed;
    typed.type_ = et;
    switch (et) {
      case kVarSingle: case kVarDouble: typed.SetReal(value.AsDouble()); break;
      case kVarDate: typed.SetReal(value.DateValue()); break;
      case kVarCurrency: typed.int_ = value.CurrencyScaled(); break;
      case kVarBool: typed.int_ = value.AsBool() ? 1 : 0; break;
      default: typed.int_ = value.AsInt64(); break;
    }
    std::string p = typed.PayloadBytes();
    Unshare();
    std::memcpy(node_->bytes() + size_t(i) * size, p.data(), size_t(size));
    return;
  }
  Variant stored;
  switch (et) {
    case kVarText: stored = Text(value.AsString()); break;
    case kVarError: stored = Error(value.AsInt()); break;
    default: stored = value; break;
  }
  Unshare();
  node_->elements()[size_t(i)] = std::move(stored);
}

std::string Variant::PayloadBytes() const {
  uint16_t base = BaseType();
  std::string out(size_t(PayloadSize(base)), '\0');
  char* p = out.data();
  switch (base) {
    case kVarInt16: StoreLe<int16_t>(p, int16_t(int_)); break;
    case kVarInt32: case kVarError: StoreLe<int32_t>(p, int32_t(int_)); break;
    case kVarSingle: StoreLe<uint32_t>(p, std::bit_cast<uint32_t>(float(Real()))); break;
    case kVarDouble: case kVarDate: StoreLe<uint64_t>(p, uint64_t(int_)); break;
    case kVarCurrency: StoreLe<int64_t>(p, int_); break;
    // True is written as all ones, 0xFFFF, matching AsInt64 and AsDouble, which both read true as
    // -1.
    case kVarBool: StoreLe<uint16_t>(p, int_ ? 0xFFFF : 0); break;
    case kVarInt8: StoreLe<int8_t>(p, int8_t(int_)); break;
    case kVarByte: StoreLe<uint8_t>(p, uint8_t(int_)); break;
    case kVarUInt16: StoreLe<uint16_t>(p, uint16_t(int_)); break;
    case kVarUInt32: StoreLe<uint32_t>(p, uint32_t(int_)); break;
    default: break;
  }
  return out;
}

Variant Variant::FromPayload(uint16_t code, std::string_view payload) {
  const int size = PayloadSize(code & kVarTypeMask);
  // Only the exact payload size of the base type is accepted. Codes whose base type has no fixed
  // size throw.
  if (size == 0 || payload.size() != size_t(size))
    throw EVariantError("Payload does not fit type " + VarTypeName(code));
  Variant v;
  VariantAccess::SetPayload(v, code & kVarTypeMask, payload.data());
  // The array bit is cleared while the other flag bits of the code are kept.
  v.type_ = code & ~kVarArray;
  return v;
}

// --- conversions ----------------------------------------------------------

namespace {

[[noreturn]] void CannotConvert(const Variant& v, const char* to) {
  throw EVariantError(std::string("Could not convert variant of type ") + VarTypeName(v.type()) +
                      " into type " + to);
}

}  // namespace

std::string Variant::AsString() const {
  const Variant& v = Deref();
  if (v.IsArray()) CannotConvert(v, "String");
  switch (v.BaseType()) {
    case kVarEmpty: case kVarNull: case kVarDecimal: return "";
    case kVarText: return std::string(v.TextUtf8());
    case kVarSingle: return FormatDouble(v.Real(), 7);
    case kVarDouble: return FormatDouble(v.Real(), 15);
    case kVarCurrency: {
      int64_t s = v.int_;
      bool neg = s < 0;
      // Negating in unsigned arithmetic keeps even the most negative scaled value representable.
      uint64_t a = neg ? uint64_t(0) - uint64_t(s) : uint64_t(s);
      char buf[32];
      int n = std::snprintf(buf, sizeof buf, "%s%llu.%04u", neg ? "-" : "",
                            static_cast<unsigned long long>(a / 10000), unsigned(a % 10000));
      // Four decimals are printed and then trailing zeros and a bare point are removed: 123450
      // gives "12.345", and 120000 gives "12." and then "12".
      std::string out(buf, size_t(n));
      while (out.back() == '0') out.pop_back();
      if (out.back() == '.') out.pop_back();
      return out;
    }
    case kVarDate: {
      DateParts p = v.AsDateParts();
      p.millisecond = 0;  // shown to the second
      return FormatDateTime(p);
    }
    // Bool prints True or False; the remaining integer types print int_ in decimal.
    case kVarBool: return v.int_ ? "True" : "False";
    default: return std::to_string(v.int_);
  }
}

std::u16string Variant::AsUtf16() const { return Utf8ToUtf16(AsString()); }

double Variant::AsDouble() const {
  const Variant& v = Deref();
  if (v.IsArray()) CannotConvert(v, "Double");
  switch (v.BaseType()) {
    case kVarEmpty: case kVarDecimal: return 0;
    case kVarSingle: case kVarDouble: case kVarDate: return v.Real();
    case kVarCurrency: return double(v.int_) / 10000.0;
    // True converts to -1. Empty gives 0, while Null throws, and text must parse completely as a
    // number.
    case kVarBool: return v.int_ ? -1 : 0;
    case kVarText: {
      double d; bool integral; int64_t i;
      if (ParseNumber(v.TextUtf8(), d, integral, i)) return d;
      throw EVariantError("Could not convert text \"" + std::string(v.TextUtf8()) + "\" into type Double");
    }
    case kVarNull: CannotConvert(v, "Double");
    default: return double(v.int_);
  }
}

int64_t Variant::AsInt64() const {
  const Variant& v = Deref();
  if (v.IsArray()) CannotConvert(v, "Int64");
  // Rounds with nearbyint and rejects anything outside the int64 range. NaN fails both
  // comparisons, so it throws as well.
  auto from_real = [&](double d) -> int64_t {
    double r = std::nearbyint(d);
    if (!(r >= -9.2233720368547758e18 && r < 9.2233720368547758e18))
      throw EVariantError("Value " + FormatDouble(d, 15) + " is out of integer range");
    return static_cast<int64_t>(r);
  };
  switch (v.BaseType()) {
    case kVarEmpty: case kVarDecimal: return 0;
    case kVarSingle: case kVarDouble: case kVarDate: return from_real(v.Real());
    case kVarCurrency: {
      // Round half to even on the scaled value.
      int64_t q = v.int_ / 10000, r = v.int_ % 10000;
      // 25000 (2.5) gives q 2 and r 5000, and q is even, so the result is 2. 35000 gives q 3,
      // which is odd, so the result is 4. -25000 gives q -2 and r -5000, so the result stays -2.
      if (r > 5000 || (r == 5000 && (q & 1))) ++q;
      if (r < -5000 || (r == -5000 && (q & 1))) --q;
      return q;
    }
    case kVarBool: return v.int_ ? -1 : 0;
    case kVarText: {
      double d; bool integral; int64_t i;
      if (ParseNumber(v.TextUtf8(), d, integral, i)) return integral ? i : from_real(d);
      throw EVariantError("Could not convert text \"" + std::string(v.TextUtf8()) + "\" into type Integer");
    }
    case kVarNull: CannotConvert(v, "Integer");
    default: return v.int_;
  }
}

int32_t Variant::AsInt() const {
  // Any value whose 64-bit result falls outside int32 throws instead of being truncated.
  int64_t x = AsInt64();
  if (x < std::numeric_limits<int32_t>::min() || x > std::numeric_limits<int32_t>::max())
    throw EVariantError("Value " + std::to_string(x) + " is out of 32-bit integer range");
  return int32_t(x);
}

bool Variant::AsBool() const {
  const Variant& v = Deref();
  if (v.IsArray()) CannotConvert(v, "Boolean");
  switch (v.BaseType()) {
    case kVarEmpty: case kVarDecimal: return false;
    case kVarSingle: case kVarDouble: case kVarDate: return v.Real() != 0;
    case kVarText: {
      // Text accepts "true" or "false" in any case and with blanks around it, or any number, where
      // nonzero is true; "0.0" is false.
      std::string t = AsciiLower(TrimView(v.TextUtf8()));
      if (t == "true") return true;
      if (t == "false") return false;
      double d; bool integral; int64_t i;
      if (ParseNumber(t, d, integral, i)) return d != 0;
      throw EVariantError("Could not convert text \"" + std::string(v.TextUtf8()) + "\" into type Boolean");
    }
    case kVarNull: CannotConvert(v, "Boolean");
    default: return v.int_ != 0;
  }
}

int64_t Variant::CurrencyScaled() const {
  const Variant& v = Deref();
  if (!v.IsArray() && v.BaseType() == kVarCurrency) return v.int_;
  // Non-Currency values go through AsDouble, so text and Bool are accepted and scaled: true gives
  // -10000.
  double s = std::nearbyint(v.AsDouble() * 10000.0);
  if (!(s >= -9.2e18 && s <= 9.2e18)) throw EVariantError("Currency value out of range");
  return int64_t(s);
}

double Variant::DateValue() const {
  const Variant& v = Deref();
  if (!v.IsArray() && v.BaseType() == kVarDate) return v.Real();
  return v.AsDouble();
}

Variant::DateParts Variant::AsDateParts() const {
  double value = DateValue();
  // NaN, infinities and magnitudes above 1e8 throw before SplitDateTime sees them.
  if (!std::isfinite(value) || std::fabs(value) > 1e8) throw EVariantError("Invalid date value");
  return SplitDateTime(value);
}

bool Variant::operator==(const Variant& o) const {
  // The type codes must match exactly, so Int16 5 differs from Int32 5, and a reference differs
  // from its target.
  if (type_ != o.type_) return false;
  // Inline values compare payload bits, so Double 0.0 and -0.0 differ and a NaN equals a copy with
  // the same bits.
  if (!HoldsNode(type_)) return int_ == o.int_;
  if (node_ == o.node_) return true;
  const auto bounds = Bounds(), other_bounds = o.Bounds();
  if (!std::equal(bounds.begin(), bounds.end(), other_bounds.begin(), other_bounds.end()))
    return false;
  const auto elements = Elements(), other_elements = o.Elements();
  return TextUtf8() == o.TextUtf8() && ArrayBytes() == o.ArrayBytes() &&
         std::equal(elements.begin(), elements.end(), other_elements.begin(),
                    other_elements.end());
}

// --- data packets ---------------------------------------------------------

Variant PacketText(std::string_view bytes) {
  // Each packet byte becomes the character with the same value. Bytes below 0x80 stay single, and
  // the others take two UTF-8 bytes: 0xE9 becomes C3 A9.
  std::string utf8;
  utf8.reserve(bytes.size() + bytes.size() / 4);
  for (char c : bytes) {
    auto b = static_cast<unsigned char>(c);
    if (b < 0x80) {
      utf8 += c;
    } else {
      // For these bytes b>>6 is 2 or 3, so every lead byte here is C2 or C3, which is what
      // PacketBytes expects.
      utf8 += static_cast<char>(0xC0 | (b >> 6));
      utf8 += static_cast<char>(0x80 | (b & 0x3F));
    }
  }
  return Variant::Text(utf8);
}

std::string PacketBytes(const Variant& value) {
  const Variant& v = value.Deref();
  if (v.IsEmpty() || v.IsNull()) return "";
  if (v.IsArray() && (v.ElementType() == kVarByte || v.ElementType() == kVarInt8))
    return std::string(v.ArrayBytes());
  if (!v.IsText()) throw EVariantError("Variant of type " + VarTypeName(v.type()) +
                                       " holds no data packet");
  const std::string_view s = v.TextUtf8();
  std::string out;
  out.reserve(s.size());
  // Reverses PacketText. Empty and Null give no bytes, and Byte and Int8 arrays give their raw
  // bytes. Text may hold only characters up to U+00FF.
  for (size_t i = 0; i < s.size(); ++i) {
    auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      out += char(b);
    } else if ((b == 0xC2 || b == 0xC3) && i + 1 < s.size() &&
               (static_cast<unsigned char>(s[i + 1]) & 0xC0) == 0x80) {
      // C3 A9 gives ((0xC3 & 0x03) << 6) | (0xA9 & 0x3F) = 0xC0 | 0x29 = 0xE9.
      out += static_cast<char>(((b & 0x03) << 6) | (static_cast<unsigned char>(s[i + 1]) & 0x3F));
      ++i;
    } else {
      throw EVariantError("Data packet text holds a character above U+00FF");
    }
  }
  return out;
}

std::ostream& operator<<(std::ostream& out, const Variant& v) {
  // The type code always comes first. Arrays add their bounds and at most 16 elements followed by
  // "...". A variant reference prints "->" and its target, and text is quoted.
  out << VarTypeName(v.type());
  if (v.IsArray()) {
    for (const ArrayBound& b : v.Bounds()) out << '[' << b.low << ".." << b.high << ']';
    out << '{';
    // Elements print recursively, so nested Variant arrays show their own bounds and elements.
    for (int64_t i = 0; i < v.ElementCount() && i < 16; ++i) out << (i ? ", " : "") << v.ElementAt(i);
    if (v.ElementCount() > 16) out << ", ...";
    return out << '}';
  }
  if (v.type() == (kVarByRef | kVarVariant)) return out << "->" << v.Deref();
  if (v.IsText()) return out << ":\"" << v.TextUtf8() << '"';
  if (!v.IsEmpty() && !v.IsNull() && v.BaseType() != kVarDecimal) out << ':' << v.AsString();
  return out;
}

}  // namespace kx
