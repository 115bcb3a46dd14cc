// HTTP requests through libcurl: one request, one fresh handle, one result.
//
//   kx::http::Request r;
//   r.Method = kx::http::Method::Head;
//   r.Url = "http://host:8028/dl/pc/setup.exe";
//   r.UserAgent = "...";
//   kx::http::Result res = kx::http::Perform(r);
//   if (res.Ok() && res.Status == 200) use(res.ContentLength);
//
// Nothing here throws for a network or HTTP failure: the result carries the
// curl code and its text, or the server's status. The body goes to Result::Body
// unless the request names a sink. A request may be stopped from another
// thread (Request::Abort) or by its progress or sink callbacks.
//
// Cookies are not handled here: a caller that keeps its own cookies sends them
// as a "Cookie" header and reads "Set-Cookie" from Result::Headers (curl's own
// cookie engine stays off).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kx::http {

enum class Method { Get, Head, Post };

// An inclusive byte range, sent as "Range: bytes=First-Last".
struct ByteRange {
  int64_t First = 0;
  int64_t Last = 0;
};

struct Request {
  Method Verb = Method::Get;
  std::string Url;
  // Extra header lines "Name: value". An "Accept" given here replaces curl's.
  std::vector<std::string> Headers;
  std::string Body;  // Post only
  std::string UserAgent;
  bool FollowRedirects = false;
  long MaxRedirects = 15;
  // 0: no limit. The read time-out ends a transfer that received nothing for
  // that long (the connection counts as idle from the request on).
  std::chrono::milliseconds ConnectTimeout{0};
  std::chrono::milliseconds ReadTimeout{0};
  std::optional<ByteRange> Range;
  // Certificate checks; off only for the platform's own hosts that need it.
  bool VerifyTls = true;
  // A named proxy "host:port" and its credentials; empty: curl's default
  // (the proxy variables of the environment).
  std::string Proxy;
  std::string ProxyUser;
  std::string ProxyPassword;
  // The body in pieces as it arrives; false stops the transfer (Aborted).
  std::function<bool(const char* data, size_t size)> OnData;
  // Bytes received so far and the expected total (0 while unknown); false
  // stops the transfer (Aborted). Called at least once a second.
  std::function<bool(int64_t received, int64_t total)> OnProgress;
  // Set from any thread to stop the transfer (Aborted).
  const std::atomic<bool>* Abort = nullptr;
};

struct Result {
  // 0 when the exchange completed (whatever the status); else the curl code.
  int CurlCode = 0;
  // The curl error text, empty when CurlCode is 0.
  std::string Error;
  // The transfer was stopped by the caller (Abort, OnData, OnProgress).
  bool Aborted = false;
  long Status = 0;
  // The status line of the last response ("HTTP/1.1 200 OK"), without CRLF.
  std::string StatusLine;
  // Header lines of the last response (after redirects), in order, names as
  // sent.
  std::vector<std::pair<std::string, std::string>> Headers;
  // The body unless Request::OnData took it.
  std::string Body;
  // Content-Length of the last response; nothing when it carried none.
  std::optional<int64_t> ContentLength;
  std::string EffectiveUrl;
  int64_t BytesReceived = 0;

  bool Ok() const { return CurlCode == 0; }
  // The first header of that name (case ignored); empty when missing.
  std::string Header(std::string_view name) const;
  // "curl 7: Couldn't connect to server" or "HTTP 404".
  std::string Describe() const;
};

// curl_global_init, once per process; Perform calls it. Call it early from the
// main thread when other threads may start requests at once.
void GlobalInit();

Result Perform(const Request& request);

// A "Content-Range: bytes F-L/T" value; nothing when it does not read so.
struct ContentRange {
  int64_t First = 0;
  int64_t Last = 0;
  int64_t Total = -1;  // -1 for "*"
};
std::optional<ContentRange> ParseContentRange(std::string_view value);

}  // namespace kx::http
