/*
 * Converts between Variant lists and JSON in both directions. Output goes through the kxcall value
 * printer, and type codes come from each Variant. Input takes plain JSON scalars, chosen by their
 * JSON kind, or typed objects naming a Variant type, with range checks for every narrower integer.
 * Each rejected input throws EValueJsonError, and arrays recurse through JsonToValues.
 */
#include "sandbox/value_json.h"

#include <cmath>
#include <cstdio>
#include <limits>

#include "tools/kxcall_values.h"

namespace kx::sandbox {

namespace {

// Reads any JSON integer as int64_t, then checks it against T's bounds. int8 with 200 and byte
// with -1 are out of range; uint32 with 4294967295 fits in int64_t and passes.
template <typename T>
T IntegerIn(const nlohmann::json& v, const char* type) {
  if (!v.is_number_integer()) throw EValueJsonError(std::string(type) + " needs an integer value");
  const auto x = v.get<int64_t>();
  if (x < int64_t(std::numeric_limits<T>::min()) || x > int64_t(std::numeric_limits<T>::max())) {
    throw EValueJsonError(std::string(type) + " value out of range: " + std::to_string(x));
  }
  return T(x);
}

double NumberIn(const nlohmann::json& v, const char* type) {
  // Integers count as numbers too, so {"type": "double", "value": 3} gives 3.0.
  if (!v.is_number()) throw EValueJsonError(std::string(type) + " needs a number value");
  return v.get<double>();
}

}  // namespace

nlohmann::json ValuesToJson(const std::vector<Variant>& values) {
  nlohmann::json list = nlohmann::json::array();
  for (const auto& v : values) list.push_back(tools::ValueToJson(v));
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
    // Integers above the int64_t maximum, which JSON holds as unsigned, become doubles.
    if (j.is_number_unsigned() && j.get<uint64_t>() > uint64_t(std::numeric_limits<int64_t>::max())) {
      return Variant::Double(j.get<double>());
    }
    // An integer outside the 32-bit range, such as 3000000000, falls through to a double.
    if (x >= std::numeric_limits<int32_t>::min() && x <= std::numeric_limits<int32_t>::max()) {
      return Variant::Int32(int32_t(x));
    }
    return Variant::Double(double(x));
  }
  if (j.is_number()) return Variant::Double(j.get<double>());
  // A bare list is refused, so only the typed form builds a variant array.
  if (j.is_array()) throw EValueJsonError("a list is not a value; use {\"type\": \"array\", ...}");
  if (!j.contains("type") || !j["type"].is_string()) {
    throw EValueJsonError("a typed value needs a \"type\" text");
  }
  const std::string type = j["type"].get<std::string>();
  static const nlohmann::json kNone;
  // A missing "value" reads as JSON null. Kinds that need a value then report their own error, and
  // "empty", "null" and "decimal" ignore it.
  const nlohmann::json& v = j.contains("value") ? j["value"] : kNone;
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
    // The negated comparison also rejects NaN, for which every comparison is false.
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
    if (!v.is_string()) throw EValueJsonError("date needs a \"YYYY-MM-DD[THH:MM:SS]\" text");
    const std::string text = v.get<std::string>();
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
    char sep = 0;
    // A date alone fills three fields and a full date-time seven. Any single character may
    // separate date and time, so a space serves as well as T. A partial time (four to six fields)
    // is refused, and text after the seconds is ignored. Hours, minutes and seconds stay 0 for a
    // date alone.
    const int n = std::sscanf(text.c_str(), "%4d-%2d-%2d%c%2d:%2d:%2d", &y, &mo, &d, &sep, &h, &mi, &s);
    if (n != 3 && n != 7) throw EValueJsonError("date needs a \"YYYY-MM-DD[THH:MM:SS]\" text: " + text);
    // Exceptions from FromDateTime are rethrown as EValueJsonError, so callers catch a single
    // type.
    try {
      return Variant::FromDateTime(y, mo, d, h, mi, s);
    } catch (const std::exception& e) {
      throw EValueJsonError("invalid date " + text + ": " + e.what());
    }
  }
  if (type == "array") {
    if (!v.is_array()) throw EValueJsonError("array needs a list value");
    // Elements go through JsonToValues, so they may be plain or typed, nested arrays included.
    return Variant::VariantArray(JsonToValues(v));
  }
  throw EValueJsonError("unknown value type \"" + type + "\"");
}

std::vector<Variant> JsonToValues(const nlohmann::json& j) {
  // Anything other than a JSON list, an object included, is refused before any element is read.
  if (!j.is_array()) throw EValueJsonError("values must be a JSON list");
  std::vector<Variant> out;
  out.reserve(j.size());
  for (const auto& e : j) out.push_back(JsonToValue(e));
  return out;
}

}  // namespace kx::sandbox
