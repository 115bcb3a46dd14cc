// Variant values: what travels in request and reply bodies.
//
// A Variant has value semantics and carries its 16-bit type code exactly as
// it is written on the wire: the low 12 bits are the base type (VarType),
// 0x2000 marks an array, 0x4000 a reference.
//
// Text is kept as UTF-8 inside and travels as UTF-16LE. A data packet travels
// as a text whose UTF-16 code units are the packet's bytes (0-255). Such a
// text is stored as the UTF-8 form of those code units (0x80-0xFF become
// U+0080-U+00FF), so it survives intact; PacketText() builds it from bytes and
// PacketBytes() turns it back into bytes. The only loss in the UTF-8 form is an
// unpaired UTF-16 surrogate received from a peer: it becomes U+FFFD.
//
// References: a reference to a plain type keeps the plain payload with bit
// 0x4000 in its code; a reference to a variant (code 0x400C) holds the
// referenced value (Deref()). Reading a body never yields references.
//
// Arrays have 1..64 dimensions with a lower and upper bound each. Element
// types 2-7, 11 and 16-19 are kept in bulk form: the raw little-endian element
// bytes (ArrayBytes()). All other element types, variants (12) included, keep
// one Variant per element (Elements()). Elements are in index order with the
// last dimension varying fastest.
//
// Storage: numbers live in the Variant itself (16 bytes). Texts, arrays and
// variant references keep their contents in one immutable, reference-counted
// block that copies share; SetElement copies the block first when it is
// shared. Values decoded from a body keep a nested array's whole tree in one
// arena (clientlib/variant_storage.h), released with the last Variant that
// refers into it. Copies are cheap and safe across threads; a single Variant
// object is not (as for any standard container).
#pragma once

#include <cstdint>
#include <cstring>
#include <iosfwd>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "clientlib/date_time.h"

namespace kx {

namespace detail {
struct Node;
struct VariantAccess;
}  // namespace detail

// Base types of the wire.
enum VarType : uint16_t {
  kVarEmpty = 0,
  kVarNull = 1,
  kVarInt16 = 2,
  kVarInt32 = 3,
  kVarSingle = 4,
  kVarDouble = 5,
  kVarCurrency = 6,  // int64 scaled by 10000
  kVarDate = 7,      // double: days since 1899-12-30, fraction = time of day
  kVarText = 8,
  kVarDispatch = 9,  // object reference: never travels
  kVarError = 10,
  kVarBool = 11,     // 0 = false, 0xFFFF = true on the wire
  kVarVariant = 12,  // element type of variant arrays; by-reference variants
  kVarUnknown = 13,  // interface reference: never travels
  kVarDecimal = 14,  // travels as its type code alone
  kVarInt8 = 16,
  kVarByte = 17,
  kVarUInt16 = 18,
  kVarUInt32 = 19,
};

constexpr uint16_t kVarTypeMask = 0x0FFF;
constexpr uint16_t kVarArray = 0x2000;
constexpr uint16_t kVarByRef = 0x4000;

// Conversion failures (AsInt on a text that is no number, AsString on an
// array, ...).
class EVariantError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct ArrayBound {
  int32_t low = 0;
  int32_t high = -1;  // high = low - 1: no elements in this dimension
  int64_t Count() const { return int64_t(high) - int64_t(low) + 1; }
  bool operator==(const ArrayBound&) const = default;
};

class Variant {
 public:
  Variant() noexcept {}  // empty
  Variant(const Variant& other) noexcept;
  Variant(Variant&& other) noexcept : type_(other.type_) {
    std::memcpy(&int_, &other.int_, sizeof int_);
    other.type_ = kVarEmpty;
    other.int_ = 0;
  }
  Variant& operator=(const Variant& other) noexcept;
  Variant& operator=(Variant&& other) noexcept;
  ~Variant();

  // --- construction -------------------------------------------------------
  static Variant Empty() { return Variant(); }
  static Variant Null();
  static Variant Int16(int16_t v);
  static Variant Int32(int32_t v);
  static Variant Single(float v);
  static Variant Double(double v);
  // From a value in currency units (rounded to 4 decimals).
  static Variant Currency(double v);
  // From the raw 64-bit count of 1/10000 units.
  static Variant CurrencyRaw(int64_t scaled);
  static Variant DateTime(double days_since_1899_12_30);
  // Calendar date and time of day (local, no time zone). Throws EVariantError
  // for an invalid date.
  static Variant FromDateTime(int year, int month, int day, int hour = 0, int minute = 0,
                              int second = 0, int millisecond = 0);
  static Variant Text(std::string_view utf8);
  static Variant TextUtf16(std::u16string_view utf16);
  static Variant Error(int32_t code);
  static Variant Bool(bool v);
  static Variant Decimal();
  static Variant Int8(int8_t v);
  static Variant Byte(uint8_t v);
  static Variant UInt16(uint16_t v);
  static Variant UInt32(uint32_t v);

  // A reference to `target`. A plain scalar gives its own code with bit 0x4000
  // and the same payload; anything else (arrays, texts, ...) gives a reference
  // to a variant (0x400C) holding `target`.
  static Variant Ref(const Variant& target);
  static Variant VariantRef(const Variant& target);

  // An array of `element_type` (a base type) with the given bounds, every
  // element zero (bulk form) or, element by element, a default value of the
  // element type (empty for variant arrays, "" for texts). Throws
  // EVariantError for a dimension count outside 1..64, a bound pair with
  // high < low - 1, an element type that cannot be an array element, or more
  // than kMaxArrayElements elements.
  static Variant Array(uint16_t element_type, std::vector<ArrayBound> bounds);
  // A bulk array with its raw element bytes; `bytes` must be exactly the
  // element count times the element size.
  static Variant BulkArray(uint16_t element_type, std::vector<ArrayBound> bounds,
                           std::string bytes);
  // An element-by-element array; `elements` must match the element count.
  static Variant ElementArray(uint16_t element_type, std::vector<ArrayBound> bounds,
                              std::vector<Variant> elements);
  // One-dimensional 0..n-1 byte array (type 0x2011).
  static Variant ByteArray(std::string_view bytes);
  // One-dimensional 0..n-1 array of variants (type 0x200C).
  static Variant VariantArray(std::vector<Variant> elements);

  static constexpr int kMaxDimensions = 64;
  static constexpr int64_t kMaxArrayElements = int64_t(1) << 28;

  // --- type ---------------------------------------------------------------
  uint16_t type() const { return type_; }
  uint16_t BaseType() const { return type_ & kVarTypeMask; }
  bool IsEmpty() const { return type_ == kVarEmpty; }
  bool IsNull() const { return type_ == kVarNull; }
  bool IsArray() const { return (type_ & kVarArray) != 0; }
  bool IsByRef() const { return (type_ & kVarByRef) != 0; }
  bool IsText() const { return BaseType() == kVarText && !IsArray(); }
  // The referenced value of a variant reference (0x400C); the value itself
  // otherwise.
  const Variant& Deref() const;

  // --- conversions --------------------------------------------------------
  // Texts as they are; numbers formatted ("%.15g" for floats, up to four
  // decimals for currency, "YYYY-MM-DD" or "YYYY-MM-DD HH:MM:SS" for dates);
  // booleans "True"/"False"; empty, null and decimal give "". Arrays throw.
  std::string AsString() const;
  std::u16string AsUtf16() const;
  // Integers as they are, floats rounded to nearest (ties to even), booleans
  // -1/0, empty 0, a text holding a number (blanks around allowed) parsed.
  // Null, other texts, arrays and out-of-range values throw EVariantError.
  int32_t AsInt() const;
  int64_t AsInt64() const;
  // As AsInt, without rounding; texts parsed with '.' as decimal point.
  double AsDouble() const;
  // Booleans; numbers: non-zero is true; texts "true"/"false" (any case) or a
  // number; empty false. Null and arrays throw.
  bool AsBool() const;
  // Raw payload access for the wire writer and for tests.
  int64_t CurrencyScaled() const;  // currency: the scaled count; others AsDouble()*10000
  double DateValue() const;        // date-time: the day count; others AsDouble()

  // Broken-down date-time of a date value (or any number taken as days).
  using DateParts = DateTimeParts;
  DateParts AsDateParts() const;

  // --- arrays -------------------------------------------------------------
  uint16_t ElementType() const { return type_ & kVarTypeMask; }  // arrays only
  int DimCount() const { return int(Bounds().size()); }
  // Views into the value's storage: valid while this Variant is neither
  // changed nor destroyed.
  std::span<const ArrayBound> Bounds() const;
  int64_t ElementCount() const;
  bool IsBulkArray() const;
  // Bulk form: the raw little-endian element bytes.
  std::string_view ArrayBytes() const;
  // Element-by-element form (and the referenced value of a variant
  // reference).
  std::span<const Variant> Elements() const;
  // Element `flat_index` (0-based, index order) as a Variant in either form.
  Variant ElementAt(int64_t flat_index) const;
  // Stores `value` at `flat_index`; in bulk form it is converted to the
  // element type.
  void SetElement(int64_t flat_index, const Variant& value);

  // Size in bytes of one element of a bulk element type, else 0.
  static int BulkElementSize(uint16_t base_type) {
    return base_type < 20 && base_type != kVarError ? kPayloadSizes[base_type] : 0;
  }
  // Size of the fixed payload of a plain base type (2,3,4,5,6,7,10,11,16-19),
  // else 0.
  static int PayloadSize(uint16_t base_type) {
    return base_type < 20 ? kPayloadSizes[base_type] : 0;
  }

  // Raw accessors used by the wire writer: the fixed payload of a plain value
  // (PayloadSize bytes, little-endian); the text's UTF-8 bytes.
  std::string PayloadBytes() const;
  std::string_view TextUtf8() const;
  // Builds a plain value (reference bit allowed) from its little-endian
  // payload (PayloadSize bytes). Used by the wire reader.
  static Variant FromPayload(uint16_t code, std::string_view payload);

  bool operator==(const Variant& other) const;

 private:
  friend struct detail::VariantAccess;
  static constexpr uint8_t kPayloadSizes[20] = {0, 0, 2, 4, 4, 8, 8, 8, 0, 0,
                                                4, 2, 0, 0, 0, 0, 1, 1, 2, 4};
  // Makes the storage block this Variant's own before a change.
  void Unshare();
  double Real() const;
  void SetReal(double d);

  uint16_t type_ = kVarEmpty;
  // Texts, arrays and variant references keep their contents in a storage
  // block (node_; null for "").
  static constexpr bool HoldsNode(uint16_t type) {
    return (type & kVarArray) != 0 || (type & kVarTypeMask) == kVarText ||
           type == (kVarByRef | kVarVariant);
  }
  detail::Node* node() const { return HoldsNode(type_) ? node_ : nullptr; }

  union {
    // Integer types, currency (scaled), error, boolean (0/1); for single,
    // double and date-time the bits of the double (Real()).
    int64_t int_ = 0;
    detail::Node* node_;
  };
};

// A data packet as a text value: each byte one UTF-16 code unit 0-255.
Variant PacketText(std::string_view bytes);
// The packet bytes of a text value (each code unit one byte) or of a byte
// array; empty and null give "". Throws EVariantError for a code unit above
// 255 or any other type.
std::string PacketBytes(const Variant& v);

// A type code as four hexadecimal digits ("000D", "2011") for messages.
std::string VarTypeName(uint16_t code);

// Debug form for test output and logs: type code and value, e.g. "0003:42",
// "2011[0..2]".
std::ostream& operator<<(std::ostream& out, const Variant& v);

}  // namespace kx
