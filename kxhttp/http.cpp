/*
 * Runs one HTTP request per call on a fresh libcurl easy handle. Perform sets the options from the
 * Request and hands a stack-held Transfer to the header, body and progress callbacks, which fill
 * the Result. The body and progress callbacks stop the transfer when Abort is set or a caller
 * callback answers false, and record that in stopped_by_caller. After curl_easy_perform, Perform
 * copies the curl code, status, effective URL and Content-Length into the Result.
 * ParseContentRange reads a Content-Range value with the same non-negative integer parser.
 */
#include "kxhttp/http.h"

#include <curl/curl.h>

#include <charconv>
#include <memory>
#include <mutex>

#include "clientlib/text_codec.h"

namespace kx::http {

namespace {

// The trimmed text must be a whole non-negative decimal number. "12x", "+5", empty text and "-3"
// all give nothing.
std::optional<int64_t> ParseInt(std::string_view s) {
  s = TrimView(s);
  int64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size() || v < 0) return std::nullopt;
  return v;
}

// Lives on Perform's stack, so the callbacks may use it only during curl_easy_perform.
struct Transfer {
  const Request* request;
  Result* result;
  bool stopped_by_caller = false;
};

// Must return n: any other count makes curl fail the transfer.
size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  std::string_view line(data, n);
  // A new status line starts the headers of the next response (a redirect,
  // a 100 Continue): only the last response's headers are kept.
  if (line.rfind("HTTP/", 0) == 0) {
    t->result->Headers.clear();
    t->result->StatusLine = std::string(Trim(line));
    return n;
  }
  const size_t colon = line.find(':');
  if (colon == std::string_view::npos) return n;
  t->result->Headers.emplace_back(std::string(TrimView(line.substr(0, colon))),
                                  std::string(TrimView(line.substr(colon + 1))));
  return n;
}

size_t OnBody(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  // Returning CURL_WRITEFUNC_ERROR makes curl_easy_perform fail with a write error. Aborted then
  // tells the caller it asked for the stop.
  if (t->request->Abort && t->request->Abort->load()) {
    t->stopped_by_caller = true;
    return CURL_WRITEFUNC_ERROR;
  }
  // Counts every chunk, including those handed to OnData instead of Body.
  t->result->BytesReceived += int64_t(n);
  if (t->request->OnData) {
    if (!t->request->OnData(data, n)) {
      t->stopped_by_caller = true;
      return CURL_WRITEFUNC_ERROR;
    }
  } else {
    t->result->Body.append(data, n);
  }
  return n;
}

// A nonzero return ends the transfer with CURLE_ABORTED_BY_CALLBACK. dltotal is 0 while the size
// is unknown.
int OnProgress(void* user, curl_off_t dltotal, curl_off_t dlnow, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  if (t->request->Abort && t->request->Abort->load()) {
    t->stopped_by_caller = true;
    return 1;
  }
  if (t->request->OnProgress && !t->request->OnProgress(int64_t(dlnow), int64_t(dltotal))) {
    t->stopped_by_caller = true;
    return 1;
  }
  return 0;
}

struct HandleDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct ListDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

}  // namespace

std::string Result::Header(std::string_view name) const {
  for (const auto& [k, v] : Headers) {
    if (EqualsNoCase(k, name)) return v;
  }
  return {};
}

// Aborted takes precedence even though a stopped transfer also carries a nonzero curl code.
std::string Result::Describe() const {
  if (Aborted) return "stopped";
  if (CurlCode != 0) return "curl " + std::to_string(CurlCode) + ": " + Error;
  return "HTTP " + std::to_string(Status);
}

void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

Result Perform(const Request& request) {
  GlobalInit();
  Result result;
  // The unique_ptr frees the handle on every return path.
  std::unique_ptr<CURL, HandleDeleter> handle(curl_easy_init());
  if (!handle) {
    result.CurlCode = CURLE_FAILED_INIT;
    result.Error = curl_easy_strerror(CURLE_FAILED_INIT);
    return result;
  }
  CURL* h = handle.get();
  Transfer t{&request, &result};
  // curl writes into this buffer during perform, so it must outlive that call. It is zeroed so an
  // unused buffer reads as empty.
  char error_buffer[CURL_ERROR_SIZE] = {};

  curl_easy_setopt(h, CURLOPT_URL, request.Url.c_str());
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer);
  // Time-outs through alarm signals would hit any thread: off.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  // Only http and https, also after a redirect.
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, request.FollowRedirects ? 1L : 0L);
  // Takes effect only when redirects are followed.
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, request.MaxRedirects);
  if (!request.UserAgent.empty()) curl_easy_setopt(h, CURLOPT_USERAGENT, request.UserAgent.c_str());
  if (request.ConnectTimeout.count() > 0) {
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, long(request.ConnectTimeout.count()));
  }
  if (request.ReadTimeout.count() > 0) {
    // Fewer than 1 byte a second for the whole time-out: the peer has gone
    // quiet. curl measures this in whole seconds.
    const long seconds = long((request.ReadTimeout.count() + 999) / 1000);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, seconds);
  }
  if (!request.VerifyTls) {
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 0L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 0L);
  }
  if (!request.Proxy.empty()) {
    curl_easy_setopt(h, CURLOPT_PROXY, request.Proxy.c_str());
    if (!request.ProxyUser.empty()) {
      curl_easy_setopt(h, CURLOPT_PROXYUSERNAME, request.ProxyUser.c_str());
      curl_easy_setopt(h, CURLOPT_PROXYPASSWORD, request.ProxyPassword.c_str());
    }
  }
  switch (request.Verb) {
    case Method::Get:
      curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
      break;
    case Method::Head:
      curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
      break;
    case Method::Post:
      curl_easy_setopt(h, CURLOPT_POST, 1L);
      // The size is given explicitly, so a body containing zero bytes is sent in full. The data is
      // read from request.Body, which outlives the perform call.
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(request.Body.size()));
      curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.Body.data());
      break;
  }
  std::string range;
  if (request.Range) {
    // First 0 and Last 1023 give "0-1023".
    range = std::to_string(request.Range->First) + "-" + std::to_string(request.Range->Last);
    curl_easy_setopt(h, CURLOPT_RANGE, range.c_str());
  }
  std::unique_ptr<curl_slist, ListDeleter> headers;
  for (const std::string& line : request.Headers) {
    // Once the list exists, append returns the same head. Releasing before reset keeps the
    // unique_ptr from freeing the list it is about to own again. If an append fails, the loop
    // stops and the remaining headers are not sent.
    curl_slist* next = curl_slist_append(headers.get(), line.c_str());
    if (!next) break;
    headers.release();
    headers.reset(next);
  }
  if (headers) curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());

  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, OnHeader);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, OnBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
  // Without this, curl never calls the transfer-info callback, so Abort and OnProgress would go
  // unchecked between body chunks.
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, OnProgress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t);

  const CURLcode rc = curl_easy_perform(h);
  result.CurlCode = int(rc);
  result.Aborted = t.stopped_by_caller;
  // The buffer's specific text is preferred; curl's generic text for the code is used when the
  // buffer is empty.
  if (rc != CURLE_OK) result.Error = error_buffer[0] ? error_buffer : curl_easy_strerror(rc);
  long status = 0;
  // Stays 0 when no response arrived.
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  result.Status = status;
  const char* url = nullptr;
  if (curl_easy_getinfo(h, CURLINFO_EFFECTIVE_URL, &url) == CURLE_OK && url) result.EffectiveUrl = url;
  const std::string length = result.Header("Content-Length");
  // Without the header, or when its value does not parse, ContentLength stays empty.
  if (!length.empty()) result.ContentLength = ParseInt(length);
  return result;
}

std::optional<ContentRange> ParseContentRange(std::string_view value) {
  value = TrimView(value);
  constexpr std::string_view kUnit = "bytes ";
  if (value.size() < kUnit.size() || !EqualsNoCase(value.substr(0, kUnit.size()), kUnit)) {
    return std::nullopt;
  }
  value.remove_prefix(kUnit.size());
  const size_t dash = value.find('-');
  const size_t slash = value.find('/');
  if (dash == std::string_view::npos || slash == std::string_view::npos || dash > slash) {
    return std::nullopt;
  }
  auto first = ParseInt(value.substr(0, dash));
  auto last = ParseInt(value.substr(dash + 1, slash - dash - 1));
  if (!first || !last || *last < *first) return std::nullopt;
  ContentRange r{*first, *last, -1};
  const std::string_view total = TrimView(value.substr(slash + 1));
  if (total != "*") {
    auto t = ParseInt(total);
    if (!t || *t <= *last) return std::nullopt;
    r.Total = *t;
  }
  return r;
}

}  // namespace kx::http
