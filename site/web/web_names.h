// The Qt-free rules of the embedded browser's own addresses: the resource
// name an address maps to, the extension text that chooses the MIME type,
// the request parameters of a custom-scheme request, and the date value a
// page's Date becomes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kx::web {

// Host followed by path; one trailing "/" removed; every ":" removed; "//"
// made "/"; then "/", "." and "-" made "_"; letters a-z upper-cased (other
// characters, Chinese included, stay as they are).
//   ("res", "/otherTip.html")         -> "RES_OTHERTIP_HTML"
//   ("res", "/js/jquery-1.8.min.js")  -> "RES_JS_JQUERY_1_8_MIN_JS"
std::string ResourceName(std::string_view host, std::string_view path);

// The file extension of a path without its dot, cut at a "?"; empty when
// the last path segment has no ".".  "/a/b.html" -> "html".
std::string ExtensionText(std::string_view path);

// "%XX" escapes and "+" for a blank; a "%" without two hex digits stays.
std::string UrlDecode(std::string_view text);

// Appends the parameters of a query or form body: decoded first (so an
// encoded "&" also cuts), read as UTF-8 (invalid bytes replaced), trimmed,
// then cut at every "&"; each piece trimmed, empty pieces dropped.
void AddParameters(std::string_view text, std::vector<std::string>& params);

// The parameter list of one request: the body's parameters first, then the
// query's (when the trimmed query is not empty).
std::vector<std::string> RequestParameters(std::string_view body, std::string_view query);

// A JavaScript time (milliseconds since 1970-01-01 UTC) as a day count since
// 1899-12-30 whose fraction is the time of day, in the time zone
// `utc_offset_seconds` east of UTC.
double DayCountFromJsTime(double js_ms, int64_t utc_offset_seconds);
// The same in the machine's local time zone at that moment.
double LocalDayCountFromJsTime(double js_ms);

}  // namespace kx::web
