// Variant values as JSON: plainly for the call log, typed for the admin
// interface's input (pushes, scripted replies).
#pragma once

#include <stdexcept>
#include <vector>

#include <nlohmann/json.hpp>

#include "clientlib/variant.h"

namespace kx::sandbox {

// A JSON text that does not describe a value; the message says why.
class EValueJsonError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

// Values as JSON, each as kxcall prints it: empty and null → null, numbers,
// booleans, date-times as "YYYY-MM-DDTHH:MM:SS", texts (a data packet stays
// its text), arrays as nested lists.
nlohmann::json ValuesToJson(const std::vector<Variant>& values);
// The 16-bit type code of each value.
nlohmann::json TypesToJson(const std::vector<Variant>& values);

// A value from JSON. Plain JSON: a string is a text, an integer in 32-bit
// range a 32-bit integer, other numbers a double, true/false a boolean, null
// a null value. Typed: {"type": T, "value": V} with T one of "empty", "null",
// "int16", "int32", "single", "double", "currency", "date" (V as
// "YYYY-MM-DD[THH:MM:SS]"), "text", "error", "bool", "int8", "byte",
// "uint16", "uint32"; {"type": "array", "value": [...]} is an array of
// variants.
Variant JsonToValue(const nlohmann::json& j);
std::vector<Variant> JsonToValues(const nlohmann::json& j);  // a JSON list

}  // namespace kx::sandbox
