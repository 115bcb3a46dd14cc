// Typed command-line parameters and JSON output of result values for kxcall.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "clientlib/variant.h"

namespace kx::tools {

// A parameter text that does not parse; the message names the parameter.
class EBadParameter : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Parses one parameter typed by its prefix:
//   i:42 (32-bit integer), b:7 (byte), s:text, d:1.5 (double), c:12.34 (currency),
//   t:2026-12-12T08:30:00 (date-time; also a date alone, a blank before the time and
//   milliseconds), bool:true|false, null, empty.
Variant ParseParameter(std::string_view text);

// "YYYY-MM-DDTHH:MM:SS" (with ".mmm" when the milliseconds are not zero).
std::string FormatDateTime(const Variant& value);

// A value as JSON: empty, null and decimal as null; numbers as numbers (currency as its
// decimal value); date-times as text; texts as strings; booleans; arrays as nested lists
// (one level per dimension).
nlohmann::json ValueToJson(const Variant& value);

// When `value` holds a data packet that the client dataset engine reads, the packet as
// {"fields": [names...], "rows": [[values...]...]}; otherwise null.
nlohmann::json PacketToJson(const Variant& value);

// One line of JSON text; invalid UTF-8 becomes U+FFFD instead of failing.
std::string DumpLine(const nlohmann::json& j);

}  // namespace kx::tools
