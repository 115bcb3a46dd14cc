/*
 * Tests RemoteCall, the client's call to a named method on a named server, against a scripted peer
 * on loopback. A fixture points a fresh data module at the peer and installs it as the global DM,
 * because RemoteCall goes through that global. The tests check the frame sent (command, four
 * header values, then the parameters) and how result slots are filled, emptied or left alone. They
 * also check that a damaged reply throws without leaving a lock held, and that concurrent callers
 * never read each other's replies. RunLogged is checked for catching an exception and writing it
 * to the debug log.
 */
#include "clientlib/remote_call.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "clientlib/dm.h"
#include "clientlib/global_context.h"
#include "clientlib/settings.h"
#include "clientlib/wire.h"
#include "kxdebuglog/kxdebuglog.h"
#include "tests/support/script_peer.h"
#include "tests/support/temp_dir.h"

namespace kx {
namespace {

using test::PeerAction;
using test::PeerRequest;
using test::PeerScript;
using test::ScriptPeer;

// Joins the text of every .log file in the debug log folder, so a test can search all of it
// without knowing which file was written.
std::string LogText() {
  std::string all;
  for (const auto& e : std::filesystem::directory_iterator(DebugLogFolder()))
    if (e.path().extension() == ".log") all += test::ReadFile(e.path());
  return all;
}

// A data module connected to a script peer, installed as DM.
class RemoteCallTest : public testing::Test {
 protected:
  void SetUp() override {
    // An empty temporary root keeps any settings file on this machine from changing the connection
    // under test.
    SetRootFolderOverride(root.path().string());  // no Host.cfg: nothing configured
    dm = std::make_unique<TDM>();
    dm->MainConnection->Host = peer.address();
    dm->MainConnection->Port = peer.port();
    dm->MainConnection->Open();
    // A failed connect stops SetUp here, before DM is installed.
    ASSERT_TRUE(dm->MainConnection->Connected());
    DM = dm.get();
  }
  void TearDown() override {
    // DM is cleared before the module is destroyed, so the global never points at a freed object.
    DM = nullptr;
    dm.reset();
    SetRootFolderOverride("");
  }

  test::TempDir root;
  // A loopback address of its own for this peer.
  ScriptPeer peer{"127.0.0.40"};
  std::unique_ptr<TDM> dm;
};

TEST_F(RemoteCallTest, SendsCommand9WithCountsNamesAndParameters) {
  struct Case {
    std::vector<Variant> params;
    size_t results;
  };
  const Case cases[] = {
      {{}, 2},  // no parameters: only the four header values travel
      {{Variant::Text("科目二训练场"), Variant::Int32(-7), Variant::Byte(200),
        Variant::Bool(true), Variant::Null(), Variant()},
       1},
  };
  // Counts requests so far: the peer must have seen request n before the last recorded one is
  // read.
  size_t n = 0;
  for (const Case& c : cases) {
    std::vector<Variant> results(c.results);
    RemoteCall("VMSWaitCarSvr", "VMSWaitCar_GetBroadcastOptions", c.params, results);
    ASSERT_TRUE(peer.WaitForRequests(++n));
    const PeerRequest req = peer.Requests().back();
    EXPECT_EQ(req.command, kCmdRemoteCall);
    // The expected header is parameter count, server, method and slot count. For the second case
    // that is 6, the two names and 1, followed by the six parameters.
    std::vector<Variant> expected = {Variant::Int32(int32_t(c.params.size())),
                                     Variant::Text("VMSWaitCarSvr"),
                                     Variant::Text("VMSWaitCar_GetBroadcastOptions"),
                                     Variant::Int32(int32_t(c.results))};
    expected.insert(expected.end(), c.params.begin(), c.params.end());
    EXPECT_EQ(req.values, expected);
    ASSERT_GE(req.values.size(), 4u);
    // Both counts must be Int32 even when zero, which value equality alone might not show.
    EXPECT_EQ(req.values[0].type(), kVarInt32);
    EXPECT_EQ(req.values[3].type(), kVarInt32);
  }
  // The place name travelled as UTF-16 code units of the same characters.
  const std::string body = peer.Requests().back().body;
  const std::u16string place = u"科目二训练场";
  std::string utf16le;
  // Splits each code unit low byte first, the UTF-16LE layout searched for in the raw body.
  for (char16_t u : place) utf16le += std::string{char(u & 0xFF), char(u >> 8)};
  EXPECT_NE(body.find(utf16le), std::string::npos);
}

TEST_F(RemoteCallTest, FillsSlotsInOrderAndEmptiesTheOnesNotAnswered) {
  peer.Enqueue({PeerAction::Reply({Variant::Text("张三 登录成功")})});
  // Pre-filled slots show whether unanswered ones are reset or left alone.
  std::vector<Variant> results(3, Variant::Text("pre-filled"));
  RemoteCall("VMSCarManageSvr", "CarManageIntf_GetStrHouJiaoList", {Variant::Int32(5)}, results);
  ASSERT_EQ(results.size(), 3u);
  EXPECT_EQ(results[0], Variant::Text("张三 登录成功"));
  // The reply held one value, so slots 1 and 2 are emptied rather than keeping their old text.
  EXPECT_TRUE(results[1].IsEmpty());
  EXPECT_TRUE(results[2].IsEmpty());
}

TEST_F(RemoteCallTest, WithoutConnectionOrDataModuleTheSlotsStayAsTheyWere) {
  const std::vector<Variant> prefilled = {Variant::Text(""), Variant::Int32(42)};

  dm->MainConnection->Close();
  std::vector<Variant> results = prefilled;
  RemoteCall("CommonSvr", "CommonSvr_GetDueBillInfo", {Variant::Text("x")}, results);
  // A closed connection sends nothing and leaves the caller's slots exactly as they were.
  EXPECT_EQ(results, prefilled);

  dm->MainConnection->Open();
  ASSERT_TRUE(dm->MainConnection->Connected());
  DM = nullptr;  // as after FreeGlobal
  RemoteCall("CommonSvr", "CommonSvr_GetDueBillInfo", {Variant::Text("x")}, results);
  EXPECT_EQ(results, prefilled);
  // Neither call reached the peer.
  EXPECT_TRUE(peer.Requests().empty());
}

TEST_F(RemoteCallTest, ALostConnectionEmptiesEverySlotWithoutAnError) {
  peer.Enqueue({PeerAction::Close()});
  std::vector<Variant> results(2, Variant::Text("pre-filled"));
  // The peer drops the connection instead of answering; this must not throw.
  EXPECT_NO_THROW(RemoteCall("VMSLoginSvr", "VMSLoginSvr_GetUserCookie", {}, results));
  EXPECT_TRUE(results[0].IsEmpty());
  EXPECT_TRUE(results[1].IsEmpty());
}

TEST_F(RemoteCallTest, ADamagedReplyIsThrownAndTheLockIsReleased) {
  // A reply whose body announces 5 bytes but holds no zlib stream.
  std::string bad_body = std::string("\x05\0\0\0", 4) + "not zlib";
  LinkHeader link;
  link.SetId(peer.link_id());
  std::string frame = link.Bytes() + std::string("\0\x10", 2) + std::string(4, '\0');
  uint32_t n = uint32_t(bad_body.size());
  // The body length goes into the frame low byte first.
  for (int i = 0; i < 4; ++i) frame += char((n >> (8 * i)) & 0xFF);
  frame += bad_body;
  peer.Enqueue({PeerAction::Raw(frame)});
  std::vector<Variant> results(1);
  EXPECT_THROW(RemoteCall("VelmoraSvr", "M", {}, results), EWireError);

  // Another thread can call at once: neither lock was left held.
  peer.Enqueue({PeerAction::Reply({Variant::Int32(1)})});
  std::vector<Variant> later(1);
  // The second call runs on another thread, so a lock still owned by this thread would block it
  // and join would never return.
  std::thread other([&] { RemoteCall("VelmoraSvr", "M", {}, later); });
  other.join();
  EXPECT_EQ(later[0], Variant::Int32(1));
}

TEST_F(RemoteCallTest, ConcurrentCallsEachReadTheirOwnReply) {
  // The peer answers each call with its own parameter, a little late, so that
  // an unserialised second call would overtake the first one's reads.
  peer.SetHandler([](const PeerRequest& req) -> PeerScript {
    // values[4] is the first parameter after the four header values. It carries each caller's own
    // tag back.
    Variant echo = req.values.size() > 4 ? req.values[4] : Variant();
    return {PeerAction::Pause(std::chrono::milliseconds(2)),
            PeerAction::Reply({echo, Variant::Text("second")})};
  });
  constexpr int kCalls = 25;
  std::atomic<int> mismatches{0};
  auto worker = [&](const std::string& who) {
    for (int i = 0; i < kCalls; ++i) {
      const std::string tag = who + std::to_string(i);
      std::vector<Variant> results(2);
      RemoteCall("VMSWaitCarSvr", "Echo", {Variant::Text(tag)}, results);
      // Any reply belonging to the other thread counts as a mismatch.
      if (results[0] != Variant::Text(tag) || results[1] != Variant::Text("second")) ++mismatches;
    }
  };
  std::thread a(worker, "announce-"), b(worker, "board-");
  a.join();
  b.join();
  EXPECT_EQ(mismatches.load(), 0);
  // 25 calls from each of two threads makes 50 requests; none was lost or merged.
  EXPECT_EQ(peer.Requests().size(), size_t(2 * kCalls));
}

TEST(RemoteCallConvention, RunLoggedWritesSourceMethodAndMessageAndCarriesOn) {
  bool after = false;
  // RunLogged swallows the exception and reports it by returning false.
  EXPECT_FALSE(RunLogged("VMSWaitCar", "GetWaitCarStudent",
                         [] { throw std::runtime_error("列表读取失败 #4711"); }));
  after = true;
  EXPECT_TRUE(after);
  // A callable that returns normally gives true.
  EXPECT_TRUE(RunLogged("VMSWaitCar", "Fine", [] {}));
  const std::string log = LogText();
  EXPECT_NE(log.find("VMSWaitCar"), std::string::npos);
  EXPECT_NE(log.find("GetWaitCarStudent"), std::string::npos);
  EXPECT_NE(log.find("列表读取失败 #4711"), std::string::npos);
}

}  // namespace
}  // namespace kx
