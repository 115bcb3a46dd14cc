/*
 * Turns one command-line parameter text into a Variant, with the type chosen by the prefix before
 * the first colon. ParseParameter dispatches on that prefix to whole-number parsing through
 * std::from_chars, an exact currency parser and an ISO date-time parser. Every rejection goes
 * through Bad, which throws EBadParameter with the full parameter text and a reason.
 */
#include "tools/kxcall_values.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <optional>

#include "clientlib/date_time.h"

namespace kx::tools {
namespace {

// Marked noreturn so callers need no return after it, as at the end of ParseParameter.
[[noreturn]] void Bad(std::string_view text, std::string_view why) {
  throw EBadParameter("bad parameter \"" + std::string(text) + "\": " + std::string(why));
}

// std::from_chars does not accept a leading '+', so one is stripped first. All of the text must be
// consumed, so "12x" fails. A value out of range for T, such as "256" for a byte, also fails.
template <typename T>
bool ParseWhole(std::string_view s, T& out) {
  if (s.empty()) return false;
  if (s.front() == '+') s.remove_prefix(1);
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && p == s.data() + s.size();
}

Variant ParseDateTimeParam(std::string_view text, std::string_view s) {
  const std::optional<DateTimeParts> p = ParseIsoDateTime(s);
  if (!p) Bad(text, "expected a date-time YYYY-MM-DD[THH:MM[:SS[.mmm]]]");
  return Variant::FromDateTime(p->year, p->month, p->day, p->hour, p->minute, p->second,
                               p->millisecond);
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
  // The -1 leaves room for four decimals: 922337203685477 whole units times 10000 plus 9999 would
  // exceed the int64 maximum, while 922337203685476 plus 9999 fits.
  constexpr int64_t kMaxWhole = std::numeric_limits<int64_t>::max() / 10000 - 1;
  int64_t units = 0;
  for (char c : whole) {
    units = units * 10 + (c - '0');
    if (units > kMaxWhole) Bad(text, "out of range");
  }
  int64_t scaled = units * 10000;
  int64_t f = 0;
  // Pads the fraction to exactly four digits, e.g. "12.3" gives f = 3000 and scaled = 123000.
  for (size_t i = 0; i < 4; ++i) f = f * 10 + (i < frac.size() ? frac[i] - '0' : 0);
  scaled += f;
  return Variant::CurrencyRaw(negative ? -scaled : scaled);
}

}  // namespace

Variant ParseParameter(std::string_view text) {
  // These two are matched as whole words before the colon search, so they take no prefix.
  if (text == "null") return Variant::Null();
  if (text == "empty") return Variant::Empty();
  size_t colon = text.find(':');
  if (colon == std::string_view::npos)
    Bad(text, "expected a type prefix (i:, b:, s:, d:, c:, t:, bool:) or null or empty");
  std::string_view kind = text.substr(0, colon);
  std::string_view s = text.substr(colon + 1);
  // The kind ends at the first colon, so "s:a:b" gives the text "a:b" and "s:" gives an empty
  // text.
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
    // from_chars can yield infinity or NaN, which isfinite rejects.
    if (!ParseWhole(s, v) || !std::isfinite(v)) Bad(text, "expected a number");
    return Variant::Double(v);
  }
  if (kind == "c") return ParseCurrencyParam(text, s);
  if (kind == "t") return ParseDateTimeParam(text, s);
  if (kind == "bool") {
    // Only these exact, case-sensitive spellings are accepted.
    if (s == "true" || s == "1") return Variant::Bool(true);
    if (s == "false" || s == "0") return Variant::Bool(false);
    Bad(text, "expected true or false");
  }
  Bad(text, "unknown type prefix \"" + std::string(kind) + ":\"");
}

}  // namespace kx::tools
