// The cookie store of one HTTP client object: name=value entries in the order
// they first arrived, looked up by name without regard to letter case, kept in
// memory only and sent to every host the object talks to.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kx::pay {

class TCookieMgr {
 public:
  // Takes one Set-Cookie header value: "name=value; expires=...; path=/".
  // A lower-case "expires=" date in the past (or one that does not read as a
  // date) removes the cookie; an empty value removes it too.
  void ParseSetCookie(std::string_view value);
  // One component of a Set-Cookie value. Attribute names (domain, expires,
  // max-age, path, secure, version: a prefix test, case ignored) and
  // components without a name before "=" are skipped.
  void AddPair(std::string_view component);

  // "a=1; b=2"; empty for an empty store.
  std::string CookieHeader() const;

  // The value stored for a name (case ignored); empty when there is none.
  std::string Value(std::string_view name) const;
  // Sets, replaces or (for an empty value) removes one entry.
  void SetValue(std::string_view name, std::string_view value);
  size_t Count() const { return entries_.size(); }
  void Clear() { entries_.clear(); }

  // Set only while a Set-Cookie value is parsed: its expiry lies in the past.
  bool Expired = false;

 private:
  struct Entry {
    std::string Name;
    std::string Value;
  };
  std::vector<Entry> entries_;
};

}  // namespace kx::pay
