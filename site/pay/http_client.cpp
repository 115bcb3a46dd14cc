/*
 * A blocking HTTP client built on the kxhttp request and perform calls. OpenRequest resets the
 * state of each exchange, splits the URL, picks TLS and certificate checking by port, and builds a
 * request with referer, cookie and extra headers. ReceiveResponse performs it, feeds Set-Cookie
 * values into the cookie store, rebuilds a raw header block and follows redirects by reopening.
 * ReadBody then hands out the stored body converted by charset, and CloseRequest drops the request
 * and records the elapsed time. The calls must come in this order, since each one reads what the
 * one before it stored.
 */
#include "site/pay/http_client.h"

#include <array>
#include <chrono>
#include <charconv>

#include "clientlib/text_codec.h"
#include "kxdebuglog/kxdebuglog.h"
#include "kxhttp/http.h"

namespace kx::pay {

namespace {

constexpr std::string_view kDefaultUserAgent = "Mozilla/5.0 (compatible; MSIE 9.0; Windows NT 6.1)";
constexpr size_t kMaxHost = 256;
constexpr size_t kMaxPath = 2048;
constexpr size_t kChunk = 4096;

// Milliseconds of the steady clock cut to 32 bits. Only differences of two ticks are used, and
// unsigned subtraction keeps them right across a wrap.
uint32_t TickCount() {
  using namespace std::chrono;
  return uint32_t(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

void LogFailure(const char* what, int error) {
  std::string line = what;
  if (error != 0) line += " error:" + std::to_string(error);
  DebugLog(0, "THTTP", "ReceiveResponse", line.c_str(), -1, -1, int32_t(line.size()));
}

// curl failures that happen before the request has been sent.
bool FailedSending(int curl_code) {
  switch (curl_code) {
    case 5:   // could not resolve proxy
    case 6:   // could not resolve host
    case 7:   // could not connect
    case 28:  // time-out
    case 35:  // TLS connect error
    case 55:  // send error
    case 60:  // peer certificate not verified
      return true;
    default:
      return false;
  }
}

// lower must already be lower case. One opening quote is skipped, so charset="GB2312" reads as
// GBK. Anything after the name is ignored, so "utf-8x" still counts as UTF-8.
uint8_t CharsetAt(std::string_view lower, size_t after) {
  std::string_view rest = lower.substr(after);
  if (!rest.empty() && (rest.front() == '"' || rest.front() == '\'')) rest.remove_prefix(1);
  auto starts = [&](std::string_view p) { return rest.substr(0, p.size()) == p; };
  if (starts("gbk") || starts("gb2312") || starts("gb18030")) return kCharsetGbk;
  if (starts("utf-8")) return kCharsetUtf8;
  if (starts("big5")) return kCharsetBig5;
  return kCharsetNone;
}

}  // namespace

uint8_t DetectCharset(std::string_view response_headers, std::string_view body) {
  constexpr std::string_view kCharset = "charset=";
  const std::string headers = AsciiLower(response_headers);
  // The leading newline limits a match to header lines, never the status line. This works because
  // ReceiveResponse rebuilds ResponseHeaders with CRLF line ends. 14 is the length of the text
  // searched for.
  const size_t ct = headers.find("\ncontent-type:");
  if (ct != std::string::npos) {
    const size_t from = ct + 14;
    const size_t end = headers.find('\r', from);
    const std::string_view value =
        std::string_view(headers).substr(from, end == std::string::npos ? std::string::npos : end - from);
    const size_t at = value.find(kCharset);
    if (at != std::string_view::npos) return CharsetAt(value, at + kCharset.size());
  }
  const std::string lower = AsciiLower(body);
  const size_t at = lower.find(kCharset);
  if (at == std::string::npos) return kCharsetNone;
  // Only a declaration inside a <meta> tag counts.
  const size_t lt = lower.rfind('<', at);
  // When no '<' comes before the declaration, it is accepted.
  if (lt != std::string::npos && std::string_view(lower).substr(lt + 1, 4) != "meta") {
    return kCharsetNone;
  }
  return CharsetAt(lower, at + kCharset.size());
}

std::string ConvertBody(std::string_view body, uint8_t charset) {
  switch (charset) {
    // All three GBK-family names go through one code page and Big5 through another. UTF-8 and
    // unknown bodies pass through unchanged.
    case kCharsetGbk: return CodePageToUtf8(body, 54936);
    case kCharsetBig5: return CodePageToUtf8(body, 950);
    default: return std::string(body);
  }
}

std::optional<UrlParts> CrackUrl(std::string_view url) {
  const size_t sep = url.find("://");
  if (sep == std::string_view::npos || sep == 0) return std::nullopt;
  UrlParts parts;
  parts.Scheme = AsciiLower(url.substr(0, sep));
  int default_port = 0;
  if (parts.Scheme == "http") {
    default_port = 80;
  } else if (parts.Scheme == "https") {
    default_port = 443;
  } else {
    return std::nullopt;
  }
  std::string_view rest = url.substr(sep + 3);
  const size_t hash = rest.find('#');
  if (hash != std::string_view::npos) rest = rest.substr(0, hash);
  const size_t path_at = rest.find_first_of("/?");
  std::string_view authority = rest.substr(0, path_at);
  std::string_view path = path_at == std::string_view::npos ? std::string_view() : rest.substr(path_at);
  const size_t at = authority.rfind('@');
  if (at != std::string_view::npos) authority.remove_prefix(at + 1);
  std::string_view host = authority;
  parts.Port = default_port;
  const size_t bracket = authority.rfind(']');
  const size_t colon = authority.rfind(':');
  // A colon before a closing bracket belongs to an IPv6 literal, so the default port stays.
  if (colon != std::string_view::npos && (bracket == std::string_view::npos || colon > bracket)) {
    host = authority.substr(0, colon);
    const std::string_view port = authority.substr(colon + 1);
    int value = 0;
    auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
    if (port.empty() || ec != std::errc() || end != port.data() + port.size() || value < 1 ||
        value > 65535)
      return std::nullopt;
    parts.Port = value;
  }
  if (host.empty() || host.size() > kMaxHost) return std::nullopt;
  if (host.find_first_of(" \t\r\n") != std::string_view::npos) return std::nullopt;
  parts.Host = std::string(host);
  parts.Path = path.empty() ? "/" : (path.front() == '?' ? "/" + std::string(path) : std::string(path));
  if (parts.Path.size() > kMaxPath) return std::nullopt;
  return parts;
}

bool PortUsesTls(int port) {
  static constexpr std::array<int, 7> kPorts = {443, 4007, 4017, 4086, 4087, 8009, 8090};
  for (int p : kPorts) {
    if (p == port) return true;
  }
  return false;
}

bool PortAcceptsUnknownCa(int port) { return port == 4007 || port == 4086 || port == 4087; }

THTTP::THTTP(std::string_view proxy, std::string_view proxy_user, std::string_view proxy_password,
             std::string_view user_agent)
    : UserAgent(user_agent.empty() ? kDefaultUserAgent : user_agent) {
  http::GlobalInit();
  if (!proxy.empty()) {
    UseProxy = true;
    Proxy = std::string(proxy);
    ProxyUser = std::string(proxy_user);
    ProxyPassword = std::string(proxy_password);
  }
}

THTTP::~THTTP() {
  Aborted = true;
  CloseRequest(false);
}

std::string THTTP::Get(std::string_view url, int charset_mode) {
  std::string result;
  // A failed open or exchange returns an empty string, but CloseRequest still runs, so ElapsedMs
  // is recorded.
  if (OpenRequest(url, "GET", 0) && ReceiveResponse()) result = ReadBody(charset_mode, 0xFFFFFFFFu);
  CloseRequest(true);
  return result;
}

bool THTTP::OpenRequest(std::string_view url, std::string_view verb, uint32_t total_length) {
  (void)total_length;  // no body is ever sent by this class
  // Everything about the previous exchange is reset first, so after a failed open the fields hold
  // no answer from an earlier request.
  ResponseHeaders.clear();
  Location.clear();
  ResponseDate.clear();
  ElapsedMs = 0;
  BytesRead = 0;
  Charset = kCharsetNone;
  Aborted = false;
  status_ = 0;
  body_.clear();
  body_pos_ = 0;
  StartTick = TickCount();

  std::optional<UrlParts> parts = CrackUrl(url);
  if (!parts) return false;
  if (AutoRedirect) {
    const size_t slash = url.size() > 8 ? url.find('/', 8) : std::string_view::npos;
    BaseUrl = std::string(url.substr(0, slash));
  }
  std::string path = parts->Path;
  if (!RequestHeaders.empty()) {
    // The CRLF is added to the member itself, so it stays for later requests and is added only
    // once.
    if (RequestHeaders.back() != '\n') RequestHeaders += "\r\n";
    // A request line among the extra headers names the path to ask for.
    const std::string lower = AsciiLower(RequestHeaders);
    const size_t get = lower.find("get ");
    if (get != std::string::npos) {
      const size_t version = lower.find(" http/1.", get + 4);
      const size_t eol = lower.find_first_of("\r\n", get);
      if (version != std::string::npos && version < eol && version > get + 4) {
        // Example: "GET /a?b HTTP/1.1" among the extra headers makes "/a?b" the path, in place of
        // the URL's own path and query.
        path = RequestHeaders.substr(get + 4, version - get - 4);
      }
    }
  }
  if (path.size() > kMaxPath) return false;

  auto request = std::make_unique<http::Request>();
  if (verb == "GET") {
    request->Verb = http::Method::Get;
  } else if (verb == "HEAD") {
    request->Verb = http::Method::Head;
  } else if (verb == "POST") {
    request->Verb = http::Method::Post;
  } else {
    return false;
  }
  // TLS by the port whatever the scheme; an https address on another port
  // still gets TLS (with full verification).
  const bool tls = PortUsesTls(parts->Port) || parts->Scheme == "https";
  request->Url = (tls ? "https://" : "http://") + parts->Host + ":" + std::to_string(parts->Port) + path;
  request->UserAgent = UserAgent;
  request->FollowRedirects = false;
  // Verification is off only on the three ports that accept an unknown authority, and there it is
  // off even for an https scheme.
  request->VerifyTls = !PortAcceptsUnknownCa(parts->Port);
  if (UseProxy) {
    request->Proxy = Proxy;
    request->ProxyUser = ProxyUser;
    request->ProxyPassword = ProxyPassword;
  }
  auto& h = request->Headers;
  if (!Referer.empty()) h.push_back("Referer: " + Referer);
  h.push_back("Accept: */*");
  h.push_back("Accept-Language: zh-cn");
  // Sent even when there is no cookie: "Cookie;" is how curl sends an empty
  // header.
  const std::string cookies = Cookies.CookieHeader();
  h.push_back(cookies.empty() ? std::string("Cookie;") : "Cookie: " + cookies);
  if (verb == "POST") {
    h.push_back("Content-Type: " + (ContentType.empty() ? std::string("application/x-www-form-urlencoded")
                                                        : ContentType));
  }
  size_t start = 0;
  while (start < RequestHeaders.size()) {
    size_t end = RequestHeaders.find_first_of("\r\n", start);
    if (end == std::string::npos) end = RequestHeaders.size();
    const std::string_view line = std::string_view(RequestHeaders).substr(start, end - start);
    // Only "Name: value" lines are headers (a request line is not).
    const size_t colon = line.find(':');
    // A space before the colon marks a request line such as "GET /x HTTP/1.1", which is left out.
    if (colon != std::string_view::npos && colon > 0 && line.substr(0, colon).find(' ') == line.npos) {
      h.emplace_back(line);
    }
    start = end + 1;
  }
  request_ = std::move(request);
  return true;
}

bool THTTP::ReceiveResponse() {
  if (!request_) return false;
  http::Result result = http::Perform(*request_);
  // The curl code decides which of the two log texts is written. In both cases nothing of the
  // response is kept.
  if (!result.Ok()) {
    LogFailure(FailedSending(result.CurlCode) ? "SendRequest Fail!" : "RecvReponse Fail!",
               result.CurlCode);
    return false;
  }
  status_ = result.Status;
  for (const auto& [name, value] : result.Headers) {
    // Cookies are taken before any redirect is followed, so the next request already sends them.
    if (EqualsNoCase(name, "Set-Cookie")) Cookies.ParseSetCookie(value);
  }
  ResponseDate = result.Header("Date");
  Location = result.Header("Location");
  ResponseHeaders = result.StatusLine + "\r\n";
  for (const auto& [name, value] : result.Headers) ResponseHeaders += name + ": " + value + "\r\n";
  ResponseHeaders += "\r\n";
  body_ = std::move(result.Body);
  body_pos_ = 0;

  // Any answer with a Location is followed (a GET without body), as long as
  // the object's budget lasts.
  if (AutoRedirect && !Location.empty() && MaxRedirects > 0) {
    // MaxRedirects is never restored, so the budget counts over the object's whole life, and each
    // hop recurses once.
    --MaxRedirects;
    CloseRequest(false);
    Location = AbsoluteUrl(Location);
    const std::string next = Location;
    return OpenRequest(next, "GET", 0) && ReceiveResponse();
  }
  return true;
}

std::string THTTP::ReadBody(int charset_mode, uint32_t byte_limit) {
  std::string result;
  // The loop stops when BytesRead reaches the limit or Aborted is set. A second call goes on from
  // where body_pos_ stopped.
  while (BytesRead < byte_limit && !Aborted && body_pos_ < body_.size()) {
    size_t n = std::min(kChunk, body_.size() - body_pos_);
    std::string_view chunk(body_.data() + body_pos_, n);
    body_pos_ += n;
    // Example: with limit 5000, BytesRead 4096 and a 4096-byte piece, n becomes 904, so exactly
    // the limit is counted, though body_pos_ has already moved past the whole piece.
    if (uint64_t(BytesRead) + n > byte_limit) n = byte_limit - BytesRead;
    BytesRead += uint32_t(n);
    chunk = chunk.substr(0, n);
    // The text after a zero byte in a piece is dropped, and the next piece starts fresh.
    const size_t zero = chunk.find('\0');
    result.append(chunk.substr(0, zero));
  }
  // Modes 0 to 3 are taken as the charset itself. Any other mode but 4 means no conversion.
  if (charset_mode >= 0 && charset_mode <= 3) {
    Charset = uint8_t(charset_mode);
  } else if (charset_mode == kCharsetDetect) {
    Charset = DetectCharset(ResponseHeaders, result);
  } else {
    Charset = kCharsetNone;
  }
  return ConvertBody(result, Charset);
}

void THTTP::CloseRequest(bool record_elapsed) {
  request_.reset();
  // The check keeps the first recorded time. Unsigned subtraction gives the right span even when
  // the tick counter rolls over.
  if (record_elapsed && ElapsedMs == 0) ElapsedMs = int(uint32_t(TickCount() - StartTick));
}

std::string THTTP::AbsoluteUrl(std::string_view location) const {
  if (location.find("://") != std::string_view::npos) return std::string(location);
  // An absolute path keeps its one slash.
  if (!location.empty() && location.front() == '/') return BaseUrl + std::string(location);
  return BaseUrl + "/" + std::string(location);
}

}  // namespace kx::pay
