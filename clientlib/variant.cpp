#include "clientlib/variant.h"

#include "clientlib/date_time.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <ostream>

#include "clientlib/text_codec.h"

namespace kx {
namespace {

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

template <typename T>
void StoreLe(char* p, T v) {
  using U = std::make_unsigned_t<T>;
  U u = static_cast<U>(v);
  for (size_t i = 0; i < sizeof(T); ++i) p[i] = static_cast<char>((u >> (8 * i)) & 0xFF);
}


bool ParseNumber(std::string_view text, double& out, bool& integral, int64_t& int_out) {
  text = TrimView(text);
  if (text.empty()) return false;
  std::string_view t = text;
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

std::string FormatDouble(double v, int digits) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*g", digits, v);
  return buf;
}

}  // namespace

std::string VarTypeName(uint16_t code) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%04X", unsigned(code));
  return buf;
}

// --- construction ---------------------------------------------------------

Variant Variant::Null() { Variant v; v.type_ = kVarNull; return v; }
Variant Variant::Int16(int16_t x) { Variant v; v.type_ = kVarInt16; v.int_ = x; return v; }
Variant Variant::Int32(int32_t x) { Variant v; v.type_ = kVarInt32; v.int_ = x; return v; }
Variant Variant::Single(float x) { Variant v; v.type_ = kVarSingle; v.real_ = x; return v; }
Variant Variant::Double(double x) { Variant v; v.type_ = kVarDouble; v.real_ = x; return v; }
Variant Variant::Currency(double x) {
  double scaled = std::nearbyint(x * 10000.0);
  if (!(scaled >= -9.2e18 && scaled <= 9.2e18)) throw EVariantError("Currency value out of range");
  return CurrencyRaw(static_cast<int64_t>(scaled));
}
Variant Variant::CurrencyRaw(int64_t s) { Variant v; v.type_ = kVarCurrency; v.int_ = s; return v; }
Variant Variant::DateTime(double d) { Variant v; v.type_ = kVarDate; v.real_ = d; return v; }
Variant Variant::Text(std::string_view s) { Variant v; v.type_ = kVarText; v.text_ = s; return v; }
Variant Variant::TextOwned(std::string s) {
  Variant v;
  v.type_ = kVarText;
  v.text_ = std::move(s);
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
  if (month < 1 || month > 12 || day < 1 || day > 31 || hour < 0 || hour > 23 || minute < 0 ||
      minute > 59 || second < 0 || second > 59 || millisecond < 0 || millisecond > 999)
    throw EVariantError("Invalid date or time");
  int64_t days = DaysFromCivil(year, month, day);
  int cy, cm, cd;
  CivilFromDays(days, cy, cm, cd);
  if (cy != year || cm != month || cd != day) throw EVariantError("Invalid date or time");
  double frac = (((hour * 60.0 + minute) * 60.0 + second) * 1000.0 + millisecond) / 86400000.0;
  // Before the epoch the fraction still counts forward from midnight, so it is
  // subtracted from the (negative) day number.
  return DateTime(days >= 0 ? double(days) + frac : double(days) - frac);
}

Variant Variant::Ref(const Variant& target) {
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
  Variant v;
  v.type_ = kVarByRef | kVarVariant;
  v.elements_.push_back(target);
  return v;
}

Variant Variant::Array(uint16_t element_type, std::vector<ArrayBound> bounds) {
  int64_t n = CheckedElementCount(element_type, bounds);
  Variant v;
  v.type_ = kVarArray | element_type;
  if (int size = BulkElementSize(element_type)) {
    v.text_.assign(size_t(n) * size_t(size), '\0');
  } else {
    v.elements_.assign(size_t(n), DefaultElement(element_type));
  }
  v.bounds_ = std::move(bounds);
  return v;
}

Variant Variant::BulkArray(uint16_t element_type, std::vector<ArrayBound> bounds,
                           std::string bytes) {
  int64_t n = CheckedElementCount(element_type, bounds);
  int size = BulkElementSize(element_type);
  if (size == 0) throw EVariantError("Element type " + VarTypeName(element_type) + " is not bulk");
  if (uint64_t(bytes.size()) != uint64_t(n) * uint64_t(size))
    throw EVariantError("Array data of " + std::to_string(bytes.size()) +
                        " bytes does not match its bounds");
  Variant v;
  v.type_ = kVarArray | element_type;
  v.text_ = std::move(bytes);
  v.bounds_ = std::move(bounds);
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
  v.type_ = kVarArray | element_type;
  v.elements_ = std::move(elements);
  v.bounds_ = std::move(bounds);
  return v;
}

Variant Variant::ByteArray(std::string_view bytes) {
  return BulkArray(kVarByte, {{0, int32_t(bytes.size()) - 1}}, std::string(bytes));
}

Variant Variant::VariantArray(std::vector<Variant> elements) {
  int32_t high = int32_t(elements.size()) - 1;
  return ElementArray(kVarVariant, {{0, high}}, std::move(elements));
}

// --- type helpers ---------------------------------------------------------

int Variant::BulkElementSize(uint16_t base) {
  switch (base) {
    case kVarInt16: case kVarBool: case kVarUInt16: return 2;
    case kVarInt32: case kVarSingle: case kVarUInt32: return 4;
    case kVarDouble: case kVarCurrency: case kVarDate: return 8;
    case kVarInt8: case kVarByte: return 1;
    default: return 0;
  }
}

int Variant::PayloadSize(uint16_t base) {
  if (base == kVarError) return 4;
  return BulkElementSize(base);
}

const Variant& Variant::Deref() const {
  const Variant* v = this;
  while (v->type_ == (kVarByRef | kVarVariant) && !v->elements_.empty()) v = &v->elements_[0];
  return *v;
}

int64_t Variant::ElementCount() const {
  if (!IsArray()) return 0;
  int64_t n = 1;
  for (const ArrayBound& b : bounds_) n *= b.Count();
  return n;
}

bool Variant::IsBulkArray() const { return IsArray() && BulkElementSize(ElementType()) != 0; }

const std::string& Variant::ArrayBytes() const {
  static const std::string kNone;
  return IsBulkArray() ? text_ : kNone;
}

Variant Variant::ElementAt(int64_t i) const {
  if (!IsArray() || i < 0 || i >= ElementCount()) throw EVariantError("Array index out of range");
  if (int size = BulkElementSize(ElementType()))
    return FromPayload(ElementType(), std::string_view(text_).substr(size_t(i) * size, size));
  return elements_[size_t(i)];
}

void Variant::SetElement(int64_t i, const Variant& value) {
  if (!IsArray() || i < 0 || i >= ElementCount()) throw EVariantError("Array index out of range");
  uint16_t et = ElementType();
  if (int size = BulkElementSize(et)) {
    Variant typed;
    typed.type_ = et;
    switch (et) {
      case kVarSingle: case kVarDouble: typed.real_ = value.AsDouble(); break;
      case kVarDate: typed.real_ = value.DateValue(); break;
      case kVarCurrency: typed.int_ = value.CurrencyScaled(); break;
      case kVarBool: typed.int_ = value.AsBool() ? 1 : 0; break;
      default: typed.int_ = value.AsInt64(); break;
    }
    std::string p = typed.PayloadBytes();
    std::memcpy(text_.data() + size_t(i) * size, p.data(), size_t(size));
    return;
  }
  switch (et) {
    case kVarText: elements_[size_t(i)] = Text(value.AsString()); break;
    case kVarError: elements_[size_t(i)] = Error(value.AsInt()); break;
    default: elements_[size_t(i)] = value; break;
  }
}

std::string Variant::PayloadBytes() const {
  uint16_t base = BaseType();
  std::string out(size_t(PayloadSize(base)), '\0');
  char* p = out.data();
  switch (base) {
    case kVarInt16: StoreLe<int16_t>(p, int16_t(int_)); break;
    case kVarInt32: case kVarError: StoreLe<int32_t>(p, int32_t(int_)); break;
    case kVarSingle: StoreLe<uint32_t>(p, std::bit_cast<uint32_t>(float(real_))); break;
    case kVarDouble: case kVarDate: StoreLe<uint64_t>(p, std::bit_cast<uint64_t>(real_)); break;
    case kVarCurrency: StoreLe<int64_t>(p, int_); break;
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
  uint16_t base = code & kVarTypeMask;
  const int size = PayloadSize(base);
  if (size == 0 || payload.size() != size_t(size))
    throw EVariantError("Payload does not fit type " + VarTypeName(code));
  Variant v;
  v.type_ = code & ~kVarArray;
  const char* p = payload.data();
  switch (base) {
    case kVarInt16: v.int_ = LoadLe<int16_t>(p); break;
    case kVarInt32: case kVarError: v.int_ = LoadLe<int32_t>(p); break;
    case kVarSingle: v.real_ = std::bit_cast<float>(LoadLe<uint32_t>(p)); break;
    case kVarDouble: case kVarDate: v.real_ = std::bit_cast<double>(LoadLe<uint64_t>(p)); break;
    case kVarCurrency: v.int_ = LoadLe<int64_t>(p); break;
    case kVarBool: v.int_ = LoadLe<uint16_t>(p) != 0 ? 1 : 0; break;
    case kVarInt8: v.int_ = LoadLe<int8_t>(p); break;
    case kVarByte: v.int_ = LoadLe<uint8_t>(p); break;
    case kVarUInt16: v.int_ = LoadLe<uint16_t>(p); break;
    case kVarUInt32: v.int_ = LoadLe<uint32_t>(p); break;
    default: break;
  }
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
    case kVarText: return v.text_;
    case kVarSingle: return FormatDouble(v.real_, 7);
    case kVarDouble: return FormatDouble(v.real_, 15);
    case kVarCurrency: {
      int64_t s = v.int_;
      bool neg = s < 0;
      uint64_t a = neg ? uint64_t(0) - uint64_t(s) : uint64_t(s);
      char buf[32];
      int n = std::snprintf(buf, sizeof buf, "%s%llu.%04u", neg ? "-" : "",
                            static_cast<unsigned long long>(a / 10000), unsigned(a % 10000));
      std::string out(buf, size_t(n));
      while (out.back() == '0') out.pop_back();
      if (out.back() == '.') out.pop_back();
      return out;
    }
    case kVarDate: {
      DateParts p = v.AsDateParts();
      char buf[64];
      if (p.hour == 0 && p.minute == 0 && p.second == 0)
        std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", p.year, p.month, p.day);
      else
        std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", p.year, p.month, p.day,
                      p.hour, p.minute, p.second);
      return buf;
    }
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
    case kVarSingle: case kVarDouble: case kVarDate: return v.real_;
    case kVarCurrency: return double(v.int_) / 10000.0;
    case kVarBool: return v.int_ ? -1 : 0;
    case kVarText: {
      double d; bool integral; int64_t i;
      if (ParseNumber(v.text_, d, integral, i)) return d;
      throw EVariantError("Could not convert text \"" + v.text_ + "\" into type Double");
    }
    case kVarNull: CannotConvert(v, "Double");
    default: return double(v.int_);
  }
}

int64_t Variant::AsInt64() const {
  const Variant& v = Deref();
  if (v.IsArray()) CannotConvert(v, "Int64");
  auto from_real = [&](double d) -> int64_t {
    double r = std::nearbyint(d);
    if (!(r >= -9.2233720368547758e18 && r < 9.2233720368547758e18))
      throw EVariantError("Value " + FormatDouble(d, 15) + " is out of integer range");
    return static_cast<int64_t>(r);
  };
  switch (v.BaseType()) {
    case kVarEmpty: case kVarDecimal: return 0;
    case kVarSingle: case kVarDouble: case kVarDate: return from_real(v.real_);
    case kVarCurrency: {
      // Round half to even on the scaled value.
      int64_t q = v.int_ / 10000, r = v.int_ % 10000;
      if (r > 5000 || (r == 5000 && (q & 1))) ++q;
      if (r < -5000 || (r == -5000 && (q & 1))) --q;
      return q;
    }
    case kVarBool: return v.int_ ? -1 : 0;
    case kVarText: {
      double d; bool integral; int64_t i;
      if (ParseNumber(v.text_, d, integral, i)) return integral ? i : from_real(d);
      throw EVariantError("Could not convert text \"" + v.text_ + "\" into type Integer");
    }
    case kVarNull: CannotConvert(v, "Integer");
    default: return v.int_;
  }
}

int32_t Variant::AsInt() const {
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
    case kVarSingle: case kVarDouble: case kVarDate: return v.real_ != 0;
    case kVarText: {
      std::string t = AsciiLower(TrimView(v.text_));
      if (t == "true") return true;
      if (t == "false") return false;
      double d; bool integral; int64_t i;
      if (ParseNumber(t, d, integral, i)) return d != 0;
      throw EVariantError("Could not convert text \"" + v.text_ + "\" into type Boolean");
    }
    case kVarNull: CannotConvert(v, "Boolean");
    default: return v.int_ != 0;
  }
}

int64_t Variant::CurrencyScaled() const {
  const Variant& v = Deref();
  if (!v.IsArray() && v.BaseType() == kVarCurrency) return v.int_;
  double s = std::nearbyint(v.AsDouble() * 10000.0);
  if (!(s >= -9.2e18 && s <= 9.2e18)) throw EVariantError("Currency value out of range");
  return int64_t(s);
}

double Variant::DateValue() const {
  const Variant& v = Deref();
  if (!v.IsArray() && v.BaseType() == kVarDate) return v.real_;
  return v.AsDouble();
}

Variant::DateParts Variant::AsDateParts() const {
  double value = DateValue();
  if (!std::isfinite(value) || std::fabs(value) > 1e8) throw EVariantError("Invalid date value");
  double whole = std::trunc(value);
  int64_t ms = std::llround(std::fabs(value - whole) * 86400000.0);
  int64_t days = int64_t(whole);
  if (ms >= 86400000) {
    ms -= 86400000;
    days += value < 0 ? -1 : 1;
  }
  DateParts p{};
  CivilFromDays(days, p.year, p.month, p.day);
  p.hour = int(ms / 3600000);
  p.minute = int(ms / 60000 % 60);
  p.second = int(ms / 1000 % 60);
  p.millisecond = int(ms % 1000);
  return p;
}

bool Variant::operator==(const Variant& o) const {
  return type_ == o.type_ && int_ == o.int_ &&
         std::bit_cast<uint64_t>(real_) == std::bit_cast<uint64_t>(o.real_) &&
         text_ == o.text_ && bounds_ == o.bounds_ && elements_ == o.elements_;
}

// --- data packets ---------------------------------------------------------

Variant PacketText(std::string_view bytes) {
  std::string utf8;
  utf8.reserve(bytes.size() + bytes.size() / 4);
  for (char c : bytes) {
    auto b = static_cast<unsigned char>(c);
    if (b < 0x80) {
      utf8 += c;
    } else {
      utf8 += static_cast<char>(0xC0 | (b >> 6));
      utf8 += static_cast<char>(0x80 | (b & 0x3F));
    }
  }
  return Variant::TextOwned(std::move(utf8));
}

std::string PacketBytes(const Variant& value) {
  const Variant& v = value.Deref();
  if (v.IsEmpty() || v.IsNull()) return "";
  if (v.IsArray() && (v.ElementType() == kVarByte || v.ElementType() == kVarInt8))
    return v.ArrayBytes();
  if (!v.IsText()) throw EVariantError("Variant of type " + VarTypeName(v.type()) +
                                       " holds no data packet");
  const std::string& s = v.TextUtf8();
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      out += char(b);
    } else if ((b == 0xC2 || b == 0xC3) && i + 1 < s.size() &&
               (static_cast<unsigned char>(s[i + 1]) & 0xC0) == 0x80) {
      out += static_cast<char>(((b & 0x03) << 6) | (static_cast<unsigned char>(s[i + 1]) & 0x3F));
      ++i;
    } else {
      throw EVariantError("Data packet text holds a character above U+00FF");
    }
  }
  return out;
}

std::ostream& operator<<(std::ostream& out, const Variant& v) {
  out << VarTypeName(v.type());
  if (v.IsArray()) {
    for (const ArrayBound& b : v.Bounds()) out << '[' << b.low << ".." << b.high << ']';
    out << '{';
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
