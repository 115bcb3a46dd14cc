// The sandbox's web side and update server as curl sees them: the update
// descriptor from the database, HEAD sizes, byte ranges with Content-Range,
// and the file faults (failing range, no range, dropped body, slow line),
// published through the admin interface.
#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>

#include <nlohmann/json.hpp>

#include "kxhttp/http.h"
#include "sandbox/sandbox.h"
#include "sandbox/web_server.h"

namespace {

using namespace std::chrono_literals;
using kx::http::Method;
using kx::http::Perform;
using kx::http::Request;
using nlohmann::json;

constexpr const char* kAddress = "127.0.0.191";

// Deterministic test bytes: byte i is (i*131 + i/251) & 0xff, e.g. 0, 131, 6 for i = 0, 1, 2, so
// ranges of the file differ from each other.
std::string Bytes(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = char((i * 131 + i / 251) & 0xff);
  return s;
}

class SandboxUpdates : public testing::Test {
 protected:
  void SetUp() override {
    kx::sandbox::SandboxOptions o;
    o.listen = kAddress;
    // Admin port 0; the port actually bound is read back from admin_port() after Start.
    o.admin_port = 0;
    box_ = std::make_unique<kx::sandbox::Sandbox>(o);
    box_->Start();
    admin_ = std::make_unique<httplib::Client>(kAddress, box_->admin_port());
  }

  // One curl request with an optional byte range and verb and a 5-second read timeout.
  kx::http::Result Get(const std::string& url, std::optional<kx::http::ByteRange> range = {},
                       Method verb = Method::Get) {
    Request r;
    r.Verb = verb;
    r.Url = url;
    r.Range = range;
    r.ReadTimeout = 5000ms;
    return Perform(r);
  }

  std::unique_ptr<kx::sandbox::Sandbox> box_;
  std::unique_ptr<httplib::Client> admin_;
};

TEST_F(SandboxUpdates, PublishedThroughAdminTheDescriptorAndFileAreServed) {
  const std::string data = Bytes(1000);
  // Upload the file through the admin interface, then publish an update that points at it.
  auto put = admin_->Put("/files?path=/dl/pc/ZIReze_ZENTA/setup.sh", data, "application/octet-stream");
  ASSERT_TRUE(put);
  ASSERT_EQ(put->status, 200) << put->body;
  auto pub = admin_->Post("/updates",
                          R"({"program":"ZIReze_ZENTA","ver":"1.0.5","isforce":2,"file":"setup.sh"})",
                          "application/json");
  ASSERT_EQ(pub->status, 200) << pub->body;

  const std::string web = "http://" + std::string(kAddress) + ":8080";
  auto d = Get(web + "/dl/pc/ZIReze_ZENTA/update.txt");
  ASSERT_TRUE(d.Ok()) << d.Describe();
  ASSERT_EQ(d.Status, 200);
  const json descriptor = json::parse(d.Body);
  EXPECT_EQ(descriptor["Ver"], "1.0.5");
  // isforce is posted as a number but comes back in the descriptor as the text "2"; the download
  // URL points at port 8028, not the 8080 web port.
  EXPECT_EQ(descriptor["IsForce"], "2");
  EXPECT_EQ(descriptor["FileName"], "setup.sh");
  const std::string url = descriptor["DownloadUrl"];
  EXPECT_EQ(url, "http://127.0.0.191:8028/dl/pc/ZIReze_ZENTA/setup.sh");

  // A program with nothing published has no descriptor.
  EXPECT_EQ(Get(web + "/dl/pc/VMSWaitCar/update.txt").Status, 404);

  // HEAD reports the full 1000-byte length.
  auto head = Get(url, {}, Method::Head);
  ASSERT_TRUE(head.Ok());
  EXPECT_EQ(head.Status, 200);
  EXPECT_EQ(head.ContentLength, 1000);
  EXPECT_EQ(Get(url).Body, data);

  // A descriptor served as given, not JSON.
  auto raw = admin_->Post("/updates", R"({"program":"ZIReze_ZENTA","body":"<html>"})", "application/json");
  ASSERT_EQ(raw->status, 200);
  EXPECT_EQ(Get(web + "/dl/pc/ZIReze_ZENTA/update.txt").Body, "<html>");
  // Bad admin requests get 400 or 404, never a crash.
  EXPECT_EQ(admin_->Post("/updates", R"({"program":"ZIReze_ZENTA","ver":"1","file":"none.exe"})",
                         "application/json")->status, 404);
  EXPECT_EQ(admin_->Post("/files/faults", R"({"path":"/x","kind":"melt"})", "application/json")->status, 400);
  EXPECT_EQ(admin_->Put("/files?path=../etc", "x", "text/plain")->status, 400);
}

TEST_F(SandboxUpdates, RangesAnswerWhatCurlExpects) {
  // Files can also be placed directly, bypassing the admin interface.
  box_->update_files().Put("/dl/pc/P/f.bin", Bytes(1000));
  const std::string url = box_->UpdateUrl("/dl/pc/P/f.bin");
  struct Case {
    int64_t first, last;
    long status;
    std::string content_range;
    int64_t from, length;
  } cases[] = {
      {0, 99, 206, "bytes 0-99/1000", 0, 100},
      {900, 1000, 206, "bytes 900-999/1000", 900, 100},  // cut to the file
      {999, 999, 206, "bytes 999-999/1000", 999, 1},
      {1000, 1000, 416, "bytes */1000", 0, 0},
  };
  const std::string data = Bytes(1000);
  for (const auto& c : cases) {
    auto r = Get(url, kx::http::ByteRange{c.first, c.last});
    ASSERT_TRUE(r.Ok()) << r.Describe();
    EXPECT_EQ(r.Status, c.status) << c.first;
    EXPECT_EQ(r.Header("Content-Range"), c.content_range) << c.first;
    if (c.status == 206) {
      EXPECT_EQ(r.Body, data.substr(size_t(c.from), size_t(c.length)));
    }
  }
  bool unsatisfiable = false;
  // More than one range is not parsed; a suffix range of 3 over 10 bytes gives 7-9.
  EXPECT_FALSE(kx::sandbox::ParseRange("bytes=0-1,5-6", 10, unsatisfiable));
  auto suffix = kx::sandbox::ParseRange("bytes=-3", 10, unsatisfiable);
  ASSERT_TRUE(suffix);
  EXPECT_EQ(suffix->first, 7);
  EXPECT_EQ(suffix->last, 9);
  EXPECT_EQ(Get(box_->UpdateUrl("/dl/pc/P/none.bin")).Status, 404);
}

TEST_F(SandboxUpdates, FileFaultsApplyAsArmed) {
  auto& files = box_->update_files();
  const std::string data = Bytes(200000);
  files.Put("/dl/pc/P/f.bin", data);
  const std::string url = box_->UpdateUrl("/dl/pc/P/f.bin");

  // A failing range fails its count, then serves; other ranges are untouched.
  files.ArmFault("/dl/pc/P/f.bin", "fail_range", 2, 100, 0);
  EXPECT_EQ(Get(url, kx::http::ByteRange{0, 99}).Status, 206);
  EXPECT_EQ(Get(url, kx::http::ByteRange{100, 199}).Status, 503);
  EXPECT_EQ(Get(url, kx::http::ByteRange{100, 199}).Status, 503);
  EXPECT_EQ(Get(url, kx::http::ByteRange{100, 199}).Status, 206);

  // 200 with the whole file instead of the range.
  files.ArmFault("/dl/pc/P/f.bin", "no_range", 1, -1, 0);
  auto whole = Get(url, kx::http::ByteRange{0, 9});
  EXPECT_EQ(whole.Status, 200);
  EXPECT_EQ(whole.Body.size(), data.size());
  EXPECT_EQ(Get(url, kx::http::ByteRange{0, 9}).Status, 206);

  // The connection drops half-way: curl reports the short body.
  files.ArmFault("/dl/pc/P/f.bin", "drop", 1, -1, 0);
  auto dropped = Get(url);
  EXPECT_FALSE(dropped.Ok());
  EXPECT_LT(dropped.BytesReceived, int64_t(data.size()));
  EXPECT_EQ(Get(url).Body, data);

  // 100 KB/s for each connection: 50 KB take about half a second, a HEAD is
  // not slowed.
  files.ArmFault("/dl/pc/P/f.bin", "rate", 0, -1, 100000);
  const auto t0 = std::chrono::steady_clock::now();
  auto slow = Get(url, kx::http::ByteRange{0, 49999});
  const auto took = std::chrono::steady_clock::now() - t0;
  EXPECT_EQ(slow.Body, data.substr(0, 50000));
  EXPECT_GE(took, 400ms);
  EXPECT_EQ(Get(url, {}, Method::Head).ContentLength, int64_t(data.size()));

  // With all faults cleared the file is served whole again.
  files.ClearFaults();
  EXPECT_EQ(Get(url).Body, data);
}

}  // namespace
