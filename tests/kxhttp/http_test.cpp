// The HTTP layer against a real HTTP server on loopback: bodies, HEAD sizes,
// ranges, redirects, time-outs, stopping a transfer and error results.
#include <httplib.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "kxhttp/http.h"

namespace {

using namespace std::chrono_literals;
using kx::http::Method;
using kx::http::Perform;
using kx::http::Request;

constexpr const char* kHost = "127.0.0.190";
constexpr int kPort = 18190;

std::string Url(const std::string& path) {
  return "http://" + std::string(kHost) + ":" + std::to_string(kPort) + path;
}

class Http : public ::testing::Test {
 protected:
  // Every route is registered before the socket is bound and the accept loop starts, so no request
  // can reach a server that lacks its handler.
  void SetUp() override {
    server_.Get("/hello", [](const httplib::Request& req, httplib::Response& res) {
      // Echoes the client's User-Agent back as a response header, so the test can check the value
      // Perform sent.
      res.set_header("X-Agent", req.get_header_value("User-Agent"));
      // The body mixes three-byte UTF-8 characters with ASCII, so its byte count differs from its
      // character count; ContentLength is compared with Body.size() in bytes.
      res.set_content("你好, world", "text/plain; charset=utf-8");
    });
    server_.Get("/moved", [](const httplib::Request&, httplib::Response& res) {
      // The test expects this to arrive as status 302 with Location "/hello".
      res.set_redirect("/hello");
    });
    // A body without a length (chunked).
    server_.Get("/chunked", [](const httplib::Request&, httplib::Response& res) {
      // The provider writes three bytes and ends the stream; no total length is announced, so the
      // client should leave ContentLength empty.
      res.set_chunked_content_provider("text/plain", [](size_t, httplib::DataSink& sink) {
        sink.write("abc", 3);
        sink.done();
        return true;
      });
    });
    // Silent for longer than the client waits.
    server_.Get("/slow", [](const httplib::Request&, httplib::Response& res) {
      // Three seconds is longer than the 1000 ms read time-out the test sets, so the client gives
      // up before any byte arrives.
      std::this_thread::sleep_for(3s);
      res.set_content("late", "text/plain");
    });
    // Big and steady: 1 MiB in 64 KiB pieces.
    server_.Get("/big", [](const httplib::Request&, httplib::Response& res) {
      // The full size (1 << 20 = 1048576) is announced up front, which is what a HEAD request
      // reports; the body needs at least 16 provider calls of up to 64 KiB, each pausing 5 ms, so
      // a client that stops early gets only part of it.
      res.set_content_provider(1 << 20, "application/octet-stream",
                               [](size_t offset, size_t length, httplib::DataSink& sink) {
                                 // Each piece is filled with one letter chosen by its offset:
                                 // offset 0 gives 'a', offset 65536 gives 65536 % 26 = 16, i.e.
                                 // 'q'.
                                 std::string piece(std::min<size_t>(length, 65536), char('a' + offset % 26));
                                 sink.write(piece.data(), piece.size());
                                 std::this_thread::sleep_for(5ms);
                                 return true;
                               });
    });
    // Always answers 206 with a fixed Content-Range and ten bytes, whatever range was asked, and
    // echoes the raw Range header for inspection.
    server_.Get("/range", [](const httplib::Request& req, httplib::Response& res) {
      res.status = 206;
      res.set_header("X-Range", req.get_header_value("Range"));
      res.set_header("Content-Range", "bytes 10-19/100");
      res.set_content("0123456789", "application/octet-stream");
      // Emptying the parsed ranges keeps the ten bytes as the whole body, instead of letting the
      // server library slice them again by the requested range; the handler only gets a const
      // request, hence the cast.
      const_cast<httplib::Request&>(req).ranges.clear();
    });
    server_.Post("/echo", [](const httplib::Request& req, httplib::Response& res) {
      // Body and extra header are joined with '|', so a single comparison checks that both
      // arrived.
      res.set_content(req.body + "|" + req.get_header_value("X-Extra"), "text/plain");
    });
    // Binding on the test thread makes a port clash fail the fixture at once, and the socket is
    // already listening before any test sends a request; the worker thread then only runs the
    // accept loop.
    ASSERT_TRUE(server_.bind_to_port(kHost, kPort));
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  void TearDown() override {
    // stop() makes listen_after_bind return, which lets the join finish.
    server_.stop();
    thread_.join();
  }

  httplib::Server server_;
  std::thread thread_;
};

TEST_F(Http, GetReadsStatusHeadersAndBodyWithTheUserAgent) {
  Request r;
  r.Url = Url("/hello");
  r.UserAgent = "Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.0; Maxthon)";
  const auto res = Perform(r);
  ASSERT_TRUE(res.Ok()) << res.Describe();
  EXPECT_EQ(res.Status, 200);
  EXPECT_EQ(res.Body, "你好, world");
  EXPECT_EQ(res.Header("x-agent"), r.UserAgent);
  EXPECT_EQ(res.ContentLength, int64_t(res.Body.size()));
}

TEST_F(Http, HeadGivesTheLengthOrNothingWithoutTheBody) {
  Request r;
  r.Verb = Method::Head;
  r.Url = Url("/big");
  auto res = Perform(r);
  ASSERT_TRUE(res.Ok()) << res.Describe();
  // The size comes from the HEAD response's header alone; no body bytes are read.
  EXPECT_EQ(res.ContentLength, int64_t(1 << 20));
  EXPECT_TRUE(res.Body.empty());

  r.Verb = Method::Get;
  r.Url = Url("/chunked");
  res = Perform(r);
  ASSERT_TRUE(res.Ok()) << res.Describe();
  EXPECT_EQ(res.Body, "abc");
  // The chunked response has a body but no length, so ContentLength stays empty rather than being
  // set to the byte count.
  EXPECT_FALSE(res.ContentLength.has_value());
}

TEST_F(Http, RedirectsAreFollowedOnlyWhenAsked) {
  Request r;
  r.Url = Url("/moved");
  auto res = Perform(r);
  ASSERT_TRUE(res.Ok());
  // Without FollowRedirects, the 302 response itself is the result.
  EXPECT_EQ(res.Status, 302);
  EXPECT_EQ(res.Header("Location"), "/hello");

  r.FollowRedirects = true;
  res = Perform(r);
  ASSERT_TRUE(res.Ok());
  EXPECT_EQ(res.Status, 200);
  EXPECT_EQ(res.Body, "你好, world");
  // EffectiveUrl reports the URL that produced the final response, not the one requested.
  EXPECT_EQ(res.EffectiveUrl, Url("/hello"));
  // Only the last response's headers are kept.
  EXPECT_EQ(res.Header("Location"), "");
}

TEST_F(Http, RangeIsSentAndTheAnswerReadable) {
  Request r;
  r.Url = Url("/range");
  r.Range = kx::http::ByteRange{10, 19};
  const auto res = Perform(r);
  ASSERT_TRUE(res.Ok()) << res.Describe();
  EXPECT_EQ(res.Status, 206);
  // ByteRange holds both ends inclusive, so {10, 19} goes out as "bytes=10-19".
  EXPECT_EQ(res.Header("X-Range"), "bytes=10-19");
  const auto cr = kx::http::ParseContentRange(res.Header("Content-Range"));
  ASSERT_TRUE(cr);
  EXPECT_EQ(cr->First, 10);
  EXPECT_EQ(cr->Last, 19);
  EXPECT_EQ(cr->Total, 100);
}

TEST_F(Http, PostSendsBodyAndExtraHeaders) {
  Request r;
  r.Verb = Method::Post;
  r.Url = Url("/echo");
  r.Body = "a=1&b=2";
  r.Headers = {"X-Extra: 额外"};
  const auto res = Perform(r);
  ASSERT_TRUE(res.Ok()) << res.Describe();
  EXPECT_EQ(res.Body, "a=1&b=2|额外");
}

TEST_F(Http, ReadTimeOutEndsAQuietTransfer) {
  Request r;
  r.Url = Url("/slow");
  r.ReadTimeout = 1000ms;
  const auto res = Perform(r);
  EXPECT_FALSE(res.Ok());
  // A time-out is not a caller stop, so Aborted stays false.
  EXPECT_FALSE(res.Aborted);
  EXPECT_EQ(res.CurlCode, 28);  // CURLE_OPERATION_TIMEDOUT
  EXPECT_FALSE(res.Error.empty());
}

TEST_F(Http, CallerStopsATransferThreeWays) {
  std::atomic<bool> abort{false};
  Request base;
  base.Url = Url("/big");

  Request by_sink = base;
  int64_t seen = 0;
  by_sink.OnData = [&](const char*, size_t n) {
    seen += int64_t(n);
    // Returning false once 100000 bytes have been counted asks Perform to stop; that happens
    // during the second 64 KiB piece, well before 1 MiB.
    return seen < 100000;
  };
  Request by_progress = base;
  // The progress callback stops the transfer the same way, using the received count it is given.
  by_progress.OnProgress = [](int64_t received, int64_t) { return received < 100000; };
  Request by_flag = base;
  by_flag.Abort = &abort;
  by_flag.OnData = [&](const char*, size_t) {
    // The first data callback sets the shared flag; Perform is expected to notice the flag and
    // stop even though the callback itself returns true.
    abort = true;
    return true;
  };
  // All three ways must end the same way: not Ok, Aborted set, fewer than 1 MiB received, and the
  // description "stopped".
  for (const Request* r : {&by_sink, &by_progress, &by_flag}) {
    const auto res = Perform(*r);
    EXPECT_FALSE(res.Ok());
    EXPECT_TRUE(res.Aborted);
    EXPECT_LT(res.BytesReceived, int64_t(1 << 20));
    EXPECT_EQ(res.Describe(), "stopped");
  }
}

TEST(HttpErrors, RefusedConnectionAndBadAddressesGiveErrorTexts) {
  // Three failures that come before any HTTP response: a refused port, a scheme other than http,
  // and text that is no URL; Status therefore stays 0.
  for (const char* url : {"http://127.0.0.190:1/none", "ftp://127.0.0.190/x", "not a url"}) {
    Request r;
    r.Url = url;
    r.ConnectTimeout = 2000ms;
    const auto res = Perform(r);
    EXPECT_FALSE(res.Ok()) << url;
    EXPECT_FALSE(res.Error.empty()) << url;
    EXPECT_EQ(res.Status, 0) << url;
  }
}

// Both ends are inclusive and must satisfy first <= last < total; "*" as the total gives -1, and
// the unit is matched without regard to case, while any other unit, a missing end or a missing
// total is rejected.
TEST(HttpContentRange, ReadsOnlyWellFormedValues) {
  struct Case {
    const char* text;
    bool ok;
    int64_t first, last, total;
  } cases[] = {
      {"bytes 0-99/1000", true, 0, 99, 1000},
      {"bytes 900-999/1000", true, 900, 999, 1000},
      {"BYTES 5-5/*", true, 5, 5, -1},
      {"bytes 10-5/100", false, 0, 0, 0},
      {"bytes 0-100/100", false, 0, 0, 0},
      {"bytes -5/100", false, 0, 0, 0},
      {"items 0-1/2", false, 0, 0, 0},
      {"bytes 0-1", false, 0, 0, 0},
      {"", false, 0, 0, 0},
  };
  for (const auto& c : cases) {
    const auto r = kx::http::ParseContentRange(c.text);
    ASSERT_EQ(r.has_value(), c.ok) << c.text;
    if (!r) continue;
    EXPECT_EQ(r->First, c.first) << c.text;
    EXPECT_EQ(r->Last, c.last) << c.text;
    EXPECT_EQ(r->Total, c.total) << c.text;
  }
}

}  // namespace
