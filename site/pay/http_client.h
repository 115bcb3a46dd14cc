// THTTP: a small synchronous HTTP/HTTPS client with its own cookie store, its
// own redirect following (at most 8 over the object's life) and the
// conversion of text bodies to UTF-8. One object serves one thread; the pay
// window makes one for each fetch.
//
//   THTTP http;
//   std::string page = http.Get("https://host:4086/html/x.html", 4);
//
// TLS is chosen by the port (443, 4007, 4017, 4086, 4087, 8009, 8090 always
// use it, whatever the scheme) or by an "https://" scheme; certificates from
// unknown authorities are accepted on ports 4007, 4086 and 4087 only.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "site/pay/cookie_mgr.h"

namespace kx::http {
struct Request;
}

namespace kx::pay {

// Charset codes of a body (THTTP::Charset) and modes of Get / ReadBody.
enum : uint8_t {
  kCharsetNone = 0,  // mode 0: bytes kept as received
  kCharsetGbk = 1,   // GBK family, converted to UTF-8
  kCharsetUtf8 = 2,  // UTF-8, kept
  kCharsetBig5 = 3,  // Big5, converted to UTF-8
  kCharsetDetect = 4 // mode 4 only: detect, then as above
};

// The charset a response declares: in the Content-Type header of the raw
// header block, else in a "charset=" of the body that stands in a <meta> tag.
uint8_t DetectCharset(std::string_view response_headers, std::string_view body);
// The body as UTF-8 for a charset code.
std::string ConvertBody(std::string_view body, uint8_t charset);

// A URL split into its parts; nothing when it does not read as one, or when
// the host is longer than 256 or the path (with its query) longer than 2048
// characters.
struct UrlParts {
  std::string Scheme;  // lower case
  std::string Host;
  int Port = 0;
  std::string Path;  // "/" at least; with the query
};
std::optional<UrlParts> CrackUrl(std::string_view url);

// Ports that always use TLS, and those where an unknown authority is accepted.
bool PortUsesTls(int port);
bool PortAcceptsUnknownCa(int port);

class THTTP {
 public:
  // Proxy "host:port" or empty for the system's default; the user-agent
  // defaults to the classic browser one.
  explicit THTTP(std::string_view proxy = {}, std::string_view proxy_user = {},
                 std::string_view proxy_password = {}, std::string_view user_agent = {});
  ~THTTP();
  THTTP(const THTTP&) = delete;
  THTTP& operator=(const THTTP&) = delete;

  // The whole body of a GET, converted by the charset mode; empty when
  // anything failed.
  std::string Get(std::string_view url, int charset_mode);

  // Prepares a request; false when the URL cannot be split.
  bool OpenRequest(std::string_view url, std::string_view verb, uint32_t total_length);
  // Sends it and reads the answer's head (following redirects); false when
  // the exchange failed ("SendRequest Fail!" / "RecvReponse Fail!" in the
  // debug log).
  bool ReceiveResponse();
  // The body read in 4096-byte pieces up to `byte_limit` bytes, each piece
  // cut at its first zero byte, then converted by the charset mode.
  std::string ReadBody(int charset_mode, uint32_t byte_limit);
  void CloseRequest(bool record_elapsed);
  // The location itself when it holds "://", else BaseUrl + "/" + location.
  std::string AbsoluteUrl(std::string_view location) const;

  bool Aborted = false;
  std::string BaseUrl;
  std::string ContentType;
  bool KeepAlive = false;
  bool AutoRedirect = true;
  int MaxRedirects = 8;
  std::string Referer;
  std::string RequestHeaders;
  std::string ResponseHeaders;
  std::string Location;
  std::string ResponseDate;
  uint32_t StartTick = 0;
  int ElapsedMs = 0;
  uint32_t BytesRead = 0;
  uint8_t Charset = kCharsetNone;
  bool UseProxy = false;
  std::string Proxy;
  std::string ProxyUser;
  std::string ProxyPassword;
  std::string UserAgent;
  TCookieMgr Cookies;

  // The status code of the last response; 0 before one arrived.
  long StatusCode() const { return status_; }

 private:
  std::unique_ptr<http::Request> request_;  // between OpenRequest and CloseRequest
  std::string body_;                         // the received body, read by ReadBody
  size_t body_pos_ = 0;
  long status_ = 0;
};

}  // namespace kx::pay
