/*
 * Converts Variant values to JSON and back. ValueToJson dereferences a value, walks arrays
 * dimension by dimension and maps each base type to JSON null, a number, a text or a boolean.
 * JsonToValue accepts plain JSON scalars or {"type", "value"} objects, checks each typed value's
 * kind and range, and throws EValueJsonError otherwise. PacketToJson decodes a value's packet
 * bytes through a client dataset into field names and rows, answering null whenever that fails.
 */
#include "valuejson/value_json.h"

#include <cmath>
#include <limits>
#include <optional>

#include "clientlib/client_dataset.h"
#include "clientlib/date_time.h"

namespace kx {
namespace {

// Emits one dimension. `flat` is the running element index, shared across the recursion, so the
// last dimension changes fastest: bounds of 2 and 3 give [[e0,e1,e2],[e3,e4,e5]].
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

// A null field becomes JSON null. Integer kinds go out as int64 and floating, currency and BCD
// kinds as double. Date and time kinds become ISO text, and every other type its string.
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
      return FormatIsoDateTime(SplitDateTime(f.AsDateTime()));
    default:
      return f.AsString();
  }
}

template <typename T>
T IntegerIn(const nlohmann::json& v, const char* type) {
  if (!v.is_number_integer()) throw EValueJsonError(std::string(type) + " needs an integer value");
  const auto x = v.get<int64_t>();
  // The comparison is done in int64 against T's limits, so a "byte" with value 300 throws "byte
  // value out of range: 300".
  if (x < int64_t(std::numeric_limits<T>::min()) || x > int64_t(std::numeric_limits<T>::max())) {
    throw EValueJsonError(std::string(type) + " value out of range: " + std::to_string(x));
  }
  return T(x);
}

double NumberIn(const nlohmann::json& v, const char* type) {
  if (!v.is_number()) throw EValueJsonError(std::string(type) + " needs a number value");
  return v.get<double>();
}

}  // namespace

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
      // Non-finite doubles have no JSON number form, so they become the texts NaN, Infinity or
      // -Infinity.
      return std::isnan(d) ? "NaN" : (d > 0 ? "Infinity" : "-Infinity");
    }
    case kVarCurrency:
      // The scaled integer is divided by 10000: a scaled 12345 gives 1.2345.
      return static_cast<double>(v.CurrencyScaled()) / 10000.0;
    case kVarDate:
      try {
        return FormatIsoDateTime(v.AsDateParts());
      } catch (const std::exception&) {
        return v.DateValue();  // out of the calendar's range: the raw day count
      }
    case kVarBool:
      return v.AsBool();
    default:
      return v.AsString();
  }
}

nlohmann::json ValuesToJson(const std::vector<Variant>& values) {
  nlohmann::json list = nlohmann::json::array();
  for (const auto& v : values) list.push_back(ValueToJson(v));
  return list;
}

nlohmann::json TypesToJson(const std::vector<Variant>& values) {
  nlohmann::json list = nlohmann::json::array();
  for (const auto& v : values) list.push_back(v.type());
  return list;
}

Variant JsonToValue(const nlohmann::json& j) {
  if (j.is_null()) return Variant::Null();
  if (j.is_boolean()) return Variant::Bool(j.get<bool>());
  if (j.is_string()) return Variant::Text(j.get<std::string>());
  if (j.is_number_integer()) {
    const auto x = j.get<int64_t>();
    // An unsigned JSON integer above the int64 maximum becomes a double. Other integers become
    // Int32 when they fit in 32 bits and a double otherwise, so 3000000000 gives the double 3e9.
    if (j.is_number_unsigned() && j.get<uint64_t>() > uint64_t(std::numeric_limits<int64_t>::max())) {
      return Variant::Double(j.get<double>());
    }
    if (x >= std::numeric_limits<int32_t>::min() && x <= std::numeric_limits<int32_t>::max()) {
      return Variant::Int32(int32_t(x));
    }
    return Variant::Double(double(x));
  }
  if (j.is_number()) return Variant::Double(j.get<double>());
  if (j.is_array()) throw EValueJsonError("a list is not a value; use {\"type\": \"array\", ...}");
  if (!j.contains("type") || !j["type"].is_string()) {
    throw EValueJsonError("a typed value needs a \"type\" text");
  }
  const std::string type = j["type"].get<std::string>();
  // Stands for a missing "value", so the type checks below throw their own message.
  static const nlohmann::json kNone;
  const nlohmann::json& v = j.contains("value") ? j["value"] : kNone;
  // These three carry no value; any "value" given with them is ignored.
  if (type == "empty") return Variant();
  if (type == "null") return Variant::Null();
  if (type == "decimal") return Variant::Decimal();
  if (type == "int16") return Variant::Int16(IntegerIn<int16_t>(v, "int16"));
  if (type == "int32") return Variant::Int32(IntegerIn<int32_t>(v, "int32"));
  if (type == "int8") return Variant::Int8(IntegerIn<int8_t>(v, "int8"));
  if (type == "byte") return Variant::Byte(IntegerIn<uint8_t>(v, "byte"));
  if (type == "uint16") return Variant::UInt16(IntegerIn<uint16_t>(v, "uint16"));
  if (type == "uint32") return Variant::UInt32(IntegerIn<uint32_t>(v, "uint32"));
  if (type == "error") return Variant::Error(IntegerIn<int32_t>(v, "error"));
  if (type == "single") return Variant::Single(float(NumberIn(v, "single")));
  if (type == "double") return Variant::Double(NumberIn(v, "double"));
  if (type == "currency") {
    const double d = NumberIn(v, "currency");
    // The negated test also rejects NaN, which fails every comparison, and both infinities.
    if (!(std::fabs(d) < 9.2e14)) throw EValueJsonError("currency value out of range");
    return Variant::Currency(d);
  }
  if (type == "bool") {
    if (!v.is_boolean()) throw EValueJsonError("bool needs true or false");
    return Variant::Bool(v.get<bool>());
  }
  if (type == "text") {
    if (!v.is_string()) throw EValueJsonError("text needs a string value");
    return Variant::Text(v.get<std::string>());
  }
  if (type == "date") {
    const char* form = "date needs a \"YYYY-MM-DD[THH:MM[:SS[.mmm]]]\" text";
    if (!v.is_string()) throw EValueJsonError(form);
    const std::string text = v.get<std::string>();
    const std::optional<DateTimeParts> p = ParseIsoDateTime(text);
    if (!p) throw EValueJsonError(std::string(form) + ": " + text);
    return Variant::FromDateTime(p->year, p->month, p->day, p->hour, p->minute, p->second,
                                 p->millisecond);
  }
  if (type == "array") {
    if (!v.is_array()) throw EValueJsonError("array needs a list value");
    // Elements go through JsonToValues, so each may itself be a typed object or a nested array.
    return Variant::VariantArray(JsonToValues(v));
  }
  throw EValueJsonError("unknown value type \"" + type + "\"");
}

std::vector<Variant> JsonToValues(const nlohmann::json& j) {
  if (!j.is_array()) throw EValueJsonError("values must be a JSON list");
  std::vector<Variant> out;
  out.reserve(j.size());
  for (const auto& e : j) out.push_back(JsonToValue(e));
  return out;
}

// A value that yields no bytes, or bytes the dataset cannot load, answers null instead of
// throwing.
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
  // Every record from the first to the end becomes a list of values in the same order as "fields".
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

}  // namespace kx
