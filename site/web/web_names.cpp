/*
 * Qt-free text rules for the browser's custom-scheme requests. They cover resource names,
 * extensions, URL decoding and request parameter lists. They also turn a JavaScript time into a
 * day count whose fraction is the time of day.
 */
#include "site/web/web_names.h"

#include <cmath>
#include <ctime>

#include "clientlib/date_time.h"
#include "clientlib/text_codec.h"

namespace kx::web {
namespace {

// Each search resumes past the inserted text, so it is not rescanned: "a///b" with "//" to "/"
// gives "a//b".
void ReplaceAll(std::string& s, std::string_view from, std::string_view to) {
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// Only one trailing slash is removed, and ":" goes before "//" is collapsed. Example: ("res",
// "/a//b.js/") becomes "res/a//b.js", then "res/a/b.js", then "RES_A_B_JS".
std::string ResourceName(std::string_view host, std::string_view path) {
  std::string name = std::string(host) + std::string(path);
  if (!name.empty() && name.back() == '/') name.pop_back();
  std::erase(name, ':');
  ReplaceAll(name, "//", "/");
  for (char& c : name)
    if (c == '/' || c == '.' || c == '-') c = '_';
  return AsciiUpper(name);
}

// Only the last segment counts: "/v/x.tar.gz" gives "gz".
std::string ExtensionText(std::string_view path) {
  const size_t slash = path.find_last_of('/');
  const std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const size_t dot = last.find_last_of('.');
  if (dot == std::string_view::npos) return {};
  std::string_view ext = last.substr(dot + 1);
  if (const size_t q = ext.find('?'); q != std::string_view::npos) ext = ext.substr(0, q);
  return std::string(ext);
}

// Example: "a%2Bb+c" gives "a+b c". A "%zz", or a "%4" at the very end, stays as it is.
std::string UrlDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+') {
      out.push_back(' ');
    } else if (c == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 &&
               HexValue(text[i + 2]) >= 0) {
      out.push_back(char(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2])));
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// The test start <= size lets the piece after the final "&" be read. Example: "a=1&+&b%3D2"
// decodes to "a=1& &b=2" and adds "a=1" and "b=2"; the blank piece is dropped.
void AddParameters(std::string_view text, std::vector<std::string>& params) {
  std::string decoded = UrlDecode(text);
  if (!IsValidUtf8(decoded)) decoded = Utf16ToUtf8(Utf8ToUtf16(decoded));
  const std::string_view all = TrimView(decoded);
  size_t start = 0;
  while (start <= all.size()) {
    size_t amp = all.find('&', start);
    if (amp == std::string_view::npos) amp = all.size();
    const std::string_view piece = TrimView(all.substr(start, amp - start));
    if (!piece.empty()) params.emplace_back(piece);
    start = amp + 1;
  }
}

// The body is tested untrimmed and the query trimmed; a blank body adds nothing either way.
std::vector<std::string> RequestParameters(std::string_view body, std::string_view query) {
  std::vector<std::string> params;
  if (!body.empty()) AddParameters(body, params);
  if (!TrimView(query).empty()) AddParameters(query, params);
  return params;
}

// Non-finite input gives 0. The remainder is moved into 0..day, so times before 1970 fall on the
// previous day. Example: js_ms -1 at offset 0 gives 86,399,999 ms on day 25568.
double DayCountFromJsTime(double js_ms, int64_t utc_offset_seconds) {
  if (!std::isfinite(js_ms)) return 0;
  constexpr int64_t kDayMs = 86'400'000;
  constexpr int64_t kUnixEpochDay = 25569;  // 1970-01-01 counted from 1899-12-30
  const int64_t local = int64_t(std::floor(js_ms)) + utc_offset_seconds * 1000;
  int64_t days = local / kDayMs;
  int64_t ms = local % kDayMs;
  if (ms < 0) {
    ms += kDayMs;
    --days;
  }
  return EncodeDateTime(days + kUnixEpochDay, ms);
}

double LocalDayCountFromJsTime(double js_ms) {
  if (!std::isfinite(js_ms)) return 0;
  // tm_gmtoff is the offset east of UTC in effect at that moment. If localtime_r fails, the time
  // is taken as UTC.
  const std::time_t seconds = std::time_t(std::floor(js_ms / 1000));
  std::tm tm{};
  if (!localtime_r(&seconds, &tm)) return DayCountFromJsTime(js_ms, 0);
  return DayCountFromJsTime(js_ms, tm.tm_gmtoff);
}

}  // namespace kx::web
