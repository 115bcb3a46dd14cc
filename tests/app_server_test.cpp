/*
 * Drives TAppServer against ScriptPeer, a local socket peer that records each request frame and
 * answers from queued scripts or from a handler. The fixture points the server at the peer, opens
 * it before every test and counts OnDisconnect calls. The tests check request byte layouts, value
 * encodings and link-id adoption, pushes arriving before a reply, and how damaged replies end.
 * They also check buffer sizes, notices, dataset commands, connect timeouts and debug log lines.
 * U32 and TextBytes rebuild expected wire bytes by hand.
 */
#include "clientlib/app_server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <thread>

#include "kxdebuglog/kxdebuglog.h"
#include "tests/support/damaged_answers.h"
#include "tests/support/script_peer.h"
#include "tests/support/temp_dir.h"

namespace kx {
namespace {

using test::PeerAction;
using test::ScriptPeer;

// Four bytes, low byte first: U32(13) is 0x0D 0x00 0x00 0x00.
std::string U32(uint32_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[i] = char((v >> (8 * i)) & 0xFF);
  return s;
}

// Type 8, the count of UTF-16 units, then each unit low byte first. u"一号场" has 3 units, so it
// takes 4 + 4 + 6 = 14 bytes.
std::string TextBytes(std::u16string_view s) {
  std::string out = U32(8) + U32(uint32_t(s.size()));
  for (char16_t c : s) out += std::string{char(c & 0xFF), char(c >> 8)};
  return out;
}

// Joins every .log file in the debug log folder in directory order, so checks search for lines
// rather than positions.
std::string LogText() {
  std::string all;
  for (const auto& e : std::filesystem::directory_iterator(DebugLogFolder()))
    if (e.path().extension() == ".log") all += test::ReadFile(e.path());
  return all;
}

// The "ctx=0x<address> " prefix that the log puts on lines written for that object.
std::string Context(const void* p) {
  std::ostringstream s;
  s << "ctx=0x" << std::hex << reinterpret_cast<uintptr_t>(p) << ' ';
  return s.str();
}

class AppServerTest : public testing::Test {
 protected:
  // The ASSERT ends the test when the peer cannot be reached.
  void SetUp() override {
    server.Host = peer.address();
    server.Port = peer.port();
    server.OnDisconnect = [this](TAppServer& sender) {
      EXPECT_EQ(&sender, &server);
      ++disconnects;
    };
    server.Open();
    ASSERT_TRUE(server.Connected());
  }

  // The peer is declared first, so the server is destroyed before the peer it talks to.
  ScriptPeer peer;
  TAppServer server;
  int disconnects = 0;
};

// The frame is a 36-byte link header ("VMSA" and 32 zero bytes, no id yet), two type bytes, the
// command and a body length of 0: 36 + 2 + 4 + 4 = 46 bytes.
TEST_F(AppServerTest, CommandWithoutBodyIsOne46ByteFrame) {
  const double now = Variant::FromDateTime(2024, 3, 1, 9, 30).DateValue();
  peer.Enqueue({PeerAction::Reply({Variant::DateTime(now)})});
  server.Call({Variant::Int32(kCmdServerTime)});
  ASSERT_TRUE(peer.WaitForRequests(1));
  std::string expected = "VMSA" + std::string(32, '\0') + std::string("\x00\x0A", 2) + U32(13) +
                         U32(0);
  EXPECT_EQ(peer.Requests()[0].frame, expected);
  EXPECT_EQ(server.Command(), 13);
  EXPECT_EQ(server.ReadValue(), Variant::DateTime(now));
  EXPECT_TRUE(server.ReadValue().IsEmpty());  // values missing at the end
}

// The first value becomes the frame's command (9 here) and the rest become the body: an Int32
// travels as type 3 plus 4 bytes, a text as TextBytes.
TEST_F(AppServerTest, RemoteCallBodyAndParameterEncodings) {
  server.Call({Variant::Int32(kCmdRemoteCall), Variant::Int32(1), Variant::Text("VMSWaitCarSvr"),
               Variant::Text("VMSWaitCar_GetBroadcastOptions"), Variant::Int32(1),
               Variant::Text("一号场")});
  server.Call({Variant::Int32(kCmdRemoteCall), Variant::Byte(9), Variant::Bool(true),
               Variant::ByteArray("\x01\x02\x03\x04\x05")});
  ASSERT_TRUE(peer.WaitForRequests(2));
  auto requests = peer.Requests();
  EXPECT_EQ(requests[0].command, 9);
  EXPECT_EQ(requests[0].body, U32(3) + U32(1) + TextBytes(u"VMSWaitCarSvr") +
                                  TextBytes(u"VMSWaitCar_GetBroadcastOptions") + U32(3) + U32(1) +
                                  TextBytes(u"一号场"));
  // A byte travels as type 17 with one byte, true as 0xFFFF, the byte array
  // as 0x2011, 1 dimension, bounds 0..4, 5 data bytes.
  EXPECT_EQ(requests[1].body, U32(17) + "\x09" + U32(11) + "\xFF\xFF" + U32(0x2011) + U32(1) +
                                  U32(0) + U32(4) + U32(5) + "\x01\x02\x03\x04\x05");
}

// The peer echoes the body values, so each value after the command must read back equal. The grid
// has bounds 0..1 by 1..3, which gives 2 x 3 = 6 currency elements set by index 0 to 5.
TEST_F(AppServerTest, EveryTypeRoundTripsThroughTheSocket) {
  peer.SetHandler([](const test::PeerRequest& r) {
    return test::PeerScript{PeerAction::Reply(r.values)};  // echo
  });
  Variant grid = Variant::Array(kVarCurrency, {{0, 1}, {1, 3}});
  for (int i = 0; i < 6; ++i) grid.SetElement(i, Variant::Currency(i * 1.5));
  std::vector<Variant> values = {
      Variant::Int32(kCmdRemoteCall), Variant(), Variant::Null(), Variant::Int16(-7),
      Variant::Int32(123456), Variant::Single(2.5f), Variant::Double(-1e10),
      Variant::Currency(99.99), Variant::FromDateTime(2023, 12, 31, 23, 59, 59),
      Variant::Text("第1号 请上车"), PacketText(std::string("\x96\x19\xE0\xBD\x00\x80\xFF", 7)),
      Variant::Error(3), Variant::Bool(false), Variant::Decimal(), Variant::Int8(-5),
      Variant::Byte(200), Variant::UInt16(60000), Variant::UInt32(3000000000u), grid,
      Variant::VariantArray({Variant::Text("a"), Variant::VariantArray({Variant::Bool(true)})}),
      Variant::ElementArray(kVarText, {{0, 1}}, {Variant::Text("甲"), Variant::Text("乙")}),
      Variant::Ref(Variant::Int32(8)), Variant::VariantRef(Variant::Text("by ref")),
  };
  server.Call(values);
  std::vector<Variant> back;
  for (size_t i = 1; i < values.size(); ++i) back.push_back(server.ReadValue());
  std::vector<Variant> expected(values.begin() + 1, values.end());
  expected[expected.size() - 2] = Variant::Int32(8);  // references arrive resolved
  expected.back() = Variant::Text("by ref");
  EXPECT_EQ(back, expected);
}

// The first request has an empty link id; the second carries the id the peer sent in its first
// reply. After Close and Open the id is empty again.
TEST_F(AppServerTest, AdoptsTheLinkIdOfTheFirstReply) {
  server.Call({Variant::Int32(13)});
  server.Call({Variant::Int32(13)});
  ASSERT_TRUE(peer.WaitForRequests(2));
  EXPECT_EQ(peer.Requests()[0].link_id, LinkId{});
  EXPECT_EQ(peer.Requests()[1].link_id, peer.link_id());
  // Closing resets the link header.
  server.Close();
  server.Open();
  server.Call({Variant::Int32(13)});
  ASSERT_TRUE(peer.WaitForRequests(3));
  EXPECT_EQ(peer.Requests()[2].link_id, LinkId{});
}

// A reply carrying another link id drops the connection during the call, fires OnDisconnect once
// and leaves no value to read.
TEST_F(AppServerTest, ForeignLinkIdDropsTheConnection) {
  server.Call({Variant::Int32(13)});
  peer.Enqueue({PeerAction::Reply({Variant::Int32(1)})
                    .WithLinkId(ScriptPeer::MakeLinkId("SOMEONE-ELSE"))});
  server.Call({Variant::Int32(13)});
  EXPECT_FALSE(server.Connected());
  EXPECT_EQ(disconnects, 1);
  EXPECT_TRUE(server.ReadValue().IsEmpty());
}

// Both pushes reach OnServerPush inside Call, before it returns with the reply. `last` is the
// index of the last value, and a Null reads back as empty text.
TEST_F(AppServerTest, PushBeforeTheReplyGoesToTheHandlerFirst) {
  std::vector<std::string> events;
  server.OnServerPush = [&](const std::vector<Variant>& values, int32_t last) {
    EXPECT_EQ(last, int32_t(values.size()) - 1);
    events.push_back("push:" + values[0].AsString() + "," + values[1].AsString());
  };
  peer.Enqueue({PeerAction::Push({Variant::Text("消息"), Variant::Int32(2)}),
                PeerAction::Push({Variant::Text("second"), Variant::Null()}),
                PeerAction::Reply({Variant::Text("reply")})});
  server.Call({Variant::Int32(13)});
  events.push_back("reply:" + server.ReadValue().AsString());
  EXPECT_EQ(events, (std::vector<std::string>{"push:消息,2", "push:second,", "reply:reply"}));
}

// After the peer's close the reply is empty but the server stays connected, and it takes up to
// five more sends before one fails. That failure sets the error text and code without calling
// OnDisconnect. Reopening clears the code, uses a second connection and sends an empty link id.
TEST_F(AppServerTest, PeerHangingUpLeavesConnectedUntilASendFails) {
  server.Call({Variant::Int32(13)});  // adopts the peer's link id
  peer.Enqueue({PeerAction::Close()});
  server.Call({Variant::Int32(13)});
  EXPECT_TRUE(server.ReadValue().IsEmpty());
  EXPECT_TRUE(server.Connected());
  EXPECT_EQ(disconnects, 0);
  // A later send fails, without SIGPIPE ending the process ...
  for (int i = 0; i < 5 && server.Connected(); ++i) server.Call({Variant::Int32(13)});
  EXPECT_FALSE(server.Connected());
  EXPECT_EQ(server.LastErrorText().rfind("Socket Send Error! ", 0), 0u) << server.LastErrorText();
  EXPECT_EQ(server.LastErrorText(), "Socket Send Error! " + std::to_string(server.LastErrorCode()));
  EXPECT_NE(server.LastErrorCode(), 0);
  EXPECT_EQ(disconnects, 0);
  // ... and the next connection starts without the old link id.
  server.Open();
  ASSERT_TRUE(server.Connected());
  EXPECT_EQ(server.LastErrorCode(), 0);
  server.Call({Variant::Int32(13)});
  ASSERT_TRUE(peer.WaitForRequests(3));
  EXPECT_EQ(peer.Requests().back().connection, 2);
  EXPECT_EQ(peer.Requests().back().link_id, LinkId{});
}

// Without Open the send fails with EBADF, reported like any other send error.
TEST(AppServer, NeverOpenedObjectReportsASendError) {
  TAppServer fresh;
  fresh.Call({Variant::Int32(13)});
  EXPECT_FALSE(fresh.Connected());
  EXPECT_EQ(fresh.LastErrorText(), "Socket Send Error! " + std::to_string(EBADF));
  EXPECT_EQ(fresh.LastErrorCode(), EBADF);
  EXPECT_TRUE(fresh.ReadValue().IsEmpty());
}

// Each case reopens the connection, plays a broken reply and checks two things: whether Call
// throws EWireError and whether the connection survives. OnDisconnect must fire exactly when it
// does not survive. Bytes 42 to 45 of a frame hold its body length, which header_with_length
// overwrites; 0xFFFFFFF0 is the case named negative.
TEST_F(AppServerTest, BrokenRepliesEndWithTheSpecifiedOutcome) {
  LinkHeader link;
  link.SetId(peer.link_id());
  std::string good = BuildFrame(link, kFrameReply, EncodeValues({Variant::Text("x")}));
  std::string corrupt = good;
  corrupt[kFrameHeaderSize + 6] = 0x07;  // first deflate block: invalid block type
  auto header_with_length = [&](uint32_t length) {
    return good.substr(0, 42) + U32(length);
  };

  struct Case {
    const char* name;
    test::PeerScript script;
    bool throws;
    bool stays_connected;
  };
  std::vector<Case> cases;
  cases.push_back({"unknown frame type", {PeerAction::Frame(5, "abc")}, false, false});
  cases.push_back({"corrupt zlib body", {PeerAction::Raw(corrupt)}, true, true});
  cases.push_back({"close mid-reply",
                   {PeerAction::Raw(good.substr(0, good.size() - 3)), PeerAction::Close()},
                   true, true});
  cases.push_back({"huge body length", {PeerAction::Raw(header_with_length(0x7FFFFFFF))}, true,
                   false});
  cases.push_back({"negative body length", {PeerAction::Raw(header_with_length(0xFFFFFFF0))},
                   true, false});
  cases.push_back({"close after the link header",
                   {PeerAction::Raw(good.substr(0, 36)), PeerAction::Close()}, false, false});
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    server.Close();
    server.Open();
    ASSERT_TRUE(server.Connected());
    int before = disconnects;
    peer.Enqueue(std::move(c.script));
    bool threw = false;
    try {
      server.Call({Variant::Int32(13)});
    } catch (const EWireError&) {
      threw = true;
    }
    EXPECT_EQ(threw, c.throws);
    EXPECT_EQ(server.Connected(), c.stays_connected);
    EXPECT_EQ(disconnects - before, c.stays_connected ? 0 : 1);
    EXPECT_TRUE(server.ReadValue().IsEmpty());
  }
}

// Replies that announce more than arrives never reserve the announced
// memory, and large reply buffers are given back once the reply is read.
TEST_F(AppServerTest, ReplyBuffersFollowWhatArrivesAndLargeOnesAreGivenBack) {
  const LinkId link = peer.link_id();
  const size_t kept = TAppServer::kKeptBufferBytes;
  const auto no_reply_left = [&] {
    EXPECT_LE(server.BufferedBytes(), kept) << "buffers above a few MiB are given back";
  };
  // A 60-byte reply whose zlib body announces 256 MiB.
  const std::string bomb = test::LyingBody(uint32_t(kMaxBodyLength), "x");
  peer.Enqueue({PeerAction::Raw(test::RawFrame(link, kFrameReply, int64_t(bomb.size()), bomb))});
  EXPECT_THROW(server.Call({Variant::Int32(13)}), EWireError);
  // The failed reply leaves under 1 MiB buffered and the connection open, so the announced size
  // was never reserved.
  EXPECT_LT(server.BufferedBytes(), size_t(1) << 20);
  EXPECT_TRUE(server.Connected());

  // A header announcing 250,000,000 bytes, 100 bytes and then the end.
  peer.Enqueue({PeerAction::Raw(test::RawFrame(link, kFrameReply, 250000000, std::string(100, 'z'))),
                PeerAction::Close()});
  EXPECT_THROW(server.Call({Variant::Int32(13)}), EWireError);
  // Only what arrived is buffered, under 4 MiB for a 250,000,000-byte announcement. Because the
  // peer then closed, the server is reopened.
  EXPECT_LT(server.BufferedBytes(), size_t(4) << 20);
  server.Close();
  server.Open();

  // A sane 12 MiB reply is read whole; its buffers go when it has been read.
  std::string big(12 << 20, '\0');
  uint32_t seed = 7;
  // A linear congruential sequence seeded with 7 fills the 12 MiB (12,582,912 bytes) with letters
  // a to z.
  for (char& c : big) c = char('a' + ((seed = seed * 1103515245 + 12345) >> 16) % 26);
  peer.Enqueue({PeerAction::Reply({Variant::Text(big)})});
  server.Call({Variant::Int32(13)});
  EXPECT_EQ(server.ReadValue().AsString().size(), big.size());
  // A reply that has been read still holds its buffers until ReleaseReply gives the large ones
  // back.
  EXPECT_GT(server.BufferedBytes(), kept);
  server.ReleaseReply();
  no_reply_left();
  // A small reply keeps its small buffers, and reads normally.
  peer.Enqueue({PeerAction::Reply({Variant::Int32(5)})});
  server.Call({Variant::Int32(13)});
  // Released before reading: a small reply keeps its buffers, so its value still reads.
  server.ReleaseReply();
  EXPECT_EQ(server.ReadValue(), Variant::Int32(5));
  no_reply_left();
}

// A push whose body is damaged inside a whole frame is dropped; the reply
// that follows is still the reply of this call.
TEST_F(AppServerTest, DamagedPushIsDroppedAndTheReplyStillArrives) {
  const LinkId link = peer.link_id();
  int pushes = 0;
  server.OnServerPush = [&](const std::vector<Variant>&, int32_t) { ++pushes; };
  // The raw push announces 12 bytes and carries exactly 12 (4 + 8), so the frame is whole but its
  // body does not decode. It is dropped and logged, and only the second push is counted.
  peer.Enqueue({PeerAction::Raw(test::RawFrame(link, kFramePush, 12, U32(50) + "garbage!")),
                PeerAction::Push({Variant::Text("ok")}),
                PeerAction::Reply({Variant::Text("reply")})});
  server.Call({Variant::Int32(13)});
  EXPECT_EQ(server.ReadValue(), Variant::Text("reply"));
  EXPECT_EQ(pushes, 1);
  EXPECT_TRUE(server.Connected());
  peer.Enqueue({PeerAction::Reply({Variant::Text("next")})});
  server.Call({Variant::Int32(13)});
  EXPECT_EQ(server.ReadValue(), Variant::Text("next")) << "no reply left over for the next call";
  EXPECT_NE(LogText().find("Damaged server push dropped"), std::string::npos);
}

// A notice is sent without reading a reply, so the next call reads its own reply. The dataset
// answer is queued only after the peer has received the second notice. That makes four requests:
// notice, 13, notice, provider names.
TEST_F(AppServerTest, NoticeDoesNotWaitForAReply) {
  peer.Enqueue({});  // the peer answers nothing to 71
  server.Call({Variant::Int32(kCmdNotice), Variant::Text("bye")});
  EXPECT_TRUE(server.ReadValue().IsEmpty());
  peer.Enqueue({PeerAction::Reply({Variant::Int32(13)})});
  server.Call({Variant::Int32(13)});
  EXPECT_EQ(server.ReadValue(), Variant::Int32(13));
  // A dataset command after a notice waits for its own reply.
  server.Call({Variant::Int32(kCmdNotice)});  // the default handler answers nothing
  ASSERT_TRUE(peer.WaitForRequests(3));
  peer.Enqueue({PeerAction::Reply({Variant::Text("names")})});
  Variant names;
  EXPECT_EQ(server.GetProviderNames(names), TAppServer::kDatasetOk);
  EXPECT_EQ(names, Variant::Text("names"));
  auto requests = peer.Requests();
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[0].values, std::vector<Variant>{Variant::Text("bye")});
}

// Open on a connected server makes no second connection, and Close on a closed one changes
// nothing.
TEST_F(AppServerTest, OpenAndCloseAreIdempotent) {
  server.Open();
  server.Call({Variant::Int32(13)});
  EXPECT_EQ(peer.Connections(), 1);
  server.Close();
  EXPECT_FALSE(server.Connected());
  server.Close();
  EXPECT_FALSE(server.Connected());
}

// Port 0x10000 plus the peer's port still reaches the peer.
TEST_F(AppServerTest, OnlyTheLow16BitsOfThePortCount) {
  TAppServer other;
  other.Host = peer.address();
  other.Port = 0x10000 + peer.port();
  server.Close();
  other.Open();
  EXPECT_TRUE(other.Connected());
}

// Binding to port 0 lets the system pick a free port, read back with getsockname; after the close
// that port refuses connections. The failure must come within 2.5 s, logged as "Socket connect
// Error!" followed by ECONNREFUSED and host:port.
TEST(AppServer, ConnectToAClosedPortFailsQuicklyAndLogs) {
  // A port nobody listens on: bound once, then released.
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  socklen_t len = sizeof a;
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(s);
  const int port = ntohs(a.sin_port);

  TAppServer server;
  server.Host = "127.0.0.1";
  server.Port = port;
  auto start = std::chrono::steady_clock::now();
  server.Open();
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_FALSE(server.Connected());
  EXPECT_LT(took, std::chrono::milliseconds(2500));
  EXPECT_EQ(server.LastErrorCode(), ECONNREFUSED);
  const std::string line = Context(&server) + "UnitAppServer | Open | Socket connect Error! " +
                           std::to_string(ECONNREFUSED) + " 127.0.0.1:" + std::to_string(port);
  EXPECT_NE(LogText().find(line), std::string::npos) << line;
}

// A backlog of 0 plus three pending connects fills the listener's queue, and the 100 ms sleep lets
// those connects reach it. Open must then give up after about 2 s (1.9 to 4 s allowed) and log
// ETIMEDOUT.
TEST(AppServer, ConnectWaitIsBoundedByTwoSeconds) {
  // A listener whose accept queue is full drops further connection requests,
  // so the connect neither succeeds nor fails by itself.
  int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(listener, 0), 0);
  socklen_t len = sizeof a;
  getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
  std::vector<int> fillers;
  for (int i = 0; i < 3; ++i) {
    int c = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    ::connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a);
    fillers.push_back(c);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));

  TAppServer server;
  server.Host = "127.0.0.1";
  server.Port = ntohs(a.sin_port);
  auto start = std::chrono::steady_clock::now();
  server.Open();
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_FALSE(server.Connected());
  EXPECT_GE(took, std::chrono::milliseconds(1900));
  EXPECT_LT(took, std::chrono::milliseconds(4000));  // 2 s and a loaded machine
  const std::string line = Context(&server) + "UnitAppServer | Open | Socket connect Error! " +
                           std::to_string(ETIMEDOUT) + " 127.0.0.1:" +
                           std::to_string(ntohs(a.sin_port));
  EXPECT_NE(LogText().find(line), std::string::npos) << line;
  for (int c : fillers) ::close(c);
  ::close(listener);
}

// Each exchange writes "AppServer |  | CMD:<command>" lines carrying the server's context prefix.
TEST_F(AppServerTest, ExchangesAreLogged) {
  peer.Enqueue({PeerAction::Reply({Variant::Int32(1)})});
  server.Call({Variant::Int32(13)});
  peer.Enqueue({PeerAction::Reply({})});
  server.Call({Variant::Int32(9)});
  const std::string log = LogText();
  const std::string cmd13 = Context(&server) + "AppServer |  | CMD:13\n";
  const std::string cmd9 = Context(&server) + "AppServer |  | CMD:9\n";
  size_t first = log.rfind(cmd13);
  ASSERT_NE(first, std::string::npos) << log.substr(log.size() > 2000 ? log.size() - 2000 : 0);
  // Before sending and again after the non-empty reply; an empty reply logs once.
  EXPECT_NE(log.rfind(cmd13, first - 1), std::string::npos);
  size_t nine = log.rfind(cmd9);
  ASSERT_NE(nine, std::string::npos);
  EXPECT_EQ(log.find(cmd9, nine + 1), std::string::npos);
}

// The first call sets Command to 13, so the unchanged value shows that GetRecords leaves it alone.
// The reply fills result, the record count, params and owner, in that order. The request body
// reads back as provider name, -1, the records value 0, 3, the SQL text, params and owner.
TEST_F(AppServerTest, DatasetCommandsSendPlainFieldsAndFillOutArguments) {
  server.Call({Variant::Int32(13)});
  peer.Enqueue({PeerAction::Reply({PacketText("<DATAPACKET/>"), Variant::Int32(25),
                                   Variant::Text("params back"), Variant::Int32(77)})});
  int32_t records = 0;
  Variant params = Variant::VariantArray({Variant::Text("p")});
  Variant owner = Variant::Int32(5);
  Variant result;
  EXPECT_EQ(server.GetRecords("DataSetProvider1", -1, records, 3, "select 1", params, owner,
                              result),
            TAppServer::kDatasetOk);
  EXPECT_EQ(server.Command(), 13);  // dataset commands leave Command alone
  EXPECT_EQ(PacketBytes(result), "<DATAPACKET/>");
  EXPECT_EQ(records, 25);
  EXPECT_EQ(params, Variant::Text("params back"));
  EXPECT_EQ(owner, Variant::Int32(77));

  ASSERT_TRUE(peer.WaitForRequests(2));
  test::PeerRequest req = peer.Requests()[1];
  EXPECT_EQ(req.command, kCmdGetRecords);
  ValueReader r(req.body);
  EXPECT_EQ(r.ReadWideText(), "DataSetProvider1");
  EXPECT_EQ(r.ReadInt32(), -1);
  EXPECT_EQ(r.ReadInt32(), 0);
  EXPECT_EQ(r.ReadInt32(), 3);
  EXPECT_EQ(r.ReadWideText(), "select 1");
  EXPECT_EQ(r.ReadValue(), Variant::VariantArray({Variant::Text("p")}));
  EXPECT_EQ(r.ReadValue(), Variant::Int32(5));
  EXPECT_TRUE(r.AtEnd());

  // The other five, each against an answering peer.
  peer.SetHandler([](const test::PeerRequest& r) {
    return test::PeerScript{
        PeerAction::Reply({Variant::Text("r" + std::to_string(r.command)), Variant::Int32(2),
                           Variant::Text("o")})};
  });
  int32_t errors = 0;
  Variant o1, o2, o3, err;
  EXPECT_EQ(server.ApplyUpdates("P", Variant::Null(), -1, errors, o1, result), 0);
  EXPECT_EQ(result, Variant::Text("r1"));
  EXPECT_EQ(errors, 2);
  EXPECT_EQ(o1, Variant::Text("o"));
  EXPECT_EQ(server.DataRequest("P", Variant::Int32(1), result), 0);
  EXPECT_EQ(result, Variant::Text("r3"));
  EXPECT_EQ(server.GetProviderNames(result), 0);
  EXPECT_EQ(result, Variant::Text("r4"));
  EXPECT_EQ(server.RowRequest("P", Variant::Null(), 1, o2, result), 0);
  EXPECT_EQ(result, Variant::Text("r6"));
  EXPECT_EQ(server.Execute("P", "cmd", Variant(), o3, err), 0);
  EXPECT_EQ(o3, Variant::Text("r7"));
  EXPECT_EQ(err, Variant::Int32(2));
  auto requests = peer.Requests();
  EXPECT_EQ(requests.back().command, kCmdExecute);
  EXPECT_TRUE(requests[requests.size() - 3].body.empty());  // command 4: empty body
}

// The first reply is a whole frame whose 6-byte body does not decode, and DataRequest returns
// kDatasetFailed instead of throwing. A well-formed reply with a wrongly typed value fails the
// same way.
TEST_F(AppServerTest, DatasetCommandsReturnErrorCodesInsteadOfThrowing) {
  LinkHeader link;
  link.SetId(peer.link_id());
  peer.Enqueue({PeerAction::Raw(link.Bytes() + std::string("\x00\x0A", 2) + U32(0) + U32(6) +
                                "broken")});
  Variant result;
  int32_t code = TAppServer::kDatasetOk;
  EXPECT_NO_THROW(code = server.DataRequest("P", Variant::Int32(1), result));
  EXPECT_EQ(code, TAppServer::kDatasetFailed);
  // Not a number where the error count belongs.
  peer.Enqueue({PeerAction::Reply({Variant::Null(), Variant::Text("many")})});
  int32_t errors = 0;
  Variant owner;
  EXPECT_EQ(server.ApplyUpdates("P", Variant(), 0, errors, owner, result),
            TAppServer::kDatasetFailed);
}

}  // namespace
}  // namespace kx
