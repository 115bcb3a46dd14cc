// Storage blocks behind Variant: for the Variant code and the wire reader
// only, not for callers.
//
// A block is a Node header followed by the array bounds (ArrayBound[dims])
// and then the payload: text bytes (UTF-8, NUL-terminated), bulk element
// bytes, or Variant elements. A variant reference is an element block with no
// bounds and one element.
//
// Heap blocks are counted one by one and freed with their last Variant.
// Arena blocks belong to an Arena, which counts references for all its blocks
// together and frees them at once; the wire reader builds a decoded array's
// whole tree in one arena, so decoding costs no allocation per element. A
// Variant stored inside an arena block refers only to blocks of the same
// arena and holds no count of its own: arena blocks are never destroyed one
// by one, and they never change after decoding (SetElement copies first).
#pragma once

#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <span>

#include "clientlib/variant.h"

namespace kx::detail {

class Arena;
struct ChunkCache;

enum class NodeKind : uint8_t { kText, kBytes, kElements };

struct Node {
  int32_t refs = 1;  // heap blocks only; changed through std::atomic_ref
  NodeKind kind = NodeKind::kText;
  uint8_t dims = 0;
  uint32_t size = 0;       // text and bulk: bytes; elements: element count
  Arena* arena = nullptr;  // null: a heap block

  ArrayBound* bounds() { return reinterpret_cast<ArrayBound*>(this + 1); }
  const ArrayBound* bounds() const { return reinterpret_cast<const ArrayBound*>(this + 1); }
  char* bytes() { return reinterpret_cast<char*>(bounds() + dims); }
  const char* bytes() const { return reinterpret_cast<const char*>(bounds() + dims); }
  Variant* elements() { return reinterpret_cast<Variant*>(bounds() + dims); }
  const Variant* elements() const { return reinterpret_cast<const Variant*>(bounds() + dims); }
};
static_assert(sizeof(Node) % alignof(Variant) == 0 && sizeof(ArrayBound) == 8);
// Sizes fit in 32 bits: bodies are at most kMaxBodyLength (256 MiB), a text
// at most 3/2 of that, an array at most Variant::kMaxArrayElements elements.

// A bump allocator whose blocks all go at once, when the last reference goes.
class Arena {
 public:
  // A new arena with one reference, owned by the caller.
  static Arena* Create();
  void AddRef() { refs_.fetch_add(1, std::memory_order_relaxed); }
  void Release();
  // `n` bytes aligned to 8. Throws std::bad_alloc.
  void* Allocate(size_t n) {
    n = (n + 7) & ~size_t(7);
    if (size_t(end_ - next_) < n) [[unlikely]]
      return AllocateChunk(n);
    void* p = next_;
    next_ += n;
    return p;
  }
  // Gives back the end of the most recent allocation at `p`, now `n` bytes.
  void Shrink(void* p, size_t n) {
    char* end = static_cast<char*>(p) + ((n + 7) & ~size_t(7));
    if (end <= next_ && static_cast<char*>(p) >= last_) next_ = end;
  }

 private:
  struct Chunk;
  Arena() = default;
  ~Arena() = default;
  friend struct ChunkCache;  // keeps released chunks for the thread's next arenas
  void* AllocateChunk(size_t n);
  static Chunk* TakeChunk(size_t size);
  static void GiveChunk(Chunk* chunk);

  std::atomic<int64_t> refs_{1};
  Chunk* chunks_ = nullptr;
  char* last_ = nullptr;  // start of the current chunk's free space when it was made
  char* next_ = nullptr;
  char* end_ = nullptr;
  size_t grow_ = 0;
};

inline Node* NewNode(Arena* arena, NodeKind kind, std::span<const ArrayBound> bounds,
                     size_t payload) {
  const size_t bytes = sizeof(Node) + sizeof(ArrayBound) * bounds.size() + payload;
  void* mem = arena ? arena->Allocate(bytes) : std::malloc(bytes);
  if (!mem) throw std::bad_alloc();
  Node* n = new (mem) Node();
  n->kind = kind;
  n->dims = uint8_t(bounds.size());
  n->arena = arena;
  // Mostly one dimension: one plain store beats a block copy.
  if (bounds.size() == 1)
    n->bounds()[0] = bounds[0];
  else if (!bounds.empty())
    std::memcpy(n->bounds(), bounds.data(), sizeof(ArrayBound) * bounds.size());
  return n;
}

// What the Variant code and the wire reader use to build values in place. `v`
// must be empty (a fresh Variant or an element of a fresh block).
struct VariantAccess {
  // A text block for up to `capacity` bytes (plus the NUL) in `arena` (null:
  // on the heap); `v` becomes a text that owns it. Finish with SetTextSize.
  static char* NewText(Variant& v, Arena* arena, size_t capacity) {
    Node* n = NewNode(arena, NodeKind::kText, {}, capacity + 1);
    n->size = uint32_t(capacity);
    n->bytes()[capacity] = '\0';
    v.type_ = kVarText;
    v.node_ = n;
    return n->bytes();
  }
  // Sets the text's length to `size` <= capacity; an arena gives back the rest.
  static void SetTextSize(Variant& v, size_t size) {
    Node* n = v.node_;
    n->size = uint32_t(size);
    n->bytes()[size] = '\0';
    if (n->arena) n->arena->Shrink(n, sizeof(Node) + size + 1);
  }
  // A bulk array of `element_type` with `bounds` and room for `byte_count`
  // bytes, returned for filling.
  static char* NewBulk(Variant& v, Arena* arena, uint16_t element_type,
                       std::span<const ArrayBound> bounds, size_t byte_count) {
    Node* n = NewNode(arena, NodeKind::kBytes, bounds, byte_count);
    n->size = uint32_t(byte_count);
    v.type_ = kVarArray | element_type;
    v.node_ = n;
    return n->bytes();
  }
  // An element array with `count` empty elements, returned for filling (with
  // no bounds: a variant reference, `count` 1). The elements of an arena block
  // may only be given values built in the same arena, or numbers.
  static Variant* NewElements(Variant& v, Arena* arena, uint16_t element_type,
                              std::span<const ArrayBound> bounds, size_t count) {
    Node* n = NewNode(arena, NodeKind::kElements, bounds, sizeof(Variant) * count);
    Variant* e = n->elements();
    for (size_t i = 0; i < count; ++i) new (e + i) Variant();
    n->size = uint32_t(count);
    v.type_ = bounds.empty() ? uint16_t(kVarByRef | kVarVariant)
                             : uint16_t(kVarArray | element_type);
    v.node_ = n;
    return e;
  }
  // A plain value of base type `base` from its little-endian payload of
  // Variant::PayloadSize(base) bytes.
  static void SetPayload(Variant& v, uint16_t base, const char* p) {
    v.type_ = base;
    switch (base) {
      case kVarInt16: v.int_ = Load<int16_t>(p); break;
      case kVarInt32: case kVarError: v.int_ = Load<int32_t>(p); break;
      case kVarSingle: v.SetReal(std::bit_cast<float>(Load<uint32_t>(p))); break;
      case kVarDouble: case kVarDate: case kVarCurrency: v.int_ = Load<int64_t>(p); break;
      case kVarBool: v.int_ = Load<uint16_t>(p) != 0 ? 1 : 0; break;
      case kVarInt8: v.int_ = Load<int8_t>(p); break;
      case kVarByte: v.int_ = Load<uint8_t>(p); break;
      case kVarUInt16: v.int_ = Load<uint16_t>(p); break;
      case kVarUInt32: v.int_ = Load<uint32_t>(p); break;
      default: v.int_ = 0; break;
    }
  }

  // A plain value from its type and the 64 bits it keeps (a double's bits
  // for single, double and date-time; booleans 0 or 1).
  static void SetRaw(Variant& v, uint16_t type, int64_t bits) {
    v.type_ = type;
    v.int_ = bits;
  }

  template <typename T>
  static T Load(const char* p) {
    static_assert(std::endian::native == std::endian::little, "little-endian hosts only");
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
  }
};

}  // namespace kx::detail
