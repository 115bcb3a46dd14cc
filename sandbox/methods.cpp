/*
 * Implements the application server's remote methods against the SQLite database, along with the
 * login and enterprise-lookup commands and marking an order paid. Each handler takes a
 * MethodContext (database, session and server address) and the request's values, and returns the
 * reply's values. FindMethod picks handlers from a fixed table keyed by "Service.Method".
 * Parameters are read leniently, so a missing or wrongly typed value becomes a fallback instead of
 * an error. Many queries filter by EnterpriseId, which HandleLogin stores in the session. Tables
 * are built with PacketBuilder and sent as packet text.
 */
#include "sandbox/methods.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <map>
#include <random>

#include "clientlib/packet_writer.h"
#include "clientlib/text_codec.h"
#include "sandbox/database.h"
#include "sandbox/queue_model.h"

namespace kx::sandbox {

namespace {

// --- parameters (lenient: a missing or unconvertible value reads as the fallback) --

int32_t IntParam(const std::vector<Variant>& p, size_t i, int32_t fallback = 0) {
  // An index past the end gives the fallback. Any exception thrown by Deref or AsInt also gives
  // the fallback, so the handlers never fail on a bad parameter.
  if (i >= p.size()) return fallback;
  try {
    return p[i].Deref().AsInt();
  } catch (const std::exception&) {
    return fallback;
  }
}

// Same leniency as IntParam, with the fallback fixed at 0.
double NumberParam(const std::vector<Variant>& p, size_t i) {
  if (i >= p.size()) return 0;
  try {
    return p[i].Deref().AsDouble();
  } catch (const std::exception&) {
    return 0;
  }
}

std::string TextParam(const std::vector<Variant>& p, size_t i) {
  if (i >= p.size()) return {};
  try {
    return p[i].Deref().AsString();
  } catch (const std::exception&) {
    return {};
  }
}

// Each thread owns its engine, so concurrent connections share no generator state. Each draw
// yields one hex digit from its low four bits.
std::string RandomHex(size_t chars) {
  thread_local std::mt19937_64 rng{std::random_device{}()};
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(chars);
  for (size_t i = 0; i < chars; ++i) out.push_back(kDigits[rng() & 15]);
  return out;
}

std::vector<std::string> SplitList(std::string_view text, char sep = ',') {
  std::vector<std::string> out;
  size_t start = 0;
  // Using <= lets the text after the last separator be visited. find returns npos when no
  // separator remains, and min turns that into the end. Items are trimmed and empty ones are
  // dropped, so " a, ,b," gives {"a", "b"}.
  while (start <= text.size()) {
    const size_t end = std::min(text.find(sep, start), text.size());
    std::string item = Trim(text.substr(start, end - start));
    if (!item.empty()) out.push_back(std::move(item));
    start = end + 1;
  }
  return out;
}

// Always two decimals: 230.5 becomes "230.50".
std::string Money(double v) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "%.2f", v);
  return buf;
}

// The user name as the site client stores it: blanks, quotes and backslashes
// removed, upper case.
std::string CleanUserName(std::string_view typed) {
  // Example: "ab c'd" becomes "ABCD". GetBaseinfo and HandleLogin apply the same cleaning, so
  // names match the stored form.
  std::string out;
  for (char c : typed) {
    if (c != ' ' && c != '\'' && c != '"' && c != '\\') out.push_back(c);
  }
  return AsciiUpper(out);
}

Variant Packet(PacketBuilder& b) { return PacketText(b.ToXml()); }

// Text that ParseTimeText cannot read gives an empty Variant. Otherwise the seconds are broken
// down in the server's local time zone.
Variant DateTimeValue(const std::string& text) {
  if (auto t = ParseTimeText(text)) {
    std::time_t tt = std::time_t(*t);
    std::tm tm{};
    localtime_r(&tt, &tm);
    return Variant::FromDateTime(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                                 tm.tm_min, tm.tm_sec);
  }
  return Variant();
}

Variant NowValue() { return DateTimeValue(NowText()); }

}  // namespace

Variant ServerTimeValue() { return NowValue(); }

namespace {

// --- VMSWaitCarSvr -------------------------------------------------------------------

std::vector<Variant> InitComboBoxTestSbu(MethodContext& ctx, const std::vector<Variant>&) {
  // Both packets list the enterprise's rows in id order. CourseId in the second packet refers to
  // an Id in the first.
  const int64_t ent = ctx.EnterpriseId();
  PacketBuilder subjects;
  subjects.AddField("Id", FieldType::Integer).AddField("CourseName", FieldType::String);
  {
    auto q = ctx.db.Prepare("SELECT id, course_name FROM subjects WHERE enterprise_id = ? ORDER BY id");
    q.Bind(1, ent);
    while (q.Step()) subjects.AddRow({q.Int(0), q.Text(1)});
  }
  PacketBuilder places;
  places.AddField("Id", FieldType::Integer)
      .AddField("PlaceName", FieldType::String)
      .AddField("CourseId", FieldType::Integer);
  {
    auto q = ctx.db.Prepare(
        "SELECT id, place_name, subject_id FROM places WHERE enterprise_id = ? ORDER BY id");
    q.Bind(1, ent);
    while (q.Step()) places.AddRow({q.Int(0), q.Text(1), q.Int(2)});
  }
  return {Packet(subjects), Packet(places)};
}

std::vector<Variant> GetBroadcastOptions(MethodContext& ctx, const std::vector<Variant>& p) {
  PacketBuilder b;
  b.AddField("PlaceName", FieldType::String)
      .AddField("LED_TimeSpace", FieldType::Integer)
      .AddField("LED_Times", FieldType::Integer)
      .AddField("LED_Content", FieldType::String)
      .AddField("Broadcast_TimeSpace", FieldType::Integer)
      .AddField("Broadcast_Times", FieldType::Integer)
      .AddField("Broadcast_Content", FieldType::String)
      .AddField("Broadcast_Status", FieldType::Integer);
  auto q = ctx.db.Prepare(
      "SELECT place_name, led_time_space, led_times, led_content, broadcast_time_space,"
      " broadcast_times, broadcast_content, broadcast_status FROM broadcast_options"
      " WHERE enterprise_id = ? AND place_name = ?");
  // The place name is trimmed before matching. When nothing matches, the reply is a packet with
  // the fields and no rows.
  q.BindAll(ctx.EnterpriseId(), Trim(TextParam(p, 0)));
  if (q.Step()) {
    b.AddRow({q.Text(0), q.Int(1), q.Int(2), q.Text(3), q.Int(4), q.Int(5), q.Text(6), q.Int(7)});
  }
  return {Packet(b)};
}

std::vector<Variant> XianShiCarMsg(MethodContext& ctx, const std::vector<Variant>& p) {
  const int64_t place = IntParam(p, 0);
  const int64_t now = NowSeconds();
  int training = 0, overtime = 0;
  std::string overtime_cars;
  auto q = ctx.db.Prepare(
      "SELECT s.car_num, s.train_start, s.train_minutes FROM students s JOIN places pl"
      " ON pl.id = s.place_id WHERE s.place_id = ? AND pl.enterprise_id = ? AND s.status = 9"
      " ORDER BY s.car_num");
  q.BindAll(place, ctx.EnterpriseId());
  while (q.Step()) {
    // A car is over time when the minutes trained since train_start exceed train_minutes. For
    // example, 46 against 45 is over time, but 45 against 45 is not.
    if (TrainedMinutes(q.Text(1), now) > q.Int(2)) {
      ++overtime;
      // Over-time car numbers are joined with commas; a car with an empty number is counted but
      // not listed.
      if (!q.Text(0).empty()) overtime_cars += (overtime_cars.empty() ? "" : ",") + q.Text(0);
    } else {
      ++training;
    }
  }
  PacketBuilder b;
  b.AddField("ischaoshi", FieldType::String)
      .AddField("aa", FieldType::Integer)
      .AddField("Num", FieldType::String);
  // The reply always has these two rows in this order, even when both counts are 0.
  b.AddRow({"正常", training, ""});
  b.AddRow({"超时", overtime, overtime_cars});
  return {Packet(b)};
}

std::vector<Variant> SelHint(MethodContext& ctx, const std::vector<Variant>& p) {
  auto q = ctx.db.Prepare(
      "SELECT hint FROM hints WHERE enterprise_id = ? AND (place_id = ? OR place_id IS NULL)"
      " ORDER BY place_id IS NULL, id LIMIT 1");
  q.BindAll(ctx.EnterpriseId(), int64_t(IntParam(p, 0)));
  return {Variant::Text(q.Step() ? q.Text(0) : std::string())};
}

// --- VMSCarManageSvr -----------------------------------------------------------------

std::vector<Variant> GetStrHouJiaoList(MethodContext& ctx, const std::vector<Variant>& p) {
  const int64_t place = IntParam(p, 0);
  const int w_times = IntParam(p, 1);
  const int64_t now = NowSeconds();
  const int64_t ent = ctx.EnterpriseId();

  // With WTimes set, every car whose training ends within WTimes minutes has
  // the next waiting student told to get ready.
  int get_ready = 0;
  // Example: with WTimes 5, two status-9 cars have 3 and 4 minutes left, one has 20, and one
  // student is already at kStatusGetReady. That gives ending 2 and ready 1, so one more waiting
  // student is promoted. Any status 7 or 9 row that is not kStatusGetReady counts as training.
  if (w_times > 0) {
    int ending = 0, ready = 0;
    auto q = ctx.db.Prepare(
        "SELECT status, train_start, train_minutes FROM students WHERE place_id = ?"
        " AND status IN (7, 9)");
    q.Bind(1, place);
    while (q.Step()) {
      if (q.Int(0) == kStatusGetReady) {
        ++ready;
      } else if (q.Int(2) - TrainedMinutes(q.Text(1), now) <= w_times) {
        ++ending;
      }
    }
    get_ready = std::max(0, ending - ready);
  }

  PacketBuilder b;
  b.AddField("index", FieldType::Integer)
      .AddField("GoOnNum", FieldType::String)
      .AddField("StuAllName", FieldType::String)
      .AddField("StuName", FieldType::String)
      .AddField("StuIDCardNum", FieldType::String)
      .AddField("Car_Num", FieldType::String)
      .AddField("CarType", FieldType::String)
      .AddField("status", FieldType::Integer)
      .AddField("stopstatus", FieldType::String)
      .AddField("planStartTime", FieldType::DateTime)
      .AddField("registerid", FieldType::Integer);
  auto q = ctx.db.Prepare(
      "SELECT s.idx, s.go_on_num, s.stu_all_name, s.stu_name, s.id_card, s.car_num, s.car_type,"
      " s.status, s.stop_status, s.plan_start_time, s.id FROM students s JOIN places pl"
      " ON pl.id = s.place_id WHERE s.place_id = ? AND pl.enterprise_id = ?"
      " AND s.status IN (4, 5, 7, 8) ORDER BY s.idx");
  q.BindAll(place, ent);
  while (q.Step()) {
    int status = int(q.Int(7));
    const std::string stop = q.Text(8);
    // Promotion changes only the reply, never the database. It goes to the first kStatusWaiting
    // rows in idx order whose stop_status is neither of the two excluded texts.
    if (get_ready > 0 && status == kStatusWaiting && stop != "恢复" && stop != "未到") {
      status = kStatusGetReady;
      --get_ready;
    }
    // A NULL plan time is sent as an empty packet value instead of text.
    PacketValue plan = q.IsNull(9) ? PacketValue() : PacketValue(q.Text(9));
    b.AddRow({q.Int(0), q.Text(1), q.Text(2), q.Text(3), q.Text(4), q.Text(5), q.Text(6), status,
              stop, plan, q.Int(10)});
  }
  return {Packet(b)};
}

std::vector<Variant> GetStuInStadyByTime(MethodContext& ctx, const std::vector<Variant>& p) {
  const int64_t place = IntParam(p, 0);
  const int t = IntParam(p, 1);
  const int64_t now = NowSeconds();
  PacketBuilder b;
  b.AddField("GoOnNum", FieldType::String)
      .AddField("stuName", FieldType::String)
      .AddField("StuIDCardNum", FieldType::String)
      .AddField("Car_Num", FieldType::String)
      .AddField("Car_Type_Name", FieldType::String)
      .AddField("status", FieldType::Integer)
      .AddField("TrainMinutes", FieldType::Integer);
  auto q = ctx.db.Prepare(
      "SELECT s.go_on_num, s.stu_name, s.id_card, s.car_num, s.car_type, s.status, s.train_start"
      " FROM students s JOIN places pl ON pl.id = s.place_id WHERE s.place_id = ?"
      " AND pl.enterprise_id = ? AND s.status = 9 ORDER BY s.train_start DESC, s.id");
  q.BindAll(place, ctx.EnterpriseId());
  while (q.Step()) {
    const int64_t trained = TrainedMinutes(q.Text(6), now);
    // Students who have trained t minutes or more are skipped. Rows come newest start first, with
    // id breaking ties.
    if (trained >= t) continue;
    b.AddRow({q.Text(0), q.Text(1), q.Text(2), q.Text(3), q.Text(4), q.Int(5), trained});
  }
  return {Packet(b)};
}

std::vector<Variant> ChangeStuStatus(MethodContext& ctx, const std::vector<Variant>& p) {
  const int64_t place = IntParam(p, 0);
  const int64_t student = IntParam(p, 1);
  const int status = IntParam(p, 2, -1);
  // Non-positive ids, or a status outside 0..99, answer 0 without touching the database. This
  // includes the -1 fallback for a missing status.
  if (place <= 0 || student <= 0 || status < 0 || status > 99) return {Variant::Int32(0)};
  {
    auto q = ctx.db.Prepare("SELECT enterprise_id FROM places WHERE id = ?");
    q.Bind(1, place);
    // A place belonging to another enterprise, or an unknown place, is refused before
    // SetStudentStatus changes anything.
    if (!q.Step() || q.Int(0) != ctx.EnterpriseId()) return {Variant::Int32(0)};
  }
  return {Variant::Int32(SetStudentStatus(ctx.db, place, student, status) ? 1 : 0)};
}

// --- VMSLoginSvr ---------------------------------------------------------------------

std::vector<Variant> GetBaseinfo(MethodContext& ctx, const std::vector<Variant>& p) {
  auto q = ctx.db.Prepare(
      "SELECT u.id, u.user_name, u.true_name, u.func_ids, e.number FROM users u JOIN enterprises e"
      " ON e.id = u.enterprise_id WHERE u.enterprise_id = ? AND u.user_name = ?");
  q.BindAll(ctx.EnterpriseId(), CleanUserName(TextParam(p, 0)));
  // Failure and success both return three values: a flag, the packet (empty text on failure) and a
  // message.
  if (!q.Step()) return {Variant::Int32(0), Variant::Text(""), Variant::Text("用户不存在！")};
  PacketBuilder b;
  b.AddField("id", FieldType::Integer)
      .AddField("UserName", FieldType::String)
      .AddField("TrueName", FieldType::String)
      .AddField("FuncIds", FieldType::String)
      .AddField("Danwei", FieldType::String);
  b.AddRow({q.Int(0), q.Text(1), q.Text(2), q.Text(3), q.Text(4)});
  return {Variant::Int32(1), Packet(b), Variant::Text("")};
}

std::vector<Variant> CheckUserFunc(MethodContext& ctx, const std::vector<Variant>& p) {
  auto q = ctx.db.Prepare("SELECT func_ids FROM users WHERE id = ? AND enterprise_id = ?");
  q.BindAll(int64_t(IntParam(p, 0)), ctx.EnterpriseId());
  if (!q.Step()) return {Variant::Int32(0), Variant::Text("用户不存在！")};
  // func_ids is a comma list compared as trimmed decimal text. For example, "3, 12" grants code 12
  // but not code 1.
  const auto codes = SplitList(q.Text(0));
  const std::string code = std::to_string(IntParam(p, 1));
  if (std::find(codes.begin(), codes.end(), code) != codes.end()) {
    return {Variant::Int32(1), Variant::Text("")};
  }
  return {Variant::Int32(0), Variant::Text("您没有使用该功能的权限，请联系管理员！")};
}

std::vector<Variant> GetUserCookie(MethodContext& ctx, const std::vector<Variant>& p) {
  const int64_t key = IntParam(p, 0);
  const std::string text = TextParam(p, 1);
  auto q = ctx.db.Prepare(
      "SELECT cookie_a, cookie_b FROM chat_cookies WHERE user_key = ? AND user_text = ?");
  q.BindAll(key, text);
  // An existing pair is returned as stored. Otherwise a new pair is generated, stored and
  // returned, so later calls with the same key and text get the same cookies.
  if (q.Step()) return {Variant::Int32(1), Variant::Text(q.Text(0)), Variant::Text(q.Text(1))};
  const std::string a = "kxchat_a=" + RandomHex(24), b = "kxchat_b=" + RandomHex(24);
  ctx.db.Prepare("INSERT INTO chat_cookies (user_key, user_text, cookie_a, cookie_b) VALUES (?,?,?,?)")
      .BindAll(key, text, a, b)
      .Run();
  return {Variant::Int32(1), Variant::Text(a), Variant::Text(b)};
}

std::vector<Variant> SaveUserCookie(MethodContext& ctx, const std::vector<Variant>& p) {
  const std::string cookie = TextParam(p, 0);
  const int64_t key = IntParam(p, 1);
  const std::string text = TextParam(p, 2);
  // On a conflict only cookie_a is replaced. A new row gets a random cookie_b, because the column
  // must be filled.
  ctx.db
      .Prepare(
          "INSERT INTO chat_cookies (user_key, user_text, cookie_a, cookie_b) VALUES (?,?,?,?)"
          " ON CONFLICT (user_key, user_text) DO UPDATE SET cookie_a = excluded.cookie_a")
      .BindAll(key, text, cookie, "kxchat_b=" + RandomHex(24))
      .Run();
  return {Variant::Int32(1), Variant::Text("")};
}

// --- CommonSvr -----------------------------------------------------------------------

struct BillSummary {
  int count = 0;
  double total = 0;
};

// coalesce makes the sum 0 when no unpaid bill exists, so an empty result reads as count 0 and
// total 0.
BillSummary UnpaidBills(MethodContext& ctx, int kind) {
  auto q = ctx.db.Prepare(
      "SELECT count(*), coalesce(sum(total), 0) FROM bills WHERE enterprise_id = ? AND kind = ?"
      " AND paid = 0");
  q.BindAll(ctx.EnterpriseId(), kind);
  BillSummary s;
  if (q.Step()) {
    s.count = int(q.Int(0));
    s.total = q.Real(1);
  }
  return s;
}

std::vector<Variant> GetDueBillInfo(MethodContext& ctx, const std::vector<Variant>& p) {
  const BillSummary s = UnpaidBills(ctx, IntParam(p, 0));
  const std::string text = s.count > 0 ? "考场有" + std::to_string(s.count) +
                                              "笔账单待支付，合计￥" + Money(s.total) + "，请及时缴费。"
                                        : std::string();
  // The fourth value is 1 only when bills are due, and the message is empty otherwise. Example:
  // unpaid totals 150 and 80.5 give count 2 and a message ending in 230.50.
  return {Variant::Int32(1),        Variant::Text(""),   Variant::Int32(s.count),
          Variant::Int32(s.count > 0 ? 1 : 0), Variant::Text(text), Variant::Currency(s.total)};
}

std::vector<Variant> GetWaitPayBillList(MethodContext& ctx, const std::vector<Variant>& p) {
  const int kind = IntParam(p, 0);
  PacketBuilder b;
  b.AddField("Id", FieldType::String)
      .AddField("BillName", FieldType::String)
      .AddField("BDate", FieldType::Date)
      .AddField("EDate", FieldType::Date)
      .AddField("DeadDate", FieldType::Date)
      .AddField("YearMonth", FieldType::String)
      .AddField("PreTotal", FieldType::Currency)
      .AddField("Total", FieldType::Currency)
      .AddField("InitFeeDec", FieldType::Currency);
  auto q = ctx.db.Prepare(
      "SELECT id, bill_name, bdate, edate, dead_date, year_month, pre_total, total, init_fee_dec"
      " FROM bills WHERE enterprise_id = ? AND kind = ? AND paid = 0 ORDER BY bdate, id");
  q.BindAll(ctx.EnterpriseId(), kind);
  double total = 0;
  while (q.Step()) {
    // The returned total sums the total column of the listed rows, not pre_total.
    total += q.Real(7);
    b.AddRow({q.Text(0), q.Text(1), q.Text(2), q.Text(3), q.Text(4), q.Text(5), q.Real(6),
              q.Real(7), q.Real(8)});
  }
  return {Variant::Int32(1),
          Variant::Text(""),
          Variant::Int32(int32_t(b.RowCount())),
          Variant::Currency(total),
          Variant::Text(""),
          Variant::Text(""),
          Packet(b)};
}

std::vector<Variant> GetPayee(MethodContext& ctx, const std::vector<Variant>&) {
  auto q = ctx.db.Prepare("SELECT payee FROM enterprises WHERE id = ?");
  q.Bind(1, ctx.EnterpriseId());
  if (!q.Step()) return {Variant::Int32(0), Variant::Text("企业不存在！")};
  return {Variant::Int32(1), Variant::Text(q.Text(0))};
}

// Each log row stores the server time and the session's connection next to the six client values.
std::vector<Variant> SysLog(MethodContext& ctx, const std::vector<Variant>& p) {
  ctx.db
      .Prepare(
          "INSERT INTO system_log (time, connection, kind, user_name, true_name, title, content,"
          " extra) VALUES (?,?,?,?,?,?,?,?)")
      .BindAll(NowText(), ctx.session.connection, IntParam(p, 0), TextParam(p, 1),
               TextParam(p, 2), TextParam(p, 3), TextParam(p, 4), TextParam(p, 5))
      .Run();
  return {Variant::Int32(1)};
}

// --- VelmoraSvr ----------------------------------------------------------------------

struct SelectedBills {
  std::string error;  // empty when the selection can be paid
  std::vector<std::string> ids;
  std::vector<std::string> year_months;
  double total = 0;
};

// Stops at the first problem: an empty list, an id given twice (such as "7, 7"), or an id that is
// not an unpaid bill of this enterprise. The error text names the id at fault. The checks are not
// applied only for the error's sake: ids and year_months feed InsertOrder.
SelectedBills SelectBills(MethodContext& ctx, std::string_view id_list) {
  SelectedBills s;
  s.ids = SplitList(id_list);
  if (s.ids.empty()) {
    s.error = "请选择需要支付的账单！";
    return s;
  }
  std::vector<std::string> seen;
  for (const auto& id : s.ids) {
    if (std::find(seen.begin(), seen.end(), id) != seen.end()) {
      s.error = "账单重复：" + id;
      return s;
    }
    seen.push_back(id);
    auto q = ctx.db.Prepare(
        "SELECT total, year_month FROM bills WHERE id = ? AND enterprise_id = ? AND paid = 0");
    q.BindAll(id, ctx.EnterpriseId());
    if (!q.Step()) {
      s.error = "账单不存在或已支付：" + id;
      return s;
    }
    s.total += q.Real(0);
    if (!q.Text(1).empty()) s.year_months.push_back(q.Text(1));
  }
  return s;
}

struct NewOrder {
  int64_t id = 0;
  std::string no, key;
};

NewOrder InsertOrder(MethodContext& ctx, const std::string& title, const std::string& description,
                     const SelectedBills& bills, int payway, bool for_app) {
  NewOrder o;
  // The row is inserted first with a placeholder order_no built from the unique random key,
  // because the final number needs the row id that only the insert produces.
  o.key = RandomHex(32);
  std::string ids;
  for (const auto& id : bills.ids) ids += (ids.empty() ? "" : ",") + id;
  ctx.db
      .Prepare(
          "INSERT INTO orders (order_no, order_key, enterprise_id, title, description, total,"
          " bill_ids, payway, for_app, created_at) VALUES (?,?,?,?,?,?,?,?,?,?)")
      .BindAll("pending-" + o.key, o.key, ctx.EnterpriseId(), title, description, bills.total, ids,
               payway, for_app ? 1 : 0, NowText())
      .Run();
  o.id = ctx.db.LastInsertId();
  std::string date = DateText(NowSeconds());
  date.erase(std::remove(date.begin(), date.end(), '-'), date.end());
  char no[48];
  // The dashes are removed from the date, and the id is zero-padded to six digits. For example, id
  // 42 gives "KX", the eight date digits and "000042". Ids over six digits simply make it longer.
  std::snprintf(no, sizeof no, "KX%s%06lld", date.c_str(), static_cast<long long>(o.id));
  o.no = no;
  ctx.db.Prepare("UPDATE orders SET order_no = ? WHERE id = ?").BindAll(o.no, o.id).Run();
  return o;
}

std::vector<Variant> CreateOrderAndPay(MethodContext& ctx, const std::vector<Variant>& p) {
  auto refuse = [](const std::string& why) {
    return std::vector<Variant>{Variant::Int32(0), Variant::Text(why), Variant::Text(""),
                                Variant::Text(""), Variant::Text("")};
  };
  const SelectedBills bills = SelectBills(ctx, TextParam(p, 5));
  if (!bills.error.empty()) return refuse(bills.error);
  // Amounts are compared in cents: the client sums currency values.
  if (std::llround(NumberParam(p, 3) * 100) != std::llround(bills.total * 100)) {
    return refuse("订单金额与账单金额不符！");
  }
  // Payway defaults to 1 when missing and is stored in the order and in the returned URL.
  const int payway = IntParam(p, 6, 1);
  const NewOrder o = InsertOrder(ctx, TextParam(p, 0), TextParam(p, 1), bills, payway, false);
  const std::string url =
      "https://pay.kestrix.invalid/qr/" + o.no + "?way=" + std::to_string(payway);
  // The order id takes the place of the success flag, where a refusal returns 0.
  return {Variant::Int32(int32_t(o.id)), Variant::Text(o.key), Variant::Text(url),
          Variant::Text(""), Variant::Text(o.no)};
}

std::vector<Variant> CreateOrderAndPayForApp(MethodContext& ctx, const std::vector<Variant>& p) {
  // Here the bill ids are the first parameter, no amount is compared, and payway is fixed at 2
  // with the order marked for the app.
  const SelectedBills bills = SelectBills(ctx, TextParam(p, 0));
  if (!bills.error.empty()) {
    return {Variant::Int32(0), Variant::Text(bills.error), Variant::Text(""),
            Variant::Int32(0), Variant::Text(""),          Variant::Text(""),
            Variant::Text(""), Variant::Text(""),          Variant::Text("")};
  }
  std::string site, payee;
  {
    auto q = ctx.db.Prepare("SELECT name, payee FROM enterprises WHERE id = ?");
    q.Bind(1, ctx.EnterpriseId());
    if (q.Step()) {
      site = q.Text(0);
      payee = q.Text(1);
    }
  }
  std::string months;
  // Months are joined with "、" in the order the bills were listed.
  for (const auto& m : bills.year_months) months += (months.empty() ? "" : "、") + m;
  const std::string description = site + months + "软件维护服务费";
  const NewOrder o = InsertOrder(ctx, site + "软件维护服务费", description, bills, 2, true);
  return {Variant::Int32(1),    Variant::Text(""),          Variant::Text(""),
          Variant::Int32(int32_t(o.id)), Variant::Text(o.no), Variant::Text(description),
          Variant::Text(o.key), Variant::Text(payee),       Variant::Text("1")};
}

std::vector<Variant> GetOrderPayStatus(MethodContext& ctx, const std::vector<Variant>& p) {
  auto q = ctx.db.Prepare(
      "SELECT pay_status, paid_at FROM orders WHERE id = ? AND order_key = ? AND enterprise_id = ?");
  q.BindAll(int64_t(IntParam(p, 0)), TextParam(p, 2), ctx.EnterpriseId());
  // An unknown id, a wrong key and another enterprise's order all give -1 with the current time.
  if (!q.Step()) return {Variant::Int32(-1), NowValue()};
  // While paid_at is NULL, the current time is sent in its place.
  return {Variant::Int32(int32_t(q.Int(0))), q.IsNull(1) ? NowValue() : DateTimeValue(q.Text(1))};
}

// Built once on the first call. Keys include the service, so the same method name under two
// services stays distinct.
const std::map<std::string, MethodHandler, std::less<>>& Methods() {
  static const std::map<std::string, MethodHandler, std::less<>> kMethods = {
      {"VMSWaitCarSvr.Main_InitComboBoxTestSbu", InitComboBoxTestSbu},
      {"VMSWaitCarSvr.VMSWaitCar_GetBroadcastOptions", GetBroadcastOptions},
      {"VMSWaitCarSvr.VMSWaitCar_XianShiCarMsg", XianShiCarMsg},
      {"VMSWaitCarSvr.VMSDispatch_SelHint", SelHint},
      {"VMSCarManageSvr.CarManageIntf_GetStrHouJiaoList", GetStrHouJiaoList},
      {"VMSCarManageSvr.CarManageIntf_getStuInStadyByTime", GetStuInStadyByTime},
      {"VMSCarManageSvr.CarManageIntf_ChangeStuStatus", ChangeStuStatus},
      {"VMSLoginSvr.GetBaseinfo", GetBaseinfo},
      {"VMSLoginSvr.CheckUserFunc", CheckUserFunc},
      {"VMSLoginSvr.VMSLoginSvr_GetUserCookie", GetUserCookie},
      {"VMSLoginSvr.VMSLoginSvr_SaveUserCookie", SaveUserCookie},
      {"CommonSvr.CommonSvr_GetDueBillInfo", GetDueBillInfo},
      {"CommonSvr.CommonSvr_GetWaitPayBillList", GetWaitPayBillList},
      {"CommonSvr.CommonSvr_GetPayee", GetPayee},
      {"CommonSvr.Common_SysLog", SysLog},
      {"VelmoraSvr.VelmoraSvr_CreateOrderAndPay", CreateOrderAndPay},
      {"VelmoraSvr.VelmoraSvr_CreateOrderAndPay_ForApp", CreateOrderAndPayForApp},
      {"VelmoraSvr.VelmoraSvr_GetOrderPayStatus", GetOrderPayStatus},
  };
  return kMethods;
}

}  // namespace

int64_t MethodContext::EnterpriseId() {
  // Before login the session has no enterprise, so the lowest enterprise id is used. An empty
  // table gives a NULL min, which becomes 0.
  if (session.enterprise_id > 0) return session.enterprise_id;
  auto q = db.Prepare("SELECT min(id) FROM enterprises");
  return q.Step() && !q.IsNull(0) ? q.Int(0) : 0;
}

MethodHandler FindMethod(std::string_view service, std::string_view method) {
  const auto& m = Methods();
  // Lookup is exact and case-sensitive; for example, the table holds
  // CarManageIntf_getStuInStadyByTime with a lower-case g.
  const auto it = m.find(std::string(service) + "." + std::string(method));
  return it == m.end() ? nullptr : it->second;
}

std::vector<std::string> MethodNames() {
  std::vector<std::string> names;
  // Names come out in map order, which means sorted by "Service.Method".
  for (const auto& [name, handler] : Methods()) names.push_back(name);
  return names;
}

std::vector<Variant> HandleLogin(MethodContext& ctx, const std::vector<Variant>& v) {
  // Every refusal has 17 values like a success: the reason first, followed by 16 default Variants.
  auto refuse = [](const char* why) {
    std::vector<Variant> out{Variant::Text(why)};
    out.resize(17);
    return out;
  };
  const std::string user = CleanUserName(TextParam(v, 0));
  const std::string password = TextParam(v, 1);
  const std::string number = Trim(TextParam(v, 2));
  auto e = ctx.db.Prepare("SELECT id, name, short_name FROM enterprises WHERE number = ?");
  e.Bind(1, number);
  // An empty or unknown enterprise number is reported before any user check.
  if (number.empty() || !e.Step()) return refuse("企业编号不存在！");
  const int64_t ent = e.Int(0);
  auto u = ctx.db.Prepare(
      "SELECT id, password, true_name, enabled FROM users WHERE enterprise_id = ? AND user_name = ?");
  u.BindAll(ent, user);
  // An unknown user and a wrong password give the same message. The password is compared with the
  // stored text as is.
  if (user.empty() || !u.Step() || u.Text(1) != password) return refuse("用户名或密码错误！");
  if (u.Int(3) == 0) return refuse("该用户已被停用！");

  // The session changes only after every check passes, so a failed login leaves an earlier login's
  // session as it was.
  ctx.session.enterprise_id = ent;
  ctx.session.enterprise_number = number;
  ctx.session.user_id = u.Int(0);
  ctx.session.user_name = user;
  return {
      Variant::Text(kLoginOk),
      Variant::Text(e.Text(1)),             // 1 site name
      Variant::Text(e.Text(2)),             // 2 short site name
      Variant::Text(number),                // 3 enterprise number
      Variant::Text(u.Text(2)),             // 4 true name
      Variant::Int32(int32_t(u.Int(0))),    // 5 user id
      Variant::Text(user),                  // 6 user name
      Variant::Text(""),                    // 7 not used by the clients
      Variant::Int32(int32_t(ent)),         // 8 enterprise id
      Variant::Text(TextParam(v, 3)),       // 9 computer name as sent
      Variant::Int32(0),                    // 10-14 reserved
      Variant::Int32(0),
      Variant::Int32(0),
      Variant::Int32(0),
      Variant::Int32(0),
      Variant::Text("kx-sandbox"),          // 15 server name
      Variant::Text(RandomHex(32)),         // 16 session token
  };
}

std::vector<Variant> HandleLookup(MethodContext& ctx, const std::vector<Variant>& v) {
  auto q = ctx.db.Prepare("SELECT app_host, app_port FROM enterprises WHERE number = ?");
  q.Bind(1, Trim(TextParam(v, 0)));
  if (!q.Step()) return {Variant::Text(""), Variant::Int32(0)};
  // An empty host or port 0 in the enterprise row falls back to this server's own host and
  // application port. An unknown number gives empty text and port 0.
  const std::string host = q.Text(0).empty() ? ctx.server.host : q.Text(0);
  const int port = q.Int(1) == 0 ? ctx.server.app_port : int(q.Int(1));
  return {Variant::Text(host), Variant::Int32(port)};
}

bool MarkOrderPaid(Database& db, int64_t order_id) {
  std::string ids;
  {
    auto q = db.Prepare("SELECT bill_ids FROM orders WHERE id = ?");
    q.Bind(1, order_id);
    // An unknown order returns false without opening a transaction.
    if (!q.Step()) return false;
    ids = q.Text(0);
  }
  // The order and its bills change in one transaction. coalesce keeps the first paid_at when an
  // order is marked twice. The "paid = 0" condition leaves a bill already paid by another order
  // unchanged.
  InTransaction(db, [&] {
    db.Prepare("UPDATE orders SET pay_status = 2, paid_at = coalesce(paid_at, ?) WHERE id = ?")
        .BindAll(NowText(), order_id)
        .Run();
    for (const auto& id : SplitList(ids)) {
      db.Prepare("UPDATE bills SET paid = 1, order_id = ? WHERE id = ? AND paid = 0")
          .BindAll(order_id, id)
          .Run();
    }
  });
  return true;
}

}  // namespace kx::sandbox
