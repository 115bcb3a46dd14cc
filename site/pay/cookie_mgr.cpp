/*
 * Keeps one client's cookies as an ordered list of name and value pairs. ParseSetCookie splits a
 * Set-Cookie value at semicolons and hands each component to AddPair, which drops attribute
 * components and stores the rest through SetValue. CookieHeader joins the list for a request. The
 * public Expired flag carries the expiry decision from ParseSetCookie to AddPair and is reset
 * after each value.
 */
#include "site/pay/cookie_mgr.h"

#include <array>

#include "clientlib/text_codec.h"
#include "site/pay/http_date.h"

namespace kx::pay {

namespace {

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && EqualsNoCase(text.substr(0, prefix.size()), prefix);
}

std::string_view TrimLeft(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r' ||
                        s.front() == '\n'))
    s.remove_prefix(1);
  return s;
}

}  // namespace

void TCookieMgr::ParseSetCookie(std::string_view value) {
  // Only the lower-case attribute counts as an expiry; the date runs up to
  // "GMT".
  Expired = false;
  const size_t at = value.find("expires=");
  if (at != std::string_view::npos) {
    const size_t from = at + 8;
    const size_t gmt = value.find("GMT", from);
    if (gmt != std::string_view::npos && gmt > from) {
      // Setting Expired before the components are read makes AddPair store every pair of this
      // value as empty, and SetValue turns an empty value into a removal.
      Expired = NowChinaTime() > HttpDateToLocal(value.substr(from, gmt - from));
    }
  }
  size_t start = 0;
  // The <= lets a last component without a trailing semicolon be read. For "a=1;" the last pass
  // sees an empty component, and start then moves past the end.
  while (start <= value.size()) {
    size_t end = value.find(';', start);
    if (end == std::string_view::npos) end = value.size();
    const std::string_view component = TrimLeft(value.substr(start, end - start));
    if (!component.empty()) AddPair(component);
    start = end + 1;
  }
  Expired = false;
}

void TCookieMgr::AddPair(std::string_view component) {
  static constexpr std::array<std::string_view, 6> kAttributes = {
      "domain", "expires", "max-age", "path", "secure", "version"};
  for (std::string_view attribute : kAttributes) {
    if (StartsWithNoCase(component, attribute)) return;
  }
  const size_t eq = component.find('=');
  // A component like "=x" or "flag" has no name and is skipped.
  if (eq == std::string_view::npos || eq == 0) return;
  SetValue(component.substr(0, eq), Expired ? std::string_view() : component.substr(eq + 1));
}

std::string TCookieMgr::CookieHeader() const {
  std::string out;
  for (const Entry& e : entries_) {
    if (!out.empty()) out += "; ";
    out += e.Name;
    out += '=';
    out += e.Value;
  }
  return out;
}

std::string TCookieMgr::Value(std::string_view name) const {
  for (const Entry& e : entries_) {
    if (EqualsNoCase(e.Name, name)) return e.Value;
  }
  return {};
}

void TCookieMgr::SetValue(std::string_view name, std::string_view value) {
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (!EqualsNoCase(it->Name, name)) continue;
    // Only the first matching entry is touched, so names stay unique as long as entries come in
    // through SetValue.
    if (value.empty()) {
      entries_.erase(it);
    } else {
      it->Value = std::string(value);
    }
    return;
  }
  if (!value.empty()) entries_.push_back({std::string(name), std::string(value)});
}

}  // namespace kx::pay
