// The admin interface: orders, the call log, resets, status, and bad requests.
#include "clientlib/login.h"
#include "waitcar/logic/connection_watch.h"
#include "clientlib/wire.h"
#include "sandbox/admin_http.h"
#include "tests/sandbox/sandbox_fixture.h"

namespace kx::sandbox::test {
namespace {

// Sandbox fixture on its own loopback address, with a helper for the waiting list of place 101.
class SandboxAdmin : public SandboxTest {
 protected:
  SandboxAdmin() : SandboxTest("127.0.0.63") {}

  std::vector<Variant> WaitingList() {
    return Call("VMSCarManageSvr", "CarManageIntf_GetStrHouJiaoList",
                {Variant::Int32(101), Variant::Int32(0)}, 1);
  }
};

TEST_F(SandboxAdmin, MarkingAnOrderPaidSettlesItsBills) {
  ASSERT_TRUE(CheckLogin("1001"));
  // Seven result slots, with the bill records in the last one. Enterprise 1001 starts with two
  // unpaid bills in the demo seed.
  auto bills = LoadPacket(Call("CommonSvr", "CommonSvr_GetWaitPayBillList", {Variant::Int32(2)}, 7)[6]);
  ASSERT_EQ(bills->RecordCount(), 2);
  std::string ids;
  // Joins the bill Ids with commas, e.g. Ids 3 and 4 give "3,4".
  for (bills->First(); !bills->Eof(); bills->Next()) {
    ids += (ids.empty() ? "" : ",") + bills->FieldByName("Id").AsString();
  }
  const auto order = Call("VelmoraSvr", "VelmoraSvr_CreateOrderAndPay",
                          {Variant::Text("t"), Variant::Text("d"), Variant::Text(""),
                           Variant::Currency(3500), Variant::Int32(1), Variant::Text(ids),
                           Variant::Int32(1)},
                          5);
  // A positive id means the order was created.
  const int32_t id = order[0].AsInt();
  ASSERT_GT(id, 0);
  // Queries the pay status with the order id and the second value returned at creation.
  auto status = [&] {
    return Call("VelmoraSvr", "VelmoraSvr_GetOrderPayStatus",
                {Variant::Int32(id), Variant::Int32(0), order[1]}, 2)[0]
        .AsInt();
  };
  EXPECT_EQ(status(), 0);
  const json orders = AdminGet("/orders")["orders"];
  ASSERT_EQ(orders.size(), 1u);
  EXPECT_EQ(orders[0]["id"], id);
  EXPECT_EQ(orders[0]["pay_status"], 0);
  EXPECT_EQ(orders[0]["bill_ids"], ids);

  // Marking the order paid through admin moves the status from 0 to 2, the same value the client
  // then reads.
  EXPECT_EQ(AdminPost("/orders/" + std::to_string(id) + "/paid", json::object())["pay_status"], 2);
  EXPECT_EQ(status(), 2);
  EXPECT_FALSE(AdminGet("/orders")["orders"][0]["paid_at"].is_null());
  // Settled bills leave the unpaid list, and the due-bill count in slot 3 drops to zero.
  EXPECT_EQ(LoadPacket(Call("CommonSvr", "CommonSvr_GetWaitPayBillList", {Variant::Int32(2)}, 7)[6])
                ->RecordCount(),
            0);
  EXPECT_EQ(Call("CommonSvr", "CommonSvr_GetDueBillInfo", {Variant::Int32(2)}, 6)[3].AsInt(), 0);
  // Paid bills cannot be ordered again.
  EXPECT_EQ(Call("VelmoraSvr", "VelmoraSvr_CreateOrderAndPay_ForApp",
                 {Variant::Text(ids), Variant::Int32(1), Variant::Int32(1)}, 9)[0]
                .AsInt(),
            0);
  // An unknown order id must answer 404.
  AdminPost("/orders/9999/paid", json::object(), 404);
}

TEST_F(SandboxAdmin, CallLogQueriesAndResets) {
  ASSERT_TRUE(CheckLogin("1001"));
  // The id of the newest logged call (the login's) marks where this test's own calls begin.
  const int64_t after = Calls("").back()["id"].get<int64_t>();
  WaitingList();
  Call("VMSWaitCarSvr", "VMSDispatch_SelHint", {Variant::Text("101")}, 1);
  WaitingList();

  EXPECT_EQ(Calls("CarManageIntf_GetStrHouJiaoList").size(), 2u);
  const json since = AdminGet("/calls?after=" + std::to_string(after))["calls"];
  ASSERT_EQ(since.size(), 3u);
  // Entries come back in call order, so the middle one is the hint call.
  EXPECT_EQ(since[1]["method"], "VMSDispatch_SelHint");
  EXPECT_EQ(AdminGet("/calls?limit=1")["calls"].size(), 1u);
  EXPECT_EQ(Calls("", kCmdLogin).size(), 1u);

  // Reset: data and call log back to the seed.
  const int32_t first = LoadPacket(WaitingList()[0])->FieldByName("registerid").AsInteger();
  Call("VMSCarManageSvr", "CarManageIntf_ChangeStuStatus",
       {Variant::Int32(101), Variant::Int32(first), Variant::Int32(10)}, 1);
  // Changing one student's status removes them from the waiting list, 25 to 24.
  EXPECT_EQ(LoadPacket(WaitingList()[0])->RecordCount(), 24);
  ArmFault({{"target", "13"}, {"kind", "close"}});
  // Reset with no body falls back to the demo seed. It also clears armed faults and the call log.
  EXPECT_EQ(AdminPost("/reset", json::object())["seed"], "demo");
  EXPECT_TRUE(AdminGet("/faults")["faults"].empty());
  EXPECT_EQ(Calls("").size(), 0u);
  EXPECT_EQ(LoadPacket(WaitingList()[0])->RecordCount(), 25);

  AdminPost("/reset", {{"seed", "empty"}});
  EXPECT_EQ(LoadPacket(WaitingList()[0])->RecordCount(), 0);
  std::string host;
  int32_t port = 0;
  // With the empty seed, enterprise 1001 no longer resolves to a server.
  EXPECT_FALSE(ResolveServer("1001", host, port, kDispatchPort));
  AdminPost("/reset", {{"seed", "demo"}});
  EXPECT_TRUE(ResolveServer("1001", host, port, kDispatchPort));

  // DELETE clears the log without touching data.
  ASSERT_EQ(Admin().Delete("/calls")->status, 200);
  EXPECT_EQ(Calls("").size(), 0u);
}

TEST_F(SandboxAdmin, StatusConnectionsAndStudents) {
  ASSERT_TRUE(CheckLogin("1001"));
  const json status = AdminGet("/status");
  EXPECT_EQ(status["listen"], address_);
  EXPECT_EQ(status["app_port"], 4001);
  EXPECT_EQ(status["dispatch_port"], 4002);
  EXPECT_EQ(status["seed"], "demo");
  EXPECT_EQ(status["simulate"], false);
  bool found = false;
  for (const auto& c : status["connections"]) {
    if (c["user"] == "CLIENTUSER") {
      found = true;
      EXPECT_EQ(c["enterprise"], "1001");
      EXPECT_EQ(c["server"], "app");
      // The link id is reported as a 32-character string.
      EXPECT_EQ(c["link_id"].get<std::string>().size(), 32u);
    }
  }
  EXPECT_TRUE(found) << status.dump();

  const json students = AdminGet("/students?place=101")["students"];
  // The simulator step echoes back the tick count it ran.
  EXPECT_EQ(students.size(), 29u) << "25 waiting and 4 in training";
  EXPECT_EQ(AdminPost("/simulator/step", {{"ticks", 3}})["ticks"], 3);
  EXPECT_EQ(AdminGet("/")["methods"].size(), 18u);
}

TEST_F(SandboxAdmin, BadRequestsAreRefusedWithAReason) {
  struct Case {
    const char* method;
    const char* path;
    std::string body;
    int status;
  };
  const Case cases[] = {
      {"POST", "/faults", "{bad json", 400},
      {"POST", "/faults", R"({"target": "13", "kind": "explode"})", 400},
      {"POST", "/faults", R"({"target": [], "kind": "close"})", 400},
      {"POST", "/push", "{}", 400},
      {"POST", "/push", R"({"values": "not a list"})", 400},
      {"POST", "/push", R"({"values": [], "connection": "one"})", 400},
      {"POST", "/simulator/step", R"({"ticks": 0})", 400},
      {"POST", "/reset", R"({"seed": "full"})", 400},
      {"POST", "/reset", R"({"seed": 5})", 400},
      {"POST", "/reset", "[1, 2]", 400},
      {"GET", "/calls?after=abc", "", 400},
      {"GET", "/students?place=1x", "", 400},
      {"POST", "/orders/abc/paid", "", 404},
      {"GET", "/nothing-here", "", 404},
  };
  // Each case uses a fresh admin client, so a refused request cannot affect the next.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.path + " " + c.body);
    auto client = Admin();
    auto r = std::string(c.method) == "GET"
                 ? client.Get(c.path)
                 : client.Post(c.path, c.body, "application/json");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, c.status) << r->body;
    // Every 400 must carry a non-empty error message in JSON.
    if (c.status == 400) {
      const json j = json::parse(r->body);
      EXPECT_FALSE(j["error"].get<std::string>().empty());
    }
  }
  // After all the refusals the server still answers, and none of the rejected fault requests armed
  // a fault.
  EXPECT_EQ(AdminGet("/status")["seed"], "demo") << "still serving";
  EXPECT_TRUE(AdminGet("/faults")["faults"].empty());
}

// Any 127.x address is kept as given. Anything else, including the wildcard and a host name,
// becomes 127.0.0.1.
TEST(SandboxAdminHost, AdminListensOnLoopbackOnly) {
  EXPECT_EQ(AdminHost("127.0.0.63"), "127.0.0.63");
  EXPECT_EQ(AdminHost("127.1.2.3"), "127.1.2.3");
  EXPECT_EQ(AdminHost("0.0.0.0"), "127.0.0.1");
  EXPECT_EQ(AdminHost("192.168.1.5"), "127.0.0.1");
  EXPECT_EQ(AdminHost("localhost"), "127.0.0.1");
}

}  // namespace
}  // namespace kx::sandbox::test
