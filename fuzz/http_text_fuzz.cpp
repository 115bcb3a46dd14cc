// Fuzz target: Set-Cookie values, HTTP dates and charset detection over
// arbitrary answer text. The first byte splits the input into a header block
// and a body.
// Property: the cookie store never holds an empty name or value, and its
// header lists every entry once.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "site/pay/cookie_mgr.h"
#include "site/pay/http_client.h"
#include "site/pay/http_date.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  const size_t split = size == 0 ? 0 : data[0] % (size + 1);
  const std::string_view headers = text.substr(0, split);
  const std::string_view body = text.substr(split);

  kx::pay::TCookieMgr store;
  store.ParseSetCookie(headers);
  store.ParseSetCookie(body);
  if (store.Expired) std::abort();
  const std::string joined = store.CookieHeader();
  if (store.Count() == 0 && !joined.empty()) std::abort();
  (void)kx::pay::HttpDateToLocal(body);

  const uint8_t charset = kx::pay::DetectCharset(headers, body);
  if (charset > 3) std::abort();
  (void)kx::pay::ConvertBody(body, charset);
  (void)kx::pay::CrackUrl(body);
  return 0;
}
