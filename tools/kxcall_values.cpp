#include "tools/kxcall_values.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

#include "clientlib/client_dataset.h"

namespace kx::tools {
namespace {

[[noreturn]] void Bad(std::string_view text, std::string_view why) {
  throw EBadParameter("bad parameter \"" + std::string(text) + "\": " + std::string(why));
}

template <typename T>
bool ParseWhole(std::string_view s, T& out) {
  if (s.empty()) return false;
  if (s.front() == '+') s.remove_prefix(1);
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && p == s.data() + s.size();
}

// Fixed digits of a date-time text; advances `s`.
bool TakeNumber(std::string_view& s, size_t digits, int& out) {
  if (s.size() < digits) return false;
  out = 0;
  for (size_t i = 0; i < digits; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    out = out * 10 + (s[i] - '0');
  }
  s.remove_prefix(digits);
  return true;
}

bool TakeChar(std::string_view& s, char c) {
  if (s.empty() || s.front() != c) return false;
  s.remove_prefix(1);
  return true;
}

Variant ParseDateTimeParam(std::string_view text, std::string_view s) {
  int y, mo, d, h = 0, mi = 0, sec = 0, ms = 0;
  if (!TakeNumber(s, 4, y) || !TakeChar(s, '-') || !TakeNumber(s, 2, mo) || !TakeChar(s, '-') ||
      !TakeNumber(s, 2, d))
    Bad(text, "expected YYYY-MM-DD[THH:MM[:SS[.mmm]]]");
  if (!s.empty()) {
    if (!TakeChar(s, 'T') && !TakeChar(s, ' ')) Bad(text, "expected 'T' before the time");
    if (!TakeNumber(s, 2, h) || !TakeChar(s, ':') || !TakeNumber(s, 2, mi))
      Bad(text, "expected HH:MM after the date");
    if (TakeChar(s, ':') && !TakeNumber(s, 2, sec)) Bad(text, "expected seconds");
    if (TakeChar(s, '.') && !TakeNumber(s, 3, ms)) Bad(text, "expected three digits of milliseconds");
    if (!s.empty()) Bad(text, "unexpected text after the time");
  }
  try {
    return Variant::FromDateTime(y, mo, d, h, mi, sec, ms);
  } catch (const std::exception& e) {
    Bad(text, e.what());
  }
}

// Currency exactly, as a count of 1/10000 units (no detour through a double).
Variant ParseCurrencyParam(std::string_view text, std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s.front() == '-' || s.front() == '+')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  size_t dot = s.find('.');
  std::string_view whole = s.substr(0, dot);
  std::string_view frac = dot == std::string_view::npos ? std::string_view() : s.substr(dot + 1);
  if (whole.empty() && frac.empty()) Bad(text, "expected a decimal number");
  if (frac.size() > 4) Bad(text, "a currency value has at most four decimals");
  for (char c : whole)
    if (c < '0' || c > '9') Bad(text, "expected a decimal number");
  for (char c : frac)
    if (c < '0' || c > '9') Bad(text, "expected a decimal number");
  constexpr int64_t kMaxWhole = std::numeric_limits<int64_t>::max() / 10000 - 1;
  int64_t units = 0;
  for (char c : whole) {
    units = units * 10 + (c - '0');
    if (units > kMaxWhole) Bad(text, "out of range");
  }
  int64_t scaled = units * 10000;
  int64_t f = 0;
  for (size_t i = 0; i < 4; ++i) f = f * 10 + (i < frac.size() ? frac[i] - '0' : 0);
  scaled += f;
  return Variant::CurrencyRaw(negative ? -scaled : scaled);
}

nlohmann::json ArrayToJson(const Variant& v, size_t dim, int64_t& flat) {
  nlohmann::json out = nlohmann::json::array();
  const int64_t n = v.Bounds()[dim].Count();
  for (int64_t i = 0; i < n; ++i) {
    if (dim + 1 == v.Bounds().size())
      out.push_back(ValueToJson(v.ElementAt(flat++)));
    else
      out.push_back(ArrayToJson(v, dim + 1, flat));
  }
  return out;
}

nlohmann::json FieldToJson(TField& f) {
  if (f.IsNull()) return nullptr;
  switch (f.DataType()) {
    case FieldType::ShortInt: case FieldType::SmallInt: case FieldType::Integer:
    case FieldType::LargeInt: case FieldType::Byte: case FieldType::Word:
    case FieldType::LongWord: case FieldType::AutoInc:
      return f.AsInt64();
    case FieldType::Boolean:
      return f.AsBoolean();
    case FieldType::Float: case FieldType::Single: case FieldType::Currency:
    case FieldType::Bcd: case FieldType::FmtBcd:
      return f.AsFloat();
    case FieldType::Date: case FieldType::Time: case FieldType::DateTime:
    case FieldType::SqlTimeStamp:
      return FormatDateTime(Variant::DateTime(f.AsDateTime()));
    default:
      return f.AsString();
  }
}

}  // namespace

Variant ParseParameter(std::string_view text) {
  if (text == "null") return Variant::Null();
  if (text == "empty") return Variant::Empty();
  size_t colon = text.find(':');
  if (colon == std::string_view::npos)
    Bad(text, "expected a type prefix (i:, b:, s:, d:, c:, t:, bool:) or null or empty");
  std::string_view kind = text.substr(0, colon);
  std::string_view s = text.substr(colon + 1);
  if (kind == "s") return Variant::Text(s);
  if (kind == "i") {
    int32_t v;
    if (!ParseWhole(s, v)) Bad(text, "expected a 32-bit integer");
    return Variant::Int32(v);
  }
  if (kind == "b") {
    uint8_t v;
    if (!ParseWhole(s, v)) Bad(text, "expected a byte 0-255");
    return Variant::Byte(v);
  }
  if (kind == "d") {
    double v;
    if (!ParseWhole(s, v) || !std::isfinite(v)) Bad(text, "expected a number");
    return Variant::Double(v);
  }
  if (kind == "c") return ParseCurrencyParam(text, s);
  if (kind == "t") return ParseDateTimeParam(text, s);
  if (kind == "bool") {
    if (s == "true" || s == "1") return Variant::Bool(true);
    if (s == "false" || s == "0") return Variant::Bool(false);
    Bad(text, "expected true or false");
  }
  Bad(text, "unknown type prefix \"" + std::string(kind) + ":\"");
}

std::string FormatDateTime(const Variant& value) {
  Variant::DateParts p = value.AsDateParts();
  char buf[64];
  if (p.millisecond != 0)
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03d", p.year, p.month, p.day,
                  p.hour, p.minute, p.second, p.millisecond);
  else
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", p.year, p.month, p.day,
                  p.hour, p.minute, p.second);
  return buf;
}

nlohmann::json ValueToJson(const Variant& value) {
  const Variant& v = value.Deref();
  if (v.IsArray()) {
    int64_t flat = 0;
    return ArrayToJson(v, 0, flat);
  }
  switch (v.BaseType()) {
    case kVarEmpty: case kVarNull: case kVarDecimal:
      return nullptr;
    case kVarInt16: case kVarInt32: case kVarError: case kVarInt8: case kVarByte:
    case kVarUInt16: case kVarUInt32:
      return v.AsInt64();
    case kVarSingle: case kVarDouble: {
      double d = v.AsDouble();
      if (std::isfinite(d)) return d;
      return std::isnan(d) ? "NaN" : (d > 0 ? "Infinity" : "-Infinity");
    }
    case kVarCurrency:
      return static_cast<double>(v.CurrencyScaled()) / 10000.0;
    case kVarDate:
      try {
        return FormatDateTime(v);
      } catch (const std::exception&) {
        return v.DateValue();  // out of the calendar's range: the raw day count
      }
    case kVarBool:
      return v.AsBool();
    default:
      return v.AsString();
  }
}

nlohmann::json PacketToJson(const Variant& value) {
  std::string bytes;
  try {
    bytes = PacketBytes(value.Deref());
  } catch (const std::exception&) {
    return nullptr;  // a text with characters above 255 is no packet
  }
  if (bytes.empty()) return nullptr;
  TClientDataSet ds;
  try {
    ds.LoadFromPacket(bytes);
  } catch (const std::exception&) {
    return nullptr;
  }
  nlohmann::json fields = nlohmann::json::array();
  for (int i = 0; i < ds.FieldCount(); ++i) fields.push_back(ds.Fields(i).FieldName());
  nlohmann::json rows = nlohmann::json::array();
  for (ds.First(); !ds.Eof(); ds.Next()) {
    nlohmann::json row = nlohmann::json::array();
    for (int i = 0; i < ds.FieldCount(); ++i) row.push_back(FieldToJson(ds.Fields(i)));
    rows.push_back(std::move(row));
  }
  return {{"fields", std::move(fields)}, {"rows", std::move(rows)}};
}

std::string DumpLine(const nlohmann::json& j) {
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace kx::tools
