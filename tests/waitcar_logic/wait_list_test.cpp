// LoadWaitList over a real connection to a scripted server.
#include "waitcar/logic/wait_list.h"

#include <gtest/gtest.h>

#include "clientlib/client_dataset.h"
#include "clientlib/dm.h"
#include "clientlib/global_context.h"
#include "clientlib/packet_writer.h"
#include "clientlib/settings.h"
#include "clientlib/wire.h"
#include "tests/support/script_peer.h"
#include "tests/support/temp_dir.h"

namespace kx {
namespace {

using test::PeerAction;
using test::PeerScript;
using test::ScriptPeer;

// One waiting-list row. index orders the list, and status and stopstatus are what the filters
// test.
struct Row {
  int index;
  const char* goonnum;
  int status;
  const char* stopstatus;
};

// Leaving out "index" gives a packet that LoadWaitList loads but neither sorts nor filters.
std::string ListPacket(const std::vector<Row>& rows, bool with_index = true) {
  PacketBuilder b;
  if (with_index) b.AddField("index", FieldType::Integer);
  b.AddField("GoOnNum", FieldType::String, 10)
      .AddField("status", FieldType::Integer)
      .AddField("stopstatus", FieldType::String, 10);
  for (const Row& r : rows) {
    std::vector<PacketValue> v;
    if (with_index) v.push_back(r.index);
    v.insert(v.end(), {r.goonnum, r.status, r.stopstatus});
    b.AddRow(v);
  }
  return b.ToXml();
}

// GoOnNum of the rows the dataset shows, in its current order and under its current filter. An
// inactive dataset gives none.
std::vector<std::string> Visible(TClientDataSet& ds) {
  std::vector<std::string> out;
  if (!ds.Active()) return out;
  for (ds.First(); !ds.Eof(); ds.Next()) out.push_back(ds.FieldByName("GoOnNum").AsString());
  return out;
}

// The rows are in packet order 4, 1, 5, 3, 2, so a sorted result is easy to tell apart from packet
// order.
const std::vector<Row> kRows = {
    {4, "0004", 8, "未到"}, {1, "0001", 4, ""}, {5, "0005", 8, ""},
    {3, "0003", 4, "恢复"}, {2, "0002", 8, "恢复"},
};

class WaitListTest : public testing::Test {
 protected:
  // Connects a TDM to the scripted peer and publishes it through the DM and LoggedIn globals,
  // which LoadWaitList reads.
  void SetUp() override {
    SetRootFolderOverride(root.path().string());
    dm = std::make_unique<TDM>();
    dm->MainConnection->Host = peer.address();
    dm->MainConnection->Port = peer.port();
    dm->MainConnection->Open();
    ASSERT_TRUE(dm->MainConnection->Connected());
    DM = dm.get();
    LoggedIn = true;
  }
  // Clears the globals before freeing the TDM, so DM never points at a freed object.
  void TearDown() override {
    LoggedIn = false;
    DM = nullptr;
    dm.reset();
    SetRootFolderOverride("");
  }
  // Queues one reply that carries the packet, for the next request.
  void Answer(const std::string& packet) {
    peer.Enqueue({PeerAction::Reply({PacketText(packet)})});
  }

  test::TempDir root;
  ScriptPeer peer{"127.0.0.90"};
  std::unique_ptr<TDM> dm;
  TClientDataSet ds;
  int counter = 0;
};

// no_sign drops stopstatus '未到', and no_wait drops '恢复'; both are joined to the base filter, and
// rows show in index order. For example, "status=8" with no_wait leaves 0004 and 0005, because
// 0002 has status 8 but '恢复'.
TEST_F(WaitListTest, AsksForThePlaceAndSortsAndFiltersTheAnswer) {
  const struct {
    bool no_sign, no_wait;
    const char* base;
    std::vector<std::string> expected;
  } cases[] = {
      {false, false, "", {"0001", "0002", "0003", "0004", "0005"}},
      {true, false, "", {"0001", "0002", "0003", "0005"}},
      {true, true, "", {"0001", "0005"}},
      {false, true, "status=8", {"0004", "0005"}},
      {true, false, "stopstatus<>'恢复' and status=8", {"0005"}},
  };
  size_t requests = 0;
  for (const auto& c : cases) {
    ds.SetFiltered(false);  // each case starts from an unfiltered dataset
    Answer(ListPacket(kRows));
    WaitListQuery q;
    q.place_id = 12;
    q.wait_times = 5;
    q.no_sign = c.no_sign;
    q.no_wait = c.no_wait;
    LoadWaitList(counter, c.base, ds, q);
    EXPECT_EQ(Visible(ds), c.expected) << c.base << " " << c.no_sign << c.no_wait;
    // Each load also rebuilds the "px" index, and the counter must stay at 1 after every load.
    EXPECT_EQ(counter, 1) << "the index of the previous load is replaced, not added to";
    EXPECT_EQ(ds.IndexName(), "px");

    ASSERT_TRUE(peer.WaitForRequests(++requests));
    const auto req = peer.Requests().back();
    EXPECT_EQ(req.command, kCmdRemoteCall);
    EXPECT_EQ(req.values, (std::vector<Variant>{Variant::Int32(2), Variant::Text("VMSCarManageSvr"),
                                                Variant::Text("CarManageIntf_GetStrHouJiaoList"),
                                                Variant::Int32(1), Variant::Int32(12),
                                                Variant::Int32(5)}));
  }
}

// The first load happens while logged in and sends one request.
TEST_F(WaitListTest, NotLoggedInEmptiesTheListAndClearsTheCallLineWithoutAsking) {
  Answer(ListPacket(kRows));
  LoadWaitList(counter, "", ds, WaitListQuery{});
  ASSERT_EQ(ds.RecordCount(), 4);
  ASSERT_TRUE(peer.WaitForRequests(1));

  // Logged out, LoadWaitList keeps the dataset open but empty, calls on_not_logged_in once and
  // sends no request.
  LoggedIn = false;
  int cleared = 0;
  WaitListQuery q;
  q.on_not_logged_in = [&] { ++cleared; };
  LoadWaitList(counter, "", ds, q);
  EXPECT_TRUE(ds.Active());
  EXPECT_EQ(ds.RecordCount(), 0);
  EXPECT_EQ(cleared, 1);
  EXPECT_EQ(peer.Requests().size(), 1u);
}

TEST_F(WaitListTest, FailuresLeaveAnEmptyOrClosedListAndNeverThrow) {
  // A packet without "index": loaded but neither sorted nor filtered.
  Answer(ListPacket(kRows, /*with_index=*/false));
  EXPECT_NO_THROW(LoadWaitList(counter, "", ds, WaitListQuery{}));
  EXPECT_EQ(Visible(ds), (std::vector<std::string>{"0004", "0001", "0005", "0003", "0002"}));

  // An answer that is no packet, then the server closing the connection.
  peer.Enqueue({PeerAction::Reply({Variant::Text("服务器错误")})});
  EXPECT_NO_THROW(LoadWaitList(counter, "", ds, WaitListQuery{}));
  EXPECT_FALSE(ds.Active());

  peer.Enqueue({PeerAction::Close()});
  EXPECT_NO_THROW(LoadWaitList(counter, "", ds, WaitListQuery{}));
  EXPECT_FALSE(ds.Active());
}

// The parts are joined with " and " in the order base, then '未到', then '恢复'. Empty parts are left
// out.
TEST(WaitListFilter, JoinsTheParts) {
  EXPECT_EQ(WaitListFilter("", false, false), "");
  EXPECT_EQ(WaitListFilter("", true, true), "stopstatus<>'未到' and stopstatus<>'恢复'");
  EXPECT_EQ(WaitListFilter("status=8", false, true), "status=8 and stopstatus<>'恢复'");
}

// Only a whole decimal integer, with optional surrounding spaces and one sign, gives its value.
// Trailing text, a double sign, a fraction, an empty string or a value beyond int range all give
// 0.
TEST(IntegerOrZero, NumbersAndEverythingElse) {
  const std::pair<const char*, int> cases[] = {{"12", 12},  {" 7 ", 7},   {"-3", -3}, {"+4", 4},
                                               {"", 0},     {"12x", 0},   {"x", 0},   {"+-1", 0},
                                               {"99999999999", 0}, {"1.5", 0}};
  for (const auto& [text, value] : cases) EXPECT_EQ(IntegerOrZero(text), value) << text;
}

}  // namespace
}  // namespace kx
