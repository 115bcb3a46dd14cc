// THTTP against real HTTP and HTTPS servers on loopback: redirects and their
// budget, cookies over requests, headers, charsets, the byte limit, TLS chosen
// by the port, proxies and failures; the cookie store and the date reader on
// their own.
#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "clientlib/date_time.h"
#include "clientlib/text_codec.h"
#include "kxdebuglog/kxdebuglog.h"
#include "site/pay/http_client.h"
#include "site/pay/http_date.h"

namespace {

using kx::pay::THTTP;
using kx::pay::TCookieMgr;

// Every server binds this loopback address, and the test certificate names it.
constexpr const char* kHost = "127.0.0.200";
constexpr int kPlainPort = 18200;

// Builds an address on kHost, by default plain http on kPlainPort.
std::string Url(const std::string& path, int port = kPlainPort, const char* scheme = "http") {
  return std::string(scheme) + "://" + kHost + ":" + std::to_string(port) + path;
}

// ---- the cookie store and dates -----------------------------------------------------

TEST(CookieMgr, SetCookieValuesAddReplaceAndRemove) {
  struct Case {
    const char* set_cookie;
    const char* expected;  // CookieHeader afterwards, starting from "a=1; b=2"
  };
  const Case cases[] = {
      {"c=3; path=/; HttpOnly", "a=1; b=2; c=3"},
      {"A=9", "a=9; b=2"},                                        // case ignored, place kept
      {"a=; path=/", "b=2"},                                      // empty value removes
      {"a=1; expires=Thu, 01 Jan 1998 00:00:00 GMT", "b=2"},      // past expiry removes
      {"a=5; Expires=Thu, 01 Jan 1998 00:00:00 GMT", "a=5; b=2"}, // capital E: session cookie
      {"a=7; expires=Fri, 31-Dec-2099 23:59:59 GMT", "a=7; b=2"}, // future expiry kept
      {"a=8; expires=not a date GMT", "b=2"},                     // unreadable expiry: expired
      {"pathname=x; =y; noequals", "a=1; b=2"},                   // attribute prefix, no name
      {"  d=4;\te=5 ", "a=1; b=2; d=4; e=5 "},                     // leading blanks stripped only
      {"f=x=y", "a=1; b=2; f=x=y"},                               // value after the first "="
  };
  // Each case starts from a fresh store holding a=1 and b=2, so only the third header changes the
  // outcome, and none of them sets Expired.
  for (const Case& c : cases) {
    TCookieMgr store;
    store.ParseSetCookie("a=1");
    store.ParseSetCookie("b=2");
    store.ParseSetCookie(c.set_cookie);
    EXPECT_EQ(store.CookieHeader(), c.expected) << c.set_cookie;
    EXPECT_FALSE(store.Expired);
  }
  // An empty store gives an empty header.
  EXPECT_EQ(TCookieMgr().CookieHeader(), "");
}

TEST(HttpDate, ReadsTheHttpFormsAsChinaTime) {
  auto at = [](int y, int mo, int d, int h, int mi, int s) {
    // The expected value is days plus milliseconds of the day, already in local time.
    return kx::EncodeDateTime(kx::DaysFromCivil(y, mo, d), ((h * 60 + mi) * 60 + s) * 1000LL);
  };
  // The GMT time gains eight hours: 08:49:37 becomes 16:49:37.
  EXPECT_DOUBLE_EQ(kx::pay::HttpDateToLocal("Sun, 06 Nov 1994 08:49:37 GMT"), at(1994, 11, 6, 16, 49, 37));
  // The two-digit year 94 is read as 1994, and 20:49 plus eight hours crosses into the next day at
  // 04:49.
  EXPECT_DOUBLE_EQ(kx::pay::HttpDateToLocal("Sunday, 06-Nov-94 20:49:37 GMT"), at(1994, 11, 7, 4, 49, 37));
  EXPECT_DOUBLE_EQ(kx::pay::HttpDateToLocal("Sun Nov  6 08:49:37 1994"), at(1994, 11, 6, 16, 49, 37));
  // A trailing blank with no "GMT" is still read.
  EXPECT_DOUBLE_EQ(kx::pay::HttpDateToLocal("Thu, 01 Jan 1998 00:00:00 "), at(1998, 1, 1, 8, 0, 0));
  // 20:00 plus eight hours would pass the last day of year 9999, so the result is held at
  // 23:59:59.
  EXPECT_DOUBLE_EQ(kx::pay::HttpDateToLocal("Fri, 31 Dec 9999 20:00:00 GMT"), at(9999, 12, 31, 23, 59, 59));
  // Each unreadable form gives 0: empty text, a word, an impossible date, a missing time and hour
  // 25.
  for (const char* bad : {"", "tomorrow", "31 Feb 2020 10:00:00", "Sun, 06 Nov 1994", "06 Nov 1994 25:00:00"}) {
    EXPECT_EQ(kx::pay::HttpDateToLocal(bad), 0) << bad;
  }
}

// ---- charsets -----------------------------------------------------------------------

TEST(HttpCharset, DeclarationsInTheHeaderOrAMetaTag) {
  struct Case {
    const char* headers;
    const char* body;
    uint8_t expected;
  };
  // From the cases: 1 is the GB family (GB2312, gbk, gb18030), 2 is UTF-8, 3 is Big5 and 0 is none
  // or unsupported. A charset in Content-Type wins over the body, even when it is unsupported, as
  // iso-8859-1 shows. Other headers are ignored. In the body, only a declaration inside a meta tag
  // or one before any tag counts.
  const Case cases[] = {
      {"HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=UTF-8\r\n\r\n", "", 2},
      {"HTTP/1.1 200 OK\r\ncontent-type: text/html; Charset=\"GB2312\"\r\n\r\n", "", 1},
      {"HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=big5\r\n\r\n", "<meta charset=utf-8>", 3},
      {"HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nX-Note: charset=big5\r\n\r\n",
       "<html><meta http-equiv=\"Content-Type\" content=\"text/html; charset=gbk\">", 1},
      {"HTTP/1.1 200 OK\r\n\r\n", "<head><meta charset='gb18030'></head>", 1},
      {"HTTP/1.1 200 OK\r\n\r\n", "charset=utf-8 before any tag", 2},
      {"HTTP/1.1 200 OK\r\n\r\n", "<p>set charset=utf-8 in your page</p>", 0},
      {"HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=iso-8859-1\r\n\r\n", "<meta charset=utf-8>", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(kx::pay::DetectCharset(c.headers, c.body), c.expected) << c.headers << c.body;
  }
  // ConvertBody turns the given code's bytes into UTF-8; code 2 leaves the text as it is.
  EXPECT_EQ(kx::pay::ConvertBody(kx::Utf8ToGbk("缴费通知"), 1), "缴费通知");
  EXPECT_EQ(kx::pay::ConvertBody(kx::Utf8ToCodePage("繳費", 950), 3), "繳費");
  EXPECT_EQ(kx::pay::ConvertBody("缴费", 2), "缴费");
}

TEST(HttpUrl, SplitsAndRefusesOverlongParts) {
  // User info is dropped from the host. The path keeps the query but not the fragment.
  auto p = kx::pay::CrackUrl("https://user:pw@Host.example:4086/html/a.html?x=1#top");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->Scheme, "https");
  EXPECT_EQ(p->Host, "Host.example");
  EXPECT_EQ(p->Port, 4086);
  EXPECT_EQ(p->Path, "/html/a.html?x=1");
  EXPECT_EQ(kx::pay::CrackUrl("http://h")->Path, "/");
  EXPECT_EQ(kx::pay::CrackUrl("https://h/")->Port, 443);
  // Refused: no scheme, a scheme other than http or https, an empty host, port 0, a port above
  // 65535, and a port with a non-digit.
  for (std::string bad : {"h/x", "ftp://h/x", "http://:80/x", "http://h:0/", "http://h:99999/", "http://h:8x/"}) {
    EXPECT_FALSE(kx::pay::CrackUrl(bad)) << bad;
  }
  // A host may have up to 256 characters. The path, with its leading "/", may have up to 2048.
  EXPECT_TRUE(kx::pay::CrackUrl("http://" + std::string(256, 'h') + "/"));
  EXPECT_FALSE(kx::pay::CrackUrl("http://" + std::string(257, 'h') + "/"));
  EXPECT_TRUE(kx::pay::CrackUrl("http://h/" + std::string(2047, 'p')));
  EXPECT_FALSE(kx::pay::CrackUrl("http://h/" + std::string(2048, 'p')));
  THTTP http;
  // Get on an address that CrackUrl refuses returns empty text.
  EXPECT_EQ(http.Get("http://" + std::string(300, 'h') + "/", 0), "");
}

// ---- against servers ----------------------------------------------------------------

// A self-signed certificate for the test's TLS servers.
struct TestCertificate {
  EVP_PKEY* key = nullptr;
  X509* cert = nullptr;
  // A 2048-bit RSA key and a certificate valid from an hour before now to a day after. Its subject
  // CN is kHost, the issuer is the subject itself, and it is signed with SHA-256.
  TestCertificate() {
    key = EVP_RSA_gen(2048);
    cert = X509_new();
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 86400);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(kHost), -1, -1, 0);
    X509_set_issuer_name(cert, name);
    X509_sign(cert, key, EVP_sha256());
  }
  ~TestCertificate() {
    X509_free(cert);
    EVP_PKEY_free(key);
  }
};

// Each TLS server answers /tag with its own tag, so a test can see which server replied.
void Routes(httplib::Server& s, const std::string& tag) {
  s.Get("/tag", [tag](const httplib::Request&, httplib::Response& res) { res.set_content(tag, "text/plain"); });
}

class HttpServers : public ::testing::Test {
 protected:
  // One certificate is created per suite and shared by every TLS server in it.
  static void SetUpTestSuite() { cert_ = new TestCertificate; }
  static void TearDownTestSuite() { delete cert_; }

  void SetUp() override {
    auto& s = plain_;
    // The relative "a/b" ends at /a/b, not /x/a/b, so the client resolves it against the scheme
    // and authority only.
    s.Get("/x/page", [](const httplib::Request&, httplib::Response& res) {
      res.status = 302;
      res.set_header("Location", "a/b");
    });
    // Echoes the Cookie header, which shows what the client sent on the followed request.
    s.Get("/a/b", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content("at a/b cookie=" + req.get_header_value("Cookie"), "text/plain");
    });
    // /hop/N redirects to /hop/N-1 (relative, absolute path) ... /hop/0 answers.
    s.Get(R"(/hop/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
      const int n = std::stoi(req.matches[1]);
      if (n == 0) {
        res.set_content("landed", "text/plain");
        return;
      }
      // Each hop's body names it, so a client that stops early shows where it stopped.
      res.status = 301;
      res.set_header("Location", "/hop/" + std::to_string(n - 1));
      res.set_content("hop " + std::to_string(n), "text/plain");
    });
    // Sets two cookies, one with a capital-E Expires in the past, then redirects with an absolute
    // address.
    s.Get("/login", [](const httplib::Request&, httplib::Response& res) {
      res.set_header("Set-Cookie", "sid=abc; path=/; HttpOnly");
      res.set_header("Set-Cookie", "lang=zh; Expires=Thu, 01 Jan 1998 00:00:00 GMT");
      res.status = 302;
      res.set_header("Location", "http://127.0.0.200:18200/a/b");
    });
    // Reports each listed header as "[value]", or "none" when it is absent.
    s.Get("/headers", [](const httplib::Request& req, httplib::Response& res) {
      std::string out = "path=" + req.path;
      for (const char* name : {"Accept", "Accept-Language", "Cookie", "Referer", "X-Extra", "User-Agent"}) {
        out += std::string("\n") + name + "=" + (req.has_header(name) ? "[" + req.get_header_value(name) + "]" : "none");
      }
      res.set_content(out, "text/plain");
    });
    s.Get("/other", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content("other " + req.get_header_value("X-Extra"), "text/plain");
    });
    s.Get("/gbk", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(kx::Utf8ToGbk("<html>缴费通知</html>"), "text/html; charset=GBK");
    });
    s.Get("/meta-big5", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("<meta charset=\"big5\">" + kx::Utf8ToCodePage("繳費通知", 950), "text/html");
    });
    s.Get("/big", [](const httplib::Request&, httplib::Response& res) {
      std::string body(10000, 'x');
      body[4100] = '\0';  // cuts the second piece short
      res.set_content(body, "application/octet-stream");
    });
    // Proxied requests arrive with the whole address as their target.
    s.Get(R"(http://.*)", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content("proxied " + req.target + " auth=" + req.get_header_value("Proxy-Authorization"),
                      "text/plain");
    });
    Start(plain_, kPlainPort);

    // The three TLS servers share one certificate. Ports 4086 and 4017 are the ones the client
    // treats specially; 18201 is an ordinary port.
    tls_4086_ = std::make_unique<httplib::SSLServer>(cert_->cert, cert_->key);
    tls_4017_ = std::make_unique<httplib::SSLServer>(cert_->cert, cert_->key);
    tls_other_ = std::make_unique<httplib::SSLServer>(cert_->cert, cert_->key);
    Routes(*tls_4086_, "tls 4086");
    Routes(*tls_4017_, "tls 4017");
    Routes(*tls_other_, "tls 18201");
    Start(*tls_4086_, 4086);
    Start(*tls_4017_, 4017);
    Start(*tls_other_, 18201);
  }
  // Every server is stopped before any thread is joined; a join on a running server would not
  // return.
  void TearDown() override {
    for (httplib::Server* s : servers_) s->stop();
    for (std::thread& t : threads_) t.join();
  }
  void Start(httplib::Server& s, int port) {
    // Binding before the thread starts makes a busy port fail here, in setup.
    ASSERT_TRUE(s.bind_to_port(kHost, port)) << port;
    servers_.push_back(&s);
    // The thread holds a reference to a fixture member, which lives until TearDown joins the
    // thread.
    threads_.emplace_back([&s] { s.listen_after_bind(); });
    // A stop before the loop runs would be lost and the join would wait forever.
    while (!s.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }

  static TestCertificate* cert_;
  httplib::Server plain_;
  std::unique_ptr<httplib::SSLServer> tls_4086_, tls_4017_, tls_other_;
  std::vector<httplib::Server*> servers_;
  std::vector<std::thread> threads_;
};
TestCertificate* HttpServers::cert_ = nullptr;

TEST_F(HttpServers, RelativeRedirectResolvesAgainstSchemeAndAuthority) {
  THTTP http;
  EXPECT_EQ(http.Get(Url("/x/page"), 0), "at a/b cookie=");
  // BaseUrl keeps the scheme and authority with an empty path.
  EXPECT_EQ(http.BaseUrl, Url(""));
  // The budget starts at eight and one redirect was followed.
  EXPECT_EQ(http.MaxRedirects, 7);
  EXPECT_EQ(http.StatusCode(), 200);
  EXPECT_GE(http.ElapsedMs, 0);
}

TEST_F(HttpServers, AnObjectFollowsEightRedirectsOverItsLife) {
  THTTP http;
  // All eight hops are followed, which spends the whole budget.
  EXPECT_EQ(http.Get(Url("/hop/8"), 0), "landed");
  EXPECT_EQ(http.MaxRedirects, 0);
  // The budget is spent: the next Location is only kept.
  ASSERT_TRUE(http.OpenRequest(Url("/hop/1"), "GET", 0));
  EXPECT_TRUE(http.ReceiveResponse());
  EXPECT_EQ(http.Location, "/hop/0");
  EXPECT_EQ(http.StatusCode(), 301);
  // 0xFFFFFFFF as the byte limit reads the whole body.
  EXPECT_EQ(http.ReadBody(0, 0xFFFFFFFFu), "hop 1");
  http.CloseRequest(true);

  THTTP fresh;
  // A new object follows eight of the nine hops, then returns the body of hop 1 and keeps its
  // Location.
  EXPECT_EQ(fresh.Get(Url("/hop/9"), 0), "hop 1");
  EXPECT_EQ(fresh.Location, "/hop/0");
}

TEST_F(HttpServers, CookiesTravelWithLaterRequestsAndRedirects) {
  THTTP http;
  // Set on the redirect, sent on the followed request; the capital-E expiry
  // keeps "lang" as a session cookie.
  EXPECT_EQ(http.Get(Url("/login"), 0), "at a/b cookie=sid=abc; lang=zh");
  // Both cookies stay in the object's store after the request.
  EXPECT_EQ(http.Cookies.CookieHeader(), "sid=abc; lang=zh");

}

// The request head exactly as sent: one connection, answered with its own
// head as the body.
std::string RawHead(THTTP& http, const std::string& verb) {
  // A port of its own, apart from the fixture's servers.
  const int port = 18203;
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  // SO_REUSEADDR lets the next call bind the same port while the previous socket is still closing.
  setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  inet_pton(AF_INET, kHost, &addr.sin_addr);
  // The marker text makes the callers' comparisons fail visibly instead of hanging.
  if (bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(listener, 1) != 0) {
    close(listener);
    return "no listener";
  }
  // Accepts one connection and reads only until the blank line that ends the head; a body is never
  // read.
  std::thread peer([listener] {
    const int c = accept(listener, nullptr, nullptr);
    std::string head;
    char buf[1024];
    while (head.find("\r\n\r\n") == std::string::npos) {
      const ssize_t n = recv(c, buf, sizeof buf, 0);
      if (n <= 0) break;
      head.append(buf, size_t(n));
    }
    const std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(head.size()) +
                               "\r\nConnection: close\r\n\r\n" + head;
    // MSG_NOSIGNAL keeps a closed client from raising SIGPIPE in the test process.
    send(c, answer.data(), answer.size(), MSG_NOSIGNAL);
    close(c);
  });
  std::string seen;
  if (http.OpenRequest(Url("/raw", port), verb, 0) && http.ReceiveResponse()) seen = http.ReadBody(0, 1 << 20);
  http.CloseRequest(true);
  // The peer is joined before the listener closes, because it accepts on that socket.
  peer.join();
  close(listener);
  return seen;
}

TEST_F(HttpServers, HeadersInTheirOrderWithAnEmptyCookie) {
  THTTP http;
  http.RequestHeaders = "X-Extra: one\r\nX-Last: two";
  std::string seen = RawHead(http, "GET");
  // Traced from the expected text: Accept, Accept-Language and an empty Cookie line come first,
  // then the RequestHeaders lines in their order, each ending in CRLF.
  EXPECT_EQ(seen.substr(0, seen.find("\r\n")), "GET /raw HTTP/1.1");
  const size_t accept = seen.find("\r\nAccept: */*\r\nAccept-Language: zh-cn\r\nCookie:\r\n"
                                  "X-Extra: one\r\nX-Last: two\r\n");
  EXPECT_NE(accept, std::string::npos) << seen;
  EXPECT_NE(seen.find("\r\nUser-Agent: Mozilla/5.0 (compatible; MSIE 9.0; Windows NT 6.1)\r\n"),
            std::string::npos) << seen;

  http.Cookies.SetValue("sid", "abc");
  http.RequestHeaders.clear();
  seen = RawHead(http, "POST");
  EXPECT_EQ(seen.substr(0, seen.find("\r\n")), "POST /raw HTTP/1.1");
  // A POST adds the form Content-Type right after the Cookie line.
  EXPECT_NE(seen.find("\r\nCookie: sid=abc\r\nContent-Type: application/x-www-form-urlencoded\r\n"),
            std::string::npos) << seen;
}

TEST_F(HttpServers, ExtraHeadersRefererAndTheRequestLineOverride) {
  // The first three arguments are the proxy, its user and its password (see the proxy test); empty
  // ones mean no proxy. The fourth replaces the User-Agent.
  THTTP http("", "", "", "kx-test/1");
  http.Referer = "http://example.test/from";
  http.RequestHeaders = "X-Extra: one";
  const std::string seen = http.Get(Url("/headers"), 0);
  EXPECT_NE(seen.find("path=/headers\n"), std::string::npos) << seen;
  EXPECT_NE(seen.find("\nX-Extra=[one]"), std::string::npos) << seen;
  EXPECT_NE(seen.find("\nReferer=[http://example.test/from]"), std::string::npos) << seen;
  EXPECT_NE(seen.find("\nUser-Agent=[kx-test/1]"), std::string::npos) << seen;
  // Get leaves RequestHeaders ending in CRLF.
  EXPECT_EQ(http.RequestHeaders, "X-Extra: one\r\n");

  // RequestHeaders that begin with a request line replace the client's own. The verb is accepted
  // in lower case, and the server sees /other.
  http.RequestHeaders = "get /other HTTP/1.1\r\nX-Extra: two\r\n";
  EXPECT_EQ(http.Get(Url("/headers"), 0), "other two");
}

TEST_F(HttpServers, BodiesConvertedByDeclaredOrDetectedCharset) {
  THTTP http;
  // Code 4 asks for detection and conversion to UTF-8; Charset records what was found.
  EXPECT_EQ(http.Get(Url("/gbk"), 4), "<html>缴费通知</html>");
  EXPECT_EQ(http.Charset, 1);
  EXPECT_NE(http.ResponseHeaders.find("HTTP/1.1 200 OK\r\n"), std::string::npos);
  EXPECT_NE(http.ResponseHeaders.find("\r\nContent-Type: text/html; charset=GBK\r\n"), std::string::npos);
  // Code 0 returns the raw bytes and leaves Charset at 0.
  EXPECT_EQ(http.Get(Url("/gbk"), 0), kx::Utf8ToGbk("<html>缴费通知</html>"));
  EXPECT_EQ(http.Charset, 0);
  // When no header declares a charset, it comes from the meta tag.
  EXPECT_EQ(http.Get(Url("/meta-big5"), 4), "<meta charset=\"big5\">繳費通知");
  EXPECT_EQ(http.Charset, 3);
}

TEST_F(HttpServers, ReadBodyStopsAtTheByteLimitInsideAPiece) {
  THTTP http;
  ASSERT_TRUE(http.OpenRequest(Url("/big"), "GET", 0));
  ASSERT_TRUE(http.ReceiveResponse());
  const std::string part = http.ReadBody(0, 5000);
  // 4096 bytes, then the second piece up to its zero byte (4 bytes).
  EXPECT_EQ(part, std::string(4100, 'x'));
  // BytesRead counts the 5000 bytes taken from the wire, while the text stops at the zero byte.
  EXPECT_EQ(http.BytesRead, 5000u);
  http.CloseRequest(true);

  ASSERT_TRUE(http.OpenRequest(Url("/big"), "GET", 0));
  ASSERT_TRUE(http.ReceiveResponse());
  // A limit below one piece returns exactly that many bytes.
  EXPECT_EQ(http.ReadBody(0, 3000), std::string(3000, 'x'));
  EXPECT_EQ(http.BytesRead, 3000u);
}

TEST_F(HttpServers, TlsByPortAndScheme) {
  THTTP http;
  // 4086 speaks TLS even to an http address and accepts the unknown issuer.
  EXPECT_EQ(http.Get(Url("/tag", 4086, "http"), 0), "tls 4086");
  EXPECT_EQ(http.Get(Url("/tag", 4086, "https"), 0), "tls 4086");
  // 4017 speaks TLS but verifies the certificate: this one is refused.
  EXPECT_EQ(http.Get(Url("/tag", 4017, "https"), 0), "");
  // An https address on another port is not sent in clear: TLS, verified.
  EXPECT_EQ(http.Get(Url("/tag", 18201, "https"), 0), "");
  // A plain request to a TLS server fails and returns empty text.
  EXPECT_EQ(http.Get(Url("/tag", 18201, "http"), 0), "");
}

TEST_F(HttpServers, NamedProxyWithCredentials) {
  // Proxy "host:port", then the user and password.
  THTTP http(std::string(kHost) + ":" + std::to_string(kPlainPort), "pay", "secret");
  EXPECT_TRUE(http.UseProxy);
  // The proxy receives the whole address as its target, with Basic credentials built from the user
  // and password.
  EXPECT_EQ(http.Get("http://site.example/p?q=1", 0),
            "proxied http://site.example/p?q=1 auth=Basic cGF5OnNlY3JldA==");
}

std::string ReadLogs() {
  std::string all;
  const char* folder = DebugLogFolder();
  if (DIR* dir = opendir(folder)) {
    while (dirent* e = readdir(dir)) {
      // rfind at position 0 is a prefix test: only this test program's log files are read.
      if (std::string_view(e->d_name).rfind("site_pay_http_test", 0) != 0) continue;
      std::ifstream in(std::string(folder) + "/" + e->d_name);
      std::stringstream text;
      text << in.rdbuf();
      all += text.str();
    }
    closedir(dir);
  }
  return all;
}

TEST_F(HttpServers, FailuresGiveEmptyTextAndALogLine) {
  THTTP http;
  // Nobody listens on 18209, so the request fails and the failure is logged.
  EXPECT_EQ(http.Get(Url("/tag", 18209), 0), "");  // nobody listens
  EXPECT_NE(ReadLogs().find("SendRequest Fail! error:7"), std::string::npos);
  // Text that CrackUrl cannot parse makes OpenRequest return false.
  EXPECT_FALSE(http.OpenRequest("not a url", "GET", 0));
  EXPECT_EQ(http.Get("", 4), "");
}

}  // namespace
