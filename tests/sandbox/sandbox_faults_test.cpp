// Faults armed through the admin interface and what the client library makes
// of each; broken frames that close their own connection and nothing else.
#include <random>
#include <thread>

#include "clientlib/login.h"
#include "waitcar/logic/connection_watch.h"
#include "clientlib/wire.h"
#include "sandbox/frame_io.h"
#include "tests/sandbox/raw_client.h"
#include "tests/sandbox/sandbox_fixture.h"

namespace kx::sandbox::test {
namespace {

class SandboxFaults : public SandboxTest {
 protected:
  SandboxFaults() : SandboxTest("127.0.0.62") {}

  // A fresh main connection with a disconnect counter.
  void Reconnect() {
    dm_->MainConnection->Close();
    Connect();
    disconnects_ = 0;
    dm_->MainConnection->OnDisconnect = [this](TAppServer&) { ++disconnects_; };
  }

  std::vector<Variant> WaitingList() {
    return Call("VMSCarManageSvr", "CarManageIntf_GetStrHouJiaoList",
                {Variant::Int32(101), Variant::Int32(0)}, 1);
  }

  int disconnects_ = 0;
};

TEST_F(SandboxFaults, EachFaultGivesTheClientItsTransportOutcome) {
  const std::string list = "CarManageIntf_GetStrHouJiaoList";
  const std::vector<Variant> none(1);

  // Delayed: the reply still arrives (well within the 10 s receive time-out).
  Reconnect();
  ArmFault({{"target", list}, {"kind", "delay"}, {"delay_ms", 300}});
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(LoadPacket(WaitingList()[0])->RecordCount(), 25);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
  EXPECT_TRUE(dm_->MainConnection->Connected());

  // Closed without a reply: empty results, the connection still counts as
  // connected until a later send fails.
  Reconnect();
  ArmFault({{"target", list}, {"kind", "close"}});
  EXPECT_EQ(WaitingList(), none);
  EXPECT_TRUE(dm_->MainConnection->Connected());
  EXPECT_EQ(disconnects_, 0);

  // A foreign link id: the client drops the connection and says so. (A
  // client adopts the id of the first reply it reads, so the fault is for a
  // later one.)
  Reconnect();
  dm_->ServerTime();
  ArmFault({{"target", list}, {"kind", "foreign_link"}});
  EXPECT_EQ(WaitingList(), none);
  EXPECT_FALSE(dm_->MainConnection->Connected());
  EXPECT_EQ(disconnects_, 1);

  // A frame of an unknown type: refused by resetting the connection.
  Reconnect();
  ArmFault({{"target", list}, {"kind", "unknown_frame"}});
  EXPECT_EQ(WaitingList(), none);
  EXPECT_FALSE(dm_->MainConnection->Connected());

  // A body that is no zlib stream: the decompression error reaches the caller.
  Reconnect();
  ArmFault({{"target", list}, {"kind", "corrupt_zlib"}});
  EXPECT_THROW(WaitingList(), EWireError);

  // Fewer values than asked: the missing slots read empty.
  Reconnect();
  ArmFault({{"target", "VMSLoginSvr.GetBaseinfo"}, {"kind", "fewer_values"}, {"count", 2},
            {"keep", 1}});
  for (int i = 0; i < 2; ++i) {
    const auto r = Call("VMSLoginSvr", "GetBaseinfo", {Variant::Text("ADMIN"), Variant::Text("1")}, 3);
    EXPECT_EQ(r[0].AsInt(), 1);
    EXPECT_TRUE(r[1].IsEmpty());
    EXPECT_TRUE(r[2].IsEmpty());
  }
  EXPECT_FALSE(Call("VMSLoginSvr", "GetBaseinfo", {Variant::Text("ADMIN"), Variant::Text("1")}, 3)[1]
                   .IsEmpty())
      << "the fault counted down";
  // By default one value fewer than asked.
  ArmFault({{"target", "GetBaseinfo"}, {"kind", "fewer_values"}});
  const auto short_reply =
      Call("VMSLoginSvr", "GetBaseinfo", {Variant::Text("ADMIN"), Variant::Text("1")}, 3);
  EXPECT_FALSE(short_reply[1].IsEmpty());
  EXPECT_TRUE(short_reply[2].IsEmpty());

  // A scripted reply in place of the method's own.
  ArmFault({{"target", "GetBaseinfo"}, {"kind", "reply"}, {"values", {5, "scripted"}}});
  const auto r = Call("VMSLoginSvr", "GetBaseinfo", {Variant::Text("ADMIN"), Variant::Text("1")}, 3);
  EXPECT_EQ(r, (std::vector<Variant>{Variant::Int32(5), Variant::Text("scripted"), Variant()}));

  // A fault for another connection leaves this one alone.
  ArmFault({{"target", list}, {"kind", "close"}, {"connection", 9999}});
  EXPECT_EQ(LoadPacket(WaitingList()[0])->RecordCount(), 25);

  std::vector<std::string> recorded;
  for (const auto& c : Calls(list)) recorded.push_back(c["fault"].is_null() ? "" : c["fault"].get<std::string>());
  EXPECT_EQ(recorded, (std::vector<std::string>{"delay 300 ms", "close", "foreign_link",
                                                "unknown_frame", "corrupt_zlib", ""}));
  EXPECT_EQ(AdminGet("/faults")["faults"].size(), 1u) << "the fault of connection 9999";
}

TEST_F(SandboxFaults, CommandFaultsReachLoginAndLookup) {
  ArmFault({{"target", kCmdServerLookup}, {"kind", "close"}});
  EXPECT_FALSE(CheckLogin("1001")) << "the dispatch server hung up";
  ArmFault({{"target", "16"}, {"kind", "reply"}, {"values", {"账户已冻结"}}});
  EXPECT_FALSE(CheckLogin("1001"));
  EXPECT_FALSE(dm_->MainConnection->Connected()) << "a refused login closes the connection";
  EXPECT_TRUE(CheckLogin("1001"));
  const auto logins = Calls("", kCmdLogin);
  ASSERT_EQ(logins.size(), 2u);
  EXPECT_EQ(logins[0]["results"], json::array({"账户已冻结"}));
  EXPECT_EQ(logins[1]["results"][0], "登录成功");
}

// The 10-second receive time-out of the transport: the late reply is taken as
// the reply of the next exchange on the connection.
TEST_F(SandboxFaults, ReplyLaterThanTheReceiveTimeOut) {
  Reconnect();
  ArmFault({{"target", "VMSDispatch_SelHint"}, {"kind", "delay"}, {"delay_ms", 10500}});
  EXPECT_EQ(Call("VMSWaitCarSvr", "VMSDispatch_SelHint", {Variant::Text("103")}, 1),
            std::vector<Variant>(1));
  EXPECT_TRUE(dm_->MainConnection->Connected());
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  const auto next = Call("VMSWaitCarSvr", "VMSWaitCar_GetBroadcastOptions",
                         {Variant::Text("科目三训练场")}, 1);
  EXPECT_EQ(next[0].AsString(), "科目三训练场今日开放夜间训练，请注意安全。");
}

// --- broken frames ------------------------------------------------------------------

std::string U32(uint32_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[i] = char((v >> (8 * i)) & 0xFF);
  return s;
}

std::string TextValue(std::string_view ascii) {
  std::string s = U32(kVarText) + U32(uint32_t(ascii.size()));
  for (char c : ascii) s += std::string{c, '\0'};
  return s;
}

// A remote call's body: P, service, method, R, then `tail` as it stands.
std::string CallBody(int32_t params, int32_t results, const std::string& tail) {
  return U32(kVarInt32) + U32(uint32_t(params)) + TextValue("VMSWaitCarSvr") +
         TextValue("VMSDispatch_SelHint") + U32(kVarInt32) + U32(uint32_t(results)) + tail;
}

std::string Frame(int32_t command, const std::string& body) {
  return BuildRawFrame(LinkId{}, command, CompressBody(body));
}

std::string Header(int32_t command, uint32_t body_length) {
  return BuildRawFrame(LinkId{}, command, "").substr(0, kFrameHeaderSize - 4) + U32(body_length);
}

TEST_F(SandboxFaults, BrokenFramesCloseOnlyTheirOwnConnection) {
  TAppServer keeper;
  keeper.Host = address_;
  keeper.Port = 4001;
  keeper.Open();
  ASSERT_TRUE(keeper.Connected());

  const std::string zlib_of_ten = CompressBody("0123456789").substr(4);
  struct Case {
    const char* name;
    std::string bytes;
  };
  const Case cases[] = {
      {"wrong magic", "XXXX" + Frame(kCmdServerTime, "").substr(4)},
      {"an HTTP request", "GET / HTTP/1.1\r\nHost: sandbox\r\n\r\n"},
      {"huge announced length", Header(kCmdRemoteCall, 0x7FFFFFF0u)},
      {"negative body length", Header(kCmdRemoteCall, 0xFFFFFFF0u)},
      {"body shorter than its length field", Header(kCmdRemoteCall, 2) + "ab"},
      {"body that is no zlib stream",
       Header(kCmdRemoteCall, 16) + U32(12) + "not zlib at all"},
      {"huge uncompressed length", Header(kCmdRemoteCall, uint32_t(4 + zlib_of_ten.size())) +
                                       U32(0x7FFFFFF0u) + zlib_of_ten},
      {"zlib stream shorter than announced",
       Header(kCmdRemoteCall, uint32_t(4 + zlib_of_ten.size())) + U32(1000) + zlib_of_ten},
      {"object reference value", Frame(kCmdRemoteCall, CallBody(1, 1, U32(kVarDispatch) + U32(0)))},
      {"interface reference value", Frame(kCmdRemoteCall, CallBody(1, 1, U32(kVarUnknown)))},
      {"type above 19", Frame(kCmdRemoteCall, CallBody(1, 1, U32(0x0020)))},
      {"value cut short", Frame(kCmdRemoteCall, CallBody(1, 1, U32(kVarText) + U32(1000) + "ab"))},
      {"array of a million dimensions",
       Frame(kCmdRemoteCall, CallBody(1, 1, U32(0x200C) + U32(1000000)))},
      {"negative parameter count", Frame(kCmdRemoteCall, CallBody(-1, 1, ""))},
      {"a hundred million results", Frame(kCmdRemoteCall, CallBody(0, 100000000, ""))},
      {"service name that is no text",
       Frame(kCmdRemoteCall, U32(kVarInt32) + U32(0) + U32(kVarInt32) + U32(1) +
                                 TextValue("m") + U32(kVarInt32) + U32(1))},
      {"login with a broken value", Frame(kCmdLogin, TextValue("ADMIN") + U32(kVarText) + U32(9))},
      {"header cut short, then silence", Frame(kCmdServerTime, "").substr(0, 30)},
      {"body cut short, then silence",
       Frame(kCmdRemoteCall, CallBody(0, 1, "")).substr(0, kFrameHeaderSize + 5)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawClient raw(address_, 4001);
    ASSERT_TRUE(raw.Send(c.bytes));
    EXPECT_TRUE(raw.ClosedByServer()) << "the broken connection is closed";
    keeper.Call({Variant::Byte(13)});
    EXPECT_EQ(keeper.ReadValue().BaseType(), kVarDate) << "the others are still served";
  }

  // Clients that vanish in the middle of a frame.
  for (size_t cut : {size_t(1), size_t(36), size_t(45), size_t(60)}) {
    RawClient raw(address_, 4001);
    ASSERT_TRUE(raw.Send(Frame(kCmdRemoteCall, CallBody(0, 1, "")).substr(0, cut)));
    raw.Close();
  }

  // Fuzz-like: valid frames with bytes flipped at random. The server answers
  // or closes; it never stops serving.
  std::mt19937 rng(20261212);
  const std::string good = Frame(kCmdRemoteCall, CallBody(1, 1, TextValue("101")));
  for (int i = 0; i < 200; ++i) {
    std::string bad = good;
    const int flips = 1 + int(rng() % 4);
    for (int f = 0; f < flips; ++f) bad[rng() % bad.size()] = char(rng());
    RawClient raw(address_, 4001);
    raw.Send(bad);
    raw.Close();
  }

  keeper.Call({Variant::Byte(13)});
  EXPECT_EQ(keeper.ReadValue().BaseType(), kVarDate);
  ASSERT_TRUE(CheckLogin("1001")) << "new connections are accepted";
  EXPECT_EQ(Call("VMSWaitCarSvr", "VMSDispatch_SelHint", {Variant::Text("103")}, 1)[0].AsString(),
            "科目三训练场今日开放夜间训练，请注意安全。");
}

}  // namespace
}  // namespace kx::sandbox::test
