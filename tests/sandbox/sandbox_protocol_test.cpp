// The sandbox end to end with the client library: lookup, login, every
// remote method with the fields its callers read, notices, unsupported
// commands, link ids, pushes, the call log and the simulator.
#include <atomic>
#include <functional>
#include <tuple>
#include <thread>

#include "clientlib/login.h"
#include "waitcar/logic/connection_watch.h"
#include "clientlib/wire.h"
#include "sandbox/demo_seed.h"
#include "tests/sandbox/raw_client.h"
#include "tests/sandbox/sandbox_fixture.h"

namespace kx::sandbox::test {
namespace {

class SandboxProtocol : public SandboxTest {
 protected:
  SandboxProtocol() : SandboxTest("127.0.0.61") {}

  // Reads the first column of the first row while holding the database lock, which lasts until the
  // statement is done; answers -1 when the query yields no row, so a missing row never reads as a
  // count of 0.
  int64_t Scalar(const std::string& sql) {
    auto lock = box_->db().Lock();
    auto q = box_->db().Prepare(sql);
    return q.Step() ? q.Int(0) : -1;
  }
};

TEST_F(SandboxProtocol, LookupAndLoginAcceptedAndRefused) {
  std::string host;
  int32_t port = 0;
  // Enterprise 1001 resolves through the dispatch port to this sandbox's own address and port
  // 4001; the unknown enterprise 9999 makes ResolveServer return false.
  ASSERT_TRUE(ResolveServer("1001", host, port, kDispatchPort));
  EXPECT_EQ(host, "127.0.0.61");
  EXPECT_EQ(port, 4001);
  EXPECT_FALSE(ResolveServer("9999", host, port, kDispatchPort)) << "unknown enterprise";
  // Both lookups are logged, the refused one included, with results {"", 0} in place of a host and
  // port.
  const auto lookups = Calls("", kCmdServerLookup);
  ASSERT_EQ(lookups.size(), 2u);
  EXPECT_EQ(lookups[0]["params"], json::array({"1001"}));
  EXPECT_EQ(lookups[0]["results"], json::array({"127.0.0.61", 4001}));
  EXPECT_EQ(lookups[1]["results"], json::array({"", 0}));
  EXPECT_EQ(lookups[0]["server"], "dispatch");

  // Login goes through dm_, so the main connection must be open first.
  Connect();
  struct Case {
    const char* user;
    const char* password;
    const char* enterprise;
    const char* status;
  };
  // The accepted login is last, so the global context checked after the loop holds its values and
  // not a refusal's.
  const Case cases[] = {
      {"ADMIN", "wrong", "1001", "用户名或密码错误！"},
      {"NOBODY", "admin123", "1001", "用户名或密码错误！"},
      {"ADMIN", "admin123", "9999", "企业编号不存在！"},
      {"ADMIN", "admin123", "", "企业编号不存在！"},
      {"admin", "admin123", "1001", "登录成功"},  // names are compared upper case
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.user) + "/" + c.password + "/" + c.enterprise);
    // Seeded with "unset" so that a Login that never writes the status fails the comparison.
    std::string status = "unset";
    dm_->Login(c.user, c.password, status, "", c.enterprise);
    EXPECT_EQ(status, c.status);
  }
  // The sixteen values of the successful login landed in the global context.
  EXPECT_EQ(Global.LoginTexts[0], demo::kSiteName);
  EXPECT_EQ(Global.LoginTexts[2], "1001");
  EXPECT_EQ(Global.LoginTexts[3], "管理员");
  EXPECT_GT(Global.Integers[4], 0) << "user id";
  EXPECT_FALSE(LoginValue16.empty());

  const auto logins = Calls("", kCmdLogin);
  // One log entry per case, refusals included, five in all.
  ASSERT_EQ(logins.size(), std::size(cases));
  const json& last = logins.back();
  EXPECT_EQ(last["params"].size(), 8u);
  EXPECT_EQ(last["params"][0], "admin");
  EXPECT_EQ(last["params"][1], "admin123");
  EXPECT_EQ(last["params"][2], "1001");
  // The login sends eight parameters, every one with type code 8, even though only the first three
  // are filled here.
  EXPECT_EQ(last["param_types"], json::array({8, 8, 8, 8, 8, 8, 8, 8}));
  // Seventeen results are the status text at index 0 plus the sixteen login values.
  EXPECT_EQ(last["results"].size(), 17u);
  EXPECT_EQ(logins[0]["results"].size(), 17u) << "a refusal answers the same count";
}

// CheckLogin twice: the first call resolves and logs in, the second adds neither a lookup nor a
// login, as the counts of 1 below show.
TEST_F(SandboxProtocol, CheckLoginLooksUpLogsInAndThenOnlyKeepsAlive) {
  ASSERT_TRUE(CheckLogin("1001"));
  ASSERT_TRUE(CheckLogin("1001"));
  EXPECT_EQ(Calls("", kCmdServerLookup).size(), 1u);
  const auto logins = Calls("", kCmdLogin);
  ASSERT_EQ(logins.size(), 1u);
  // CheckLogin logs in as CLIENTUSER, not as the admin used in the test above.
  EXPECT_EQ(logins[0]["params"][0], "CLIENTUSER");
  EXPECT_EQ(logins[0]["results"][0], "登录成功");
}

TEST_F(SandboxProtocol, EveryMethodAnswersWhatItsCallersRead) {
  ASSERT_TRUE(CheckLogin("1001"));
  using Results = std::vector<Variant>;
  // One row per remote call: service, method, parameters, the result count to request and a check
  // run on the results.
  struct Case {
    const char* service;
    const char* method;
    std::vector<Variant> params;
    size_t results;
    std::function<void(const Results&)> check;
  };
  // The clerk's id comes from the database before the table is built, because two CheckUserFunc
  // cases pass it, narrowed to Int32.
  int64_t clerk = Scalar("SELECT id FROM users WHERE user_name = 'CLERK'");
  const Case cases[] = {
      {"VMSWaitCarSvr", "Main_InitComboBoxTestSbu", {Variant::Text("")}, 2,
       [](const Results& r) {
         // First packet: two subjects, and the current record after loading is the first one, 科目二
         // with Id 2.
         auto subjects = LoadPacket(r[0]);
         ASSERT_EQ(subjects->RecordCount(), 2);
         EXPECT_EQ(subjects->FieldByName("CourseName").AsString(), "科目二");
         EXPECT_EQ(subjects->FieldByName("Id").AsInteger(), 2);
         // Second packet: three places; filtering on CourseId = 2 leaves two, the first of them
         // place 101.
         auto places = LoadPacket(r[1]);
         ASSERT_EQ(places->RecordCount(), 3);
         places->SetFilter(" CourseId = 2");
         places->SetFiltered(true);
         EXPECT_EQ(places->RecordCount(), 2);
         EXPECT_EQ(places->FieldByName("PlaceName").AsString(), "科目二训练一场");
         EXPECT_EQ(places->FieldByName("Id").AsInteger(), 101);
       }},
      {"VMSWaitCarSvr", "VMSWaitCar_GetBroadcastOptions", {Variant::Text("科目二训练一场")}, 1,
       [](const Results& r) {
         auto o = LoadPacket(r[0]);
         ASSERT_EQ(o->RecordCount(), 1);
         EXPECT_EQ(o->FieldByName("LED_TimeSpace").AsInteger(), 10);
         EXPECT_EQ(o->FieldByName("LED_Times").AsInteger(), 2);
         EXPECT_EQ(o->FieldByName("LED_Content").AsString(), "请[预约号]号[姓名]上车");
         EXPECT_EQ(o->FieldByName("Broadcast_TimeSpace").AsInteger(), 3);
         EXPECT_EQ(o->FieldByName("Broadcast_Times").AsInteger(), 2);
         EXPECT_NE(o->FieldByName("Broadcast_Content").AsString().find("[上车时间]"),
                   std::string::npos);
         EXPECT_EQ(o->FieldByName("Broadcast_Status").AsInteger(), 9);
       }},
      {"VMSWaitCarSvr", "VMSWaitCar_GetBroadcastOptions", {Variant::Text("无此场地")}, 1,
       [](const Results& r) { EXPECT_EQ(LoadPacket(r[0])->RecordCount(), 0); }},
      {"VMSWaitCarSvr", "VMSWaitCar_XianShiCarMsg", {Variant::Text("101")}, 1,
       [](const Results& r) {
         // Rows are told apart by ischaoshi: the 超时 row gives the overtime count in aa and the car
         // numbers in Num, any other row gives the training count; the seed yields 2 and 2 with
         // cars A02 and A03.
         auto v = LoadPacket(r[0]);
         int training = -1, overtime = -1;
         std::string cars;
         for (v->First(); !v->Eof(); v->Next()) {
           if (v->FieldByName("ischaoshi").AsString() == "超时") {
             overtime = v->FieldByName("aa").AsInteger();
             cars = v->FieldByName("Num").AsString();
           } else {
             training = v->FieldByName("aa").AsInteger();
           }
         }
         EXPECT_EQ(training, 2);
         EXPECT_EQ(overtime, 2);
         EXPECT_EQ(cars, "A02,A03");
       }},
      {"VMSWaitCarSvr", "VMSDispatch_SelHint", {Variant::Text("103")}, 1,
       [](const Results& r) { EXPECT_EQ(r[0].AsString(), "科目三训练场今日开放夜间训练，请注意安全。"); }},
      {"VMSWaitCarSvr", "VMSDispatch_SelHint", {Variant::Text("101")}, 1,
       [](const Results& r) {
         EXPECT_TRUE(r[0].IsText());
         EXPECT_NE(r[0].AsString().find("候车学员"), std::string::npos);
       }},
      {"VMSCarManageSvr", "CarManageIntf_GetStrHouJiaoList", {Variant::Int32(101), Variant::Int32(0)},
       1,
       [](const Results& r) {
         // Place 101 with a wait time of 0 answers 25 records that carry every field the callers
         // read.
         auto w = LoadPacket(r[0]);
         ASSERT_EQ(w->RecordCount(), 25);
         for (const char* f : {"index", "GoOnNum", "StuAllName", "StuName", "StuIDCardNum",
                               "Car_Num", "CarType", "status", "stopstatus", "planStartTime",
                               "registerid"}) {
           EXPECT_NE(w->FindField(f), nullptr) << f;
         }
         // Sorting on the index field makes the first record A05's student 0012 with status 8, an
         // 18-character id card number and a positive registerid.
         w->AddIndex("px", "index");
         w->SetIndexName("px");
         w->First();
         EXPECT_EQ(w->FieldByName("GoOnNum").AsString(), "0012");
         EXPECT_EQ(w->FieldByName("status").AsInteger(), 8);
         EXPECT_EQ(w->FieldByName("Car_Num").AsString(), "A05");
         EXPECT_EQ(w->FieldByName("StuIDCardNum").AsString().size(), 18u);
         EXPECT_GT(w->FieldByName("planStartTime").AsDateTime(), 40000.0);
         EXPECT_GT(w->FieldByName("registerid").AsInteger(), 0);
         // Dropping the 未到 and 恢复 rows leaves 21 of the 25, so four rows hold one of those two
         // values.
         w->SetFilter("stopstatus<>'未到' and stopstatus<>'恢复'");
         w->SetFiltered(true);
         EXPECT_EQ(w->RecordCount(), 21);
       }},
      {"VMSCarManageSvr", "CarManageIntf_getStuInStadyByTime", {Variant::Int32(101), Variant::Int32(30)},
       1,
       [](const Results& r) {
         auto s = LoadPacket(r[0]);
         // Threshold 30 keeps the two trainings with less time than that; with 15 below only A01
         // (10 min) qualifies, giving 1.
         EXPECT_EQ(s->RecordCount(), 2) << "A01 (10 min) and A04 (20 min) are short of 30";
         for (const char* f : {"GoOnNum", "stuName", "StuIDCardNum", "Car_Num", "Car_Type_Name"}) {
           EXPECT_FALSE(s->FieldByName(f).AsString().empty()) << f;
         }
         EXPECT_EQ(s->FieldByName("status").AsInteger(), 9);
       }},
      {"VMSCarManageSvr", "CarManageIntf_getStuInStadyByTime", {Variant::Int32(101), Variant::Int32(15)},
       1, [](const Results& r) { EXPECT_EQ(LoadPacket(r[0])->RecordCount(), 1); }},
      {"VMSLoginSvr", "GetBaseinfo", {Variant::Text(" ad'min "), Variant::Text("1.0.0.1")}, 3,
       [](const Results& r) {
         EXPECT_EQ(r[0].AsInt(), 1);
         auto u = LoadPacket(r[1]);
         EXPECT_GT(u->FieldByName("id").AsInteger(), 0);
         EXPECT_EQ(u->FieldByName("TrueName").AsString(), "管理员");
         EXPECT_EQ(u->FieldByName("FuncIds").AsString(),
                   "243,244,245,246,247,248,249,250,251,252,253,254");
       }},
      {"VMSLoginSvr", "GetBaseinfo", {Variant::Text("NOBODY"), Variant::Text("1.0.0.1")}, 3,
       [](const Results& r) { EXPECT_EQ(r[0].AsInt(), 0); }},
      {"VMSLoginSvr", "CheckUserFunc", {Variant::Int32(int32_t(clerk)), Variant::Int32(250)}, 2,
       [](const Results& r) { EXPECT_EQ(r[0].AsInt(), 1); }},
      {"VMSLoginSvr", "CheckUserFunc", {Variant::Int32(int32_t(clerk)), Variant::Int32(243)}, 2,
       [](const Results& r) {
         EXPECT_EQ(r[0].AsInt(), 0);
         EXPECT_FALSE(r[1].AsString().empty());
       }},
      {"VMSLoginSvr", "VMSLoginSvr_GetUserCookie", {Variant::Int32(0), Variant::Text("")}, 3,
       [](const Results& r) {
         EXPECT_EQ(r[0].AsInt(), 1);
         EXPECT_FALSE(r[1].AsString().empty());
         EXPECT_FALSE(r[2].AsString().empty());
       }},
      {"VMSLoginSvr", "VMSLoginSvr_SaveUserCookie",
       {Variant::Text("kxchat_a=saved"), Variant::Int32(0), Variant::Text("")}, 2,
       [](const Results& r) { EXPECT_EQ(r[0].AsInt(), 1); }},
      {"VMSLoginSvr", "VMSLoginSvr_GetUserCookie", {Variant::Int32(0), Variant::Text("")}, 3,
       [](const Results& r) { EXPECT_EQ(r[1].AsString(), "kxchat_a=saved"); }},
      {"CommonSvr", "CommonSvr_GetDueBillInfo", {Variant::Int32(2)}, 6,
       [](const Results& r) {
         EXPECT_EQ(r[0].AsInt(), 1);
         EXPECT_EQ(r[3].AsInt(), 1);
         EXPECT_NE(r[4].AsString().find("2笔"), std::string::npos) << r[4].AsString();
       }},
      {"CommonSvr", "CommonSvr_GetDueBillInfo", {Variant::Int32(3)}, 6,
       [](const Results& r) {
         EXPECT_EQ(r[0].AsInt(), 1);
         EXPECT_EQ(r[3].AsInt(), 0);
       }},
      {"CommonSvr", "CommonSvr_GetWaitPayBillList", {Variant::Int32(2)}, 7,
       [](const Results& r) {
         EXPECT_EQ(r[0].AsInt(), 1);
         // The bill list is the seventh result; each bill has a pre-total of 1800 and the totals
         // add up to 3500 with 100 discounted, i.e. 2 × 1800 − 100.
         auto b = LoadPacket(r[6]);
         ASSERT_EQ(b->RecordCount(), 2);
         double total = 0, discount = 0;
         for (b->First(); !b->Eof(); b->Next()) {
           EXPECT_EQ(b->FieldByName("BillName").AsString(), "软件维护服务费");
           EXPECT_FALSE(b->FieldByName("Id").AsString().empty());
           EXPECT_EQ(b->FieldByName("YearMonth").AsString().size(), 7u);
           EXPECT_LT(b->FieldByName("BDate").AsDateTime(), b->FieldByName("EDate").AsDateTime());
           EXPECT_GT(b->FieldByName("DeadDate").AsDateTime(), b->FieldByName("EDate").AsDateTime());
           EXPECT_EQ(b->FieldByName("PreTotal").AsCurrency(), 1800.0);
           total += b->FieldByName("Total").AsCurrency();
           discount += b->FieldByName("InitFeeDec").AsCurrency();
         }
         EXPECT_EQ(total, 3500.0);
         EXPECT_EQ(discount, 100.0);
       }},
      {"CommonSvr", "CommonSvr_GetPayee", {}, 2,
       [](const Results& r) {
         EXPECT_EQ(r[0].AsInt(), 1);
         EXPECT_FALSE(r[1].AsString().empty());
       }},
      {"CommonSvr", "Common_SysLog",
       {Variant::Int32(1), Variant::Text("ADMIN"), Variant::Text("管理员"), Variant::Text("用户登录"),
        Variant::Text("登录系统，Ver:1.0.0.1"), Variant::Text("")},
       1, [](const Results& r) { EXPECT_EQ(r[0].AsInt(), 1); }},
  };
  // The table runs in order, which the cookie cases depend on.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.service) + "." + c.method);
    const Results r = Call(c.service, c.method, c.params, c.results);
    // Call must return exactly the requested count before check indexes into the results.
    ASSERT_EQ(r.size(), c.results);
    c.check(r);
  }
  // Exactly one matching row proves Common_SysLog stored the title and content it was sent.
  EXPECT_EQ(Scalar("SELECT count(*) FROM system_log WHERE title = '用户登录' AND"
                   " content = '登录系统，Ver:1.0.0.1'"),
            1);
}

TEST_F(SandboxProtocol, PaymentOrdersOfBothFlows) {
  ASSERT_TRUE(CheckLogin("1001"));
  // Index 6 of the seven results is the bill packet; its two ids and the first bill's total feed
  // the orders below.
  auto bills = LoadPacket(Call("CommonSvr", "CommonSvr_GetWaitPayBillList", {Variant::Int32(2)}, 7)[6]);
  ASSERT_EQ(bills->RecordCount(), 2);
  bills->First();
  const std::string first = bills->FieldByName("Id").AsString();
  const double first_total = bills->FieldByName("Total").AsCurrency();
  bills->Next();
  // Both bill ids comma-joined, as the order methods take them.
  const std::string both = first + "," + bills->FieldByName("Id").AsString();

  // Sends seven parameters (subject, description, an empty text, amount, 1, bill ids, pay way) and
  // asks for five results.
  auto order = [&](const std::string& ids, double total, int payway) {
    return Call("VelmoraSvr", "VelmoraSvr_CreateOrderAndPay",
                {Variant::Text("站点软件维护服务费"), Variant::Text("描述"), Variant::Text(""),
                 Variant::Currency(total), Variant::Int32(1), Variant::Text(ids),
                 Variant::Int32(payway)},
                5);
  };
  // Both bills at their exact 3500 sum: a positive order id, a 32-character key, a pay link
  // carrying way=1 and an order number starting with KX.
  const auto ok = order(both, 3500.0, 1);
  EXPECT_GT(ok[0].AsInt(), 0);
  EXPECT_EQ(ok[1].AsString().size(), 32u) << "order key";
  EXPECT_NE(ok[2].AsString().find("way=1"), std::string::npos) << ok[2].AsString();
  // rfind at position 0 only matches at the start, so this is a prefix test.
  EXPECT_EQ(ok[4].AsString().rfind("KX", 0), 0u) << ok[4].AsString();
  // A second order, for one bill with pay way 3, gets a larger id than the first.
  const auto single = order(first, first_total, 3);
  EXPECT_GT(single[0].AsInt(), ok[0].AsInt());

  struct Refusal {
    const char* name;
    std::string ids;
    double total;
  };
  // Each refusal returns 0, a reason in the second result and no pay link: no ids, an id that
  // matches no bill, a total 0.01 short, and the same bill twice with its total doubled.
  const Refusal refusals[] = {
      {"nothing selected", "", 0},
      {"unknown bill", "B000001", 1800},
      {"amount differs", both, 3499.99},
      {"bill twice", first + "," + first, first_total * 2},
  };
  for (const auto& r : refusals) {
    SCOPED_TRACE(r.name);
    const auto o = order(r.ids, r.total, 1);
    EXPECT_EQ(o[0].AsInt(), 0);
    EXPECT_FALSE(o[1].AsString().empty()) << "the refusal's reason";
    EXPECT_TRUE(o[2].AsString().empty());
  }

  // The app flow takes only ids and two integers and answers nine results; with two bills the name
  // in app[5] joins them with 、.
  const auto app = Call("VelmoraSvr", "VelmoraSvr_CreateOrderAndPay_ForApp",
                        {Variant::Text(both), Variant::Int32(1), Variant::Int32(1)}, 9);
  EXPECT_EQ(app[0].AsInt(), 1);
  EXPECT_GT(app[3].AsInt(), 0);
  EXPECT_FALSE(app[4].AsString().empty());
  EXPECT_NE(app[5].AsString().find("软件维护服务费"), std::string::npos);
  EXPECT_NE(app[5].AsString().find("、"), std::string::npos) << app[5].AsString();
  EXPECT_EQ(app[6].AsString().size(), 32u);
  EXPECT_FALSE(app[7].AsString().empty()) << "payee";
  EXPECT_FALSE(app[8].AsString().empty()) << "a payment page may be offered";

  // The status query passes back the order id and the key as returned; an unpaid order answers 0
  // and a date.
  const auto status = Call("VelmoraSvr", "VelmoraSvr_GetOrderPayStatus",
                           {Variant::Int32(ok[0].AsInt()), Variant::Int32(0), ok[1]}, 2);
  EXPECT_EQ(status[0].AsInt(), 0);
  EXPECT_EQ(status[1].BaseType(), kVarDate);
  const auto wrong_key = Call("VelmoraSvr", "VelmoraSvr_GetOrderPayStatus",
                              {Variant::Int32(ok[0].AsInt()), Variant::Int32(0), Variant::Text("x")}, 2);
  // A wrong key must not report the order as status 2.
  EXPECT_NE(wrong_key[0].AsInt(), 2);
}

TEST_F(SandboxProtocol, UnknownMethodsNoticesAndUnsupportedCommands) {
  Connect();
  // An unknown method answers as many empty Variants as were asked for.
  const auto r = Call("VMSWaitCarSvr", "NoSuchMethod", {Variant::Int32(1)}, 3);
  EXPECT_EQ(r, std::vector<Variant>(3));
  // A known method under another service is unknown as well.
  EXPECT_EQ(Call("CommonSvr", "CarManageIntf_GetStrHouJiaoList", {}, 1), std::vector<Variant>(1));
  // Filtering the log by method name finds the one entry, marked with a fault and three null
  // results.
  const auto unknown = Calls("NoSuchMethod");
  ASSERT_EQ(unknown.size(), 1u);
  EXPECT_EQ(unknown[0]["fault"], "unknown method");
  EXPECT_EQ(unknown[0]["results"], json::array({nullptr, nullptr, nullptr}));

  // Command 71 is recorded and not answered: the next exchange gets its own reply.
  dm_->MainConnection->Call({Variant::Byte(71), Variant::Text("通知"), Variant::Int32(7)});
  EXPECT_GT(dm_->ServerTime(), 40000.0);
  const auto notices = Calls("", kCmdNotice);
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0]["params"], json::array({"通知", 7}));
  EXPECT_TRUE(notices[0]["results"].is_null());

  // The dataset commands answer "not supported" in their own reply shapes.
  TAppServer s;
  s.Host = address_;
  s.Port = 4001;
  s.Open();
  ASSERT_TRUE(s.Connected());
  Variant names;
  EXPECT_EQ(s.GetProviderNames(names), TAppServer::kDatasetOk);
  EXPECT_EQ(names.AsString(), "not supported");
  Variant owner, error_text;
  s.Execute("DataSetProvider", "select 1", Variant(), owner, error_text);
  EXPECT_EQ(error_text.AsString(), "not supported");
  EXPECT_TRUE(s.Connected());
}

TEST_F(SandboxProtocol, CallLogKeepsParameterTypes) {
  ASSERT_TRUE(CheckLogin("1001"));
  // Parameters are sent with exact types so the log can be checked for them.
  Call("VMSCarManageSvr", "CarManageIntf_GetStrHouJiaoList", {Variant::Int32(101), Variant::Int32(5)}, 1);
  Call("VMSWaitCarSvr", "VMSWaitCar_XianShiCarMsg", {Variant::Text("101")}, 1);
  // Byte, Int16 and Int32 are logged as sent, not widened to one type; all three calls share the
  // connection recorded for the first.
  Call("VMSCarManageSvr", "CarManageIntf_ChangeStuStatus",
       {Variant::Byte(101), Variant::Int16(3), Variant::Int32(9)}, 1);
  const auto list = Calls("CarManageIntf_GetStrHouJiaoList");
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["service"], "VMSCarManageSvr");
  EXPECT_EQ(list[0]["command"], kCmdRemoteCall);
  EXPECT_EQ(list[0]["params"], json::array({101, 5}));
  EXPECT_EQ(list[0]["param_types"], json::array({kVarInt32, kVarInt32}));
  ASSERT_EQ(list[0]["results"].size(), 1u);
  // The logged result is the datapacket's XML text.
  EXPECT_NE(list[0]["results"][0].get<std::string>().find("<DATAPACKET"), std::string::npos);
  EXPECT_EQ(Calls("VMSWaitCar_XianShiCarMsg")[0]["param_types"], json::array({kVarText}));
  const auto change = Calls("CarManageIntf_ChangeStuStatus");
  EXPECT_EQ(change[0]["param_types"], json::array({kVarByte, kVarInt16, kVarInt32}));
  EXPECT_EQ(change[0]["results"], json::array({1}));
  EXPECT_EQ(change[0]["connection"], list[0]["connection"]);
}

TEST_F(SandboxProtocol, EachConnectionHasItsOwnLinkIdAndForeignIdsAreClosed) {
  // Two raw connections sending an all-zero link id, which the server answers with a fresh id.
  RawClient a(address_, 4001), b(address_, 4001);
  const LinkId zero{};
  ASSERT_TRUE(a.SendRequest(zero, kCmdServerTime, {}));
  ASSERT_TRUE(b.SendRequest(zero, kCmdServerTime, {}));
  auto ra = a.Read(), rb = b.Read();
  ASSERT_TRUE(ra && rb);
  // The ids differ per connection, are not zero and have a non-zero first byte; the reply value is
  // a date.
  EXPECT_NE(ra->header.link_id, zero);
  EXPECT_NE(ra->header.link_id[0], 0) << "a first byte of 0 would read as no id";
  EXPECT_NE(ra->header.link_id, rb->header.link_id);
  EXPECT_EQ(ra->values.at(0).BaseType(), kVarDate);

  // The adopted id is accepted again; zeros are accepted until then.
  ASSERT_TRUE(a.SendRequest(ra->header.link_id, kCmdServerTime, {}));
  ASSERT_TRUE(a.Read());
  // b sends a's id: b is closed, a goes on.
  ASSERT_TRUE(b.SendRequest(ra->header.link_id, kCmdServerTime, {}));
  EXPECT_TRUE(b.ClosedByServer());
  ASSERT_TRUE(a.SendRequest(ra->header.link_id, kCmdServerTime, {}));
  EXPECT_TRUE(a.Read());
  // Having sent the id back, a client may not fall back to zeros.
  ASSERT_TRUE(a.SendRequest(zero, kCmdServerTime, {}));
  EXPECT_TRUE(a.ClosedByServer());
}

TEST_F(SandboxProtocol, PushesReachOnServerPush) {
  Connect();
  TAppServer other;
  other.Host = address_;
  other.Port = 4001;
  other.Open();
  ASSERT_TRUE(other.Connected());
  std::vector<std::vector<Variant>> mine, theirs;
  // last is always the index of the final value, one less than the count.
  dm_->MainConnection->OnServerPush = [&](const std::vector<Variant>& v, int32_t last) {
    EXPECT_EQ(last, int32_t(v.size()) - 1);
    mine.push_back(v);
  };
  other.OnServerPush = [&](const std::vector<Variant>& v, int32_t) { theirs.push_back(v); };
  // One exchange on each connection so both are registered before pushing; the one-byte call on
  // other serves the same purpose.
  dm_->ServerTime();  // both connections known to the server with their link ids
  other.Call({Variant::Byte(13)});

  // The connection opened last is `other`.
  int other_id = 0;
  // Connection ids grow, so the largest one listed belongs to other, opened last.
  const json connections = AdminGet("/connections");
  for (const auto& c : connections["connections"]) {
    other_id = std::max(other_id, c["id"].get<int>());
  }
  ASSERT_GT(other_id, 0);

  // A push to everyone reaches both connections; the byte-typed object arrives as Byte(7) and the
  // plain 3 as Int32.
  EXPECT_EQ(AdminPost("/push", {{"values", {"考场通知", 3, {{"type", "byte"}, {"value", 7}}}}})["sent"], 2);
  // Pushes are only seen when each connection next exchanges with the server, hence these calls
  // before counting.
  dm_->ServerTime();
  other.Call({Variant::Byte(13)});
  ASSERT_EQ(mine.size(), 1u);
  EXPECT_EQ(mine[0], (std::vector<Variant>{Variant::Text("考场通知"), Variant::Int32(3), Variant::Byte(7)}));
  ASSERT_EQ(theirs.size(), 1u);

  // A push naming a connection reaches only that one; mine stays at one entry.
  EXPECT_EQ(AdminPost("/push", {{"values", {"只给一个"}}, {"connection", other_id}})["sent"], 1);
  dm_->ServerTime();
  other.Call({Variant::Byte(13)});
  EXPECT_EQ(mine.size(), 1u);
  ASSERT_EQ(theirs.size(), 2u);
  EXPECT_EQ(theirs[1], std::vector<Variant>{Variant::Text("只给一个")});
  // An unknown connection is refused with 404 and an unknown value type with 400.
  AdminPost("/push", {{"values", {1}}, {"connection", 999}}, 404);
  AdminPost("/push", {{"values", {{{"type", "nothing"}}}}}, 400);
  EXPECT_EQ(Calls("push").size(), 3u);
}

TEST_F(SandboxProtocol, SimulatorCallsAStudentAndChangeStuStatusMovesItOn) {
  ASSERT_TRUE(CheckLogin("1001"));
  // Returns the registerid and GoOnNum of a record with status 8 that is not 恢复, or {0, ""} when
  // there is none.
  auto called = [&]() -> std::pair<int, std::string> {
    auto w = LoadPacket(Call("VMSCarManageSvr", "CarManageIntf_GetStrHouJiaoList",
                             {Variant::Int32(101), Variant::Int32(0)}, 1)[0]);
    w->SetFilter("stopstatus<>'恢复' and status=8");
    w->SetFiltered(true);
    if (w->RecordCount() == 0) return {0, ""};
    return {w->FieldByName("registerid").AsInteger(), w->FieldByName("GoOnNum").AsString()};
  };
  // The seeded call is reported first, as a board would after announcing it.
  auto [seeded, seeded_number] = called();
  ASSERT_GT(seeded, 0);
  EXPECT_EQ(seeded_number, "0012");
  // Setting the seeded student to 9 answers 1 and leaves no record with status 8.
  EXPECT_EQ(Call("VMSCarManageSvr", "CarManageIntf_ChangeStuStatus",
                 {Variant::Int32(101), Variant::Int32(seeded), Variant::Int32(9)}, 1)[0].AsInt(),
            1);
  EXPECT_EQ(called().first, 0) << "nobody is called until the simulator moves";

  int next = 0;
  std::string next_number;
  // Steps the simulator at most five times, stopping at the first step that yields a new status-8
  // record; std::tie assigns into the existing pair.
  for (int tick = 0; tick < 5 && next == 0; ++tick) {
    box_->simulator().Step();
    std::tie(next, next_number) = called();
  }
  ASSERT_GT(next, 0) << "the simulator calls the student who was getting ready";
  EXPECT_NE(next, seeded);
  ASSERT_EQ(Call("VMSCarManageSvr", "CarManageIntf_ChangeStuStatus",
                 {Variant::Int32(101), Variant::Int32(next), Variant::Int32(9)}, 1)[0].AsInt(),
            1);
  EXPECT_EQ(called().first, 0);
  // With a threshold of 5 the training list includes the student just set to 9, with a car and
  // status 9.
  auto training = LoadPacket(Call("VMSCarManageSvr", "CarManageIntf_getStuInStadyByTime",
                                  {Variant::Int32(101), Variant::Int32(5)}, 1)[0]);
  // The student reported last trains now, in a car of its own.
  ASSERT_GE(training->RecordCount(), 1);
  bool found = false;
  for (training->First(); !training->Eof(); training->Next()) {
    if (training->FieldByName("GoOnNum").AsString() != next_number) continue;
    found = true;
    EXPECT_FALSE(training->FieldByName("Car_Num").AsString().empty());
    EXPECT_EQ(training->FieldByName("status").AsInteger(), 9);
  }
  EXPECT_TRUE(found) << next_number;
  // An unknown student or another enterprise's place changes nothing.
  EXPECT_EQ(Call("VMSCarManageSvr", "CarManageIntf_ChangeStuStatus",
                 {Variant::Int32(101), Variant::Int32(99999), Variant::Int32(9)}, 1)[0].AsInt(),
            0);
}

TEST_F(SandboxProtocol, ManyClientsAtOnce) {
  // Sixteen threads making 25 calls each, 400 calls in all.
  constexpr int kClients = 16, kCalls = 25;
  const std::string hint = "科目三训练场今日开放夜间训练，请注意安全。";
  std::atomic<int> answered{0};
  std::vector<std::thread> clients;
  for (int i = 0; i < kClients; ++i) {
    clients.emplace_back([&] {
      TAppServer s;
      s.Host = address_;
      s.Port = 4001;
      s.Open();
      for (int k = 0; k < kCalls && s.Connected(); ++k) {
        // The lock spans the send and the ReadValue, so each request is paired with its own reply.
        auto lock = s.Lock();
        // A raw remote call in wire order: command, an integer, service, method, another integer
        // and the place 103.
        s.Call({Variant::Byte(kCmdRemoteCall), Variant::Int32(1), Variant::Text("VMSWaitCarSvr"),
                Variant::Text("VMSDispatch_SelHint"), Variant::Int32(1), Variant::Text("103")});
        if (s.ReadValue().AsString() == hint) ++answered;
      }
    });
  }
  // Pushes to everybody meanwhile do not disturb the replies.
  for (int i = 0; i < 10; ++i) box_->Push({Variant::Text("广播"), Variant::Int32(i)});
  for (auto& t : clients) t.join();
  // Only replies equal to the hint count, so 400 means no reply was lost or swapped for a push;
  // the log has one entry per call.
  EXPECT_EQ(answered.load(), kClients * kCalls);
  EXPECT_EQ(Calls("VMSDispatch_SelHint").size(), size_t(kClients * kCalls));
}

TEST_F(SandboxProtocol, WaitTimesTellMoreStudentsToGetReady) {
  ASSERT_TRUE(CheckLogin("1001"));
  // Counts the status-7 records for a given wait time.
  auto ready = [&](int w_times) {
    auto w = LoadPacket(Call("VMSCarManageSvr", "CarManageIntf_GetStrHouJiaoList",
                             {Variant::Int32(101), Variant::Int32(w_times)}, 1)[0]);
    w->SetFilter("status=7");
    w->SetFiltered(true);
    return w->RecordCount();
  };
  EXPECT_EQ(ready(0), 1);
  // Within 15 minutes three trainings end (A02 and A03 overran, A04 has 10
  // left): two more students than the one already getting ready.
  EXPECT_EQ(ready(15), 3);
  // At 25 minutes one more training has ended, making four.
  EXPECT_EQ(ready(25), 4);
}

}  // namespace
}  // namespace kx::sandbox::test
