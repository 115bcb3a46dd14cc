// Variant values as JSON and back: kxcall prints results with it, the
// sandbox writes its call log with it and reads typed values (pushes,
// scripted replies) from its admin interface.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "clientlib/variant.h"

namespace kx {

// A JSON text that does not describe a value; the message says why.
class EValueJsonError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

// A value as JSON: empty, null and decimal as null; numbers as numbers
// (currency as its decimal value, infinities and NaN as texts); date-times as
// "YYYY-MM-DDTHH:MM:SS[.mmm]"; texts as strings (a data packet stays its
// text); booleans; arrays as nested lists (one level per dimension).
nlohmann::json ValueToJson(const Variant& value);
nlohmann::json ValuesToJson(const std::vector<Variant>& values);
// The 16-bit type code of each value.
nlohmann::json TypesToJson(const std::vector<Variant>& values);

// When `value` holds a data packet that the client dataset reads, the packet
// as {"fields": [names...], "rows": [[values...]...]}; otherwise null.
nlohmann::json PacketToJson(const Variant& value);

// One line of JSON text; invalid UTF-8 becomes U+FFFD instead of failing.
std::string DumpLine(const nlohmann::json& j);

// A value from JSON. Plain JSON: a string is a text, an integer in 32-bit
// range a 32-bit integer, other numbers a double, true/false a boolean, null
// a null value. Typed: {"type": T, "value": V} with T one of "empty", "null",
// "decimal", "int16", "int32", "single", "double", "currency", "date" (V as
// "YYYY-MM-DD[THH:MM[:SS[.mmm]]]"), "text", "error", "bool", "int8", "byte",
// "uint16", "uint32"; {"type": "array", "value": [...]} is an array of
// variants.
Variant JsonToValue(const nlohmann::json& j);
std::vector<Variant> JsonToValues(const nlohmann::json& j);  // a JSON list

}  // namespace kx
