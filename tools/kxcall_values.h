// Typed command-line parameters of kxcall (its JSON output is valuejson/value_json.h).
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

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

}  // namespace kx::tools
