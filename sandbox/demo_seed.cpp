/*
 * Builds the demo site and supplies the deterministic generators that the seed shares with any
 * later code that adds students. Names and identity numbers are derived from an integer n by fixed
 * multiply-and-modulo picks, so the same n always yields the same person. AddStudent takes a
 * student's queue index, boarding number and, when none is given, planned time from the rows
 * already stored for the place, then inserts one row. SeedDemo calls AddStudent repeatedly after
 * fixed inserts for the enterprise, users, subjects, places and vehicles, so the order of inserts
 * decides every generated number. SeedDemo ends with broadcast options, hints and two bills dated
 * from the current local month.
 */
#include "sandbox/demo_seed.h"

#include <array>
#include <cstdio>
#include <ctime>

#include "clientlib/date_time.h"
#include "sandbox/database.h"

namespace kx::sandbox {

namespace {

constexpr std::array<const char*, 40> kSurnames = {
    "王", "李", "张", "刘", "陈", "杨", "黄", "赵", "吴", "周", "徐", "孙", "马", "朱",
    "胡", "郭", "何", "高", "林", "罗", "郑", "梁", "谢", "宋", "唐", "许", "韩", "冯",
    "邓", "曹", "彭", "曾", "肖", "田", "董", "袁", "潘", "于", "蒋", "蔡"};

constexpr std::array<const char*, 41> kGivenNames = {
    "伟",   "芳",   "娜",   "敏",   "静",   "丽",   "强",   "磊",   "军",   "洋",   "勇",
    "艳",   "杰",   "娟",   "涛",   "明",   "超",   "秀英", "霞",   "平",   "刚",   "桂英",
    "浩然", "子涵", "欣怡", "梓轩", "一诺", "雨桐", "俊杰", "思远", "晓峰", "嘉怡", "文博",
    "佳琪", "宇航", "诗涵", "建国", "国强", "海燕", "春梅", "志鹏"};

constexpr std::array<const char*, 6> kRegions = {"350203", "350206", "350211",
                                                 "350102", "350104", "350582"};

// max() over no matching rows yields a single NULL row. That comes back as 0, so callers can add 1
// to get the first value.
int64_t MaxInt(Database& db, const char* sql, int64_t place_id) {
  auto q = db.Prepare(sql);
  q.Bind(1, place_id);
  return q.Step() && !q.IsNull(0) ? q.Int(0) : 0;
}

// Planned boarding times are whole five-minute steps.
int64_t NextFiveMinutes(int64_t t) { return (t / 300 + 1) * 300; }

}  // namespace

// For n = 0 this picks surname index 3 and given-name index 5. Because 40 and 41 share no factor,
// and neither stride shares one with its list, the combined pattern repeats only every 1640 values
// of n.
std::string MakeChineseName(uint32_t n) {
  return std::string(kSurnames[(n * 7u + 3u) % kSurnames.size()]) +
         kGivenNames[(n * 13u + 5u) % kGivenNames.size()];
}

// Each of the first 17 digits is multiplied by its weight, the products are summed, and the sum
// modulo 11 picks one of the eleven characters of kChecks. A shorter input simply sums fewer
// terms.
char IdCardCheckChar(std::string_view first17) {
  static constexpr int kWeights[17] = {7, 9, 10, 5, 8, 4, 2, 1, 6, 3, 7, 9, 10, 5, 8, 4, 2};
  static constexpr char kChecks[] = "10X98765432";
  int sum = 0;
  for (size_t i = 0; i < 17 && i < first17.size(); ++i) sum += (first17[i] - '0') * kWeights[i];
  return kChecks[sum % 11];
}

// The 17 digits are six region digits, a year from 1980 to 2006, a month from 1 to 12, a day from
// 1 to 28 and a three-digit sequence. For n = 0 these are 350203, 1980, 01, 01 and 011, and the
// appended check character makes 18 characters.
std::string MakeIdCardNumber(uint32_t n) {
  const int year = 1980 + int(n * 7 % 27);
  const int month = 1 + int(n * 5 % 12);
  const int day = 1 + int(n * 11 % 28);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%s%04d%02d%02d%03u", kRegions[n % kRegions.size()], year, month,
                day, (n * 37u + 11u) % 1000u);
  std::string id = buf;
  id.push_back(IdCardCheckChar(id));
  return id;
}

int64_t AddStudent(Database& db, const NewStudent& s) {
  // idx continues from the place's largest index, so an empty place starts at 1.
  const int64_t idx = MaxInt(db, "SELECT max(idx) FROM students WHERE place_id = ?", s.place_id) + 1;
  // go_on_num is stored as text, so the cast makes max() compare numerically rather than
  // alphabetically.
  const int64_t number =
      MaxInt(db, "SELECT max(CAST(go_on_num AS INTEGER)) FROM students WHERE place_id = ?",
             s.place_id);
  // The first boarding number of a place depends on the place, so that the
  // demo's places are told apart at a glance (0012…, 0101…, 0201…).
  const int64_t first = s.place_id == demo::kPlaceMain ? 12 : (s.place_id % 100) * 100 - 99;
  char go_on[32];
  // Place 102 gives 2 * 100 - 99 = 101, written "0101", and place 103 gives 201. Once a place has
  // any number, the next one is its largest plus one, so 15 becomes "0016".
  std::snprintf(go_on, sizeof go_on, "%04lld", static_cast<long long>(number > 0 ? number + 1 : first));

  std::string plan = s.plan_start_time;
  // With no plan given, the time is the next five-minute mark after the later of now and the
  // place's latest planned time. A stored time that cannot be parsed is ignored and now is used
  // instead.
  if (plan.empty()) {
    auto q = db.Prepare("SELECT max(plan_start_time) FROM students WHERE place_id = ?");
    q.Bind(1, s.place_id);
    int64_t last = NowSeconds();
    if (q.Step() && !q.IsNull(0)) {
      if (auto t = ParseTimeText(q.Text(0)); t && *t > last) last = *t;
    }
    plan = TimeText(NextFiveMinutes(last));
  }

  // seq counts students across all places, so each insertion gets a fresh name and identity
  // number, both derived from how many rows already exist.
  int64_t seq = 0;
  {
    auto q = db.Prepare("SELECT count(*) FROM students");
    if (q.Step()) seq = q.Int(0);
  }
  const std::string name = MakeChineseName(uint32_t(seq));
  auto ins = db.Prepare(
      "INSERT INTO students (place_id, idx, go_on_num, stu_all_name, stu_name, id_card, car_num,"
      " car_type, status, stop_status, plan_start_time, train_start, train_minutes,"
      " overrun_minutes) VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?)");
  // BindAll fills parameters 1 to 11 in column order, and stu_all_name and stu_name start out
  // equal. train_start and the two minute counts follow by explicit index.
  ins.BindAll(s.place_id, idx, std::string(go_on), name, name, MakeIdCardNumber(uint32_t(seq)),
              s.car_num, s.car_type, s.status, s.stop_status, plan);
  // An empty train_start is stored as NULL rather than as empty text.
  if (s.train_start.empty()) {
    ins.BindNull(12);
  } else {
    ins.Bind(12, s.train_start);
  }
  ins.Bind(13, s.train_minutes).Bind(14, s.overrun_minutes);
  ins.Run();
  return db.LastInsertId();
}

void SeedDemo(Database& db) {
  using namespace demo;
  // Ids are written explicitly so that they equal the demo constants that other code refers to.
  db.Exec(
      "INSERT INTO enterprises (id, number, name, short_name, app_host, app_port, payee) VALUES "
      "(1, '1001', '青禾驾驶培训考场', '青禾驾培', '', 0, 'Kestrix智慧驾校平台')");
  db.Exec(
      "INSERT INTO users (enterprise_id, user_name, password, true_name, func_ids) VALUES "
      "(1, 'CLIENTUSER', 'Rk7vTq2mLw', '候车显示屏', ''),"
      "(1, 'ADMIN', 'admin123', '管理员', '243,244,245,246,247,248,249,250,251,252,253,254'),"
      "(1, 'CLERK', 'clerk123', '张敏', '245,250')");
  db.Exec(
      "INSERT INTO subjects (id, enterprise_id, course_name) VALUES (2, 1, '科目二'), (3, 1, '科目三')");
  db.Exec(
      "INSERT INTO places (id, enterprise_id, subject_id, place_name) VALUES "
      "(101, 1, 2, '科目二训练一场'), (102, 1, 2, '科目二训练二场'), (103, 1, 3, '科目三训练场')");

  // One prepared insert is reused for every vehicle, with Reset clearing the bindings after each
  // Run. The main place gets A01 to A12, the first eight of type C1. Places 102 and 103 each get
  // six cars, and at place 103 the first four are C1.
  auto car = db.Prepare("INSERT INTO vehicles (place_id, car_num, car_type) VALUES (?,?,?)");
  for (int i = 1; i <= 12; ++i) {
    char num[8];
    std::snprintf(num, sizeof num, "A%02d", i);
    car.BindAll(kPlaceMain, std::string(num), i <= 8 ? "C1" : "C2").Run();
    car.Reset();
  }
  for (int i = 1; i <= 6; ++i) {
    char num[8];
    std::snprintf(num, sizeof num, "B%02d", i);
    car.BindAll(kPlaceSecond, std::string(num), "C1").Run();
    car.Reset();
    std::snprintf(num, sizeof num, "C%02d", i);
    car.BindAll(kPlaceRoad, std::string(num), i <= 4 ? "C1" : "C2").Run();
    car.Reset();
  }

  // first_plan rounds now up to the next five-minute mark, and plan_at(k) lies k five-minute steps
  // after it. plan_at(0) is that mark itself.
  const int64_t now = NowSeconds();
  const int64_t first_plan = NextFiveMinutes(now);
  auto plan_at = [&](int position) { return TimeText(first_plan + int64_t(position) * 300); };
  // A student in training gets status 9, a start minutes_ago minutes back, and a planned time two
  // minutes before that start.
  auto in_training = [&](int64_t place, const char* car_num, int minutes_ago, const char* type,
                         int overrun = 0) {
    NewStudent s;
    s.overrun_minutes = overrun;
    s.place_id = place;
    s.status = 9;
    s.car_num = car_num;
    s.car_type = type;
    s.plan_start_time = TimeText(now - minutes_ago * 60 - 120);
    s.train_start = TimeText(now - minutes_ago * 60);
    AddStudent(db, s);
  };

  // The main place: four cars in training (two of them over their booked 30
  // minutes), then 25 students in the queue.
  in_training(kPlaceMain, "A01", 10, "C1");
  in_training(kPlaceMain, "A02", 33, "C1", 12);
  in_training(kPlaceMain, "A03", 36, "C1", 15);
  in_training(kPlaceMain, "A04", 20, "C1");
  // Boarding numbers of the queue start at 0012: the four in training took
  // 0012-0015, so renumber them out of the way first.
  db.Exec("UPDATE students SET go_on_num = printf('%04d', 7 + idx) WHERE place_id = 101");
  // Position 1 is boarding now (status 8) in A05, and position 2 is getting ready (status 7) in
  // A06. Position 5 keeps status 4 with a changed stop_status, and positions 9, 15 and 24 are not
  // signed in (status 5). Every fourth position uses C2.
  for (int pos = 1; pos <= 25; ++pos) {
    NewStudent s;
    s.place_id = kPlaceMain;
    s.plan_start_time = plan_at(pos - 1);
    s.car_type = pos % 4 == 0 ? "C2" : "C1";
    if (pos == 1) {
      s.status = 8;
      s.car_num = "A05";
    } else if (pos == 2) {
      s.status = 7;
      s.car_num = "A06";
    } else if (pos == 5) {
      s.stop_status = "恢复";  // missed the call once, paused
    } else if (pos == 9 || pos == 15 || pos == 24) {
      s.status = 5;
      s.stop_status = "未到";
    }
    AddStudent(db, s);
  }
  // One long name, wider than the board's name column.
  db.Exec(
      "UPDATE students SET stu_all_name = '古丽米热·艾合买提江', stu_name = '古丽米热' "
      "WHERE place_id = 101 AND go_on_num = '0018'");

  // The second place gets two students in training, then six queued from plan_at(1). The first of
  // those is getting ready in B03, and the last is not signed in.
  in_training(kPlaceSecond, "B01", 12, "C1");
  in_training(kPlaceSecond, "B02", 25, "C1");
  for (int pos = 1; pos <= 6; ++pos) {
    NewStudent s;
    s.place_id = kPlaceSecond;
    s.plan_start_time = plan_at(pos);
    if (pos == 1) {
      s.status = 7;
      s.car_num = "B03";
    }
    if (pos == 6) {
      s.status = 5;
      s.stop_status = "未到";
    }
    AddStudent(db, s);
  }

  in_training(kPlaceRoad, "C01", 15, "C1");
  // The third place's queue starts at plan_at(2), and its car types alternate between C1 and C2,
  // starting with C1.
  for (int pos = 1; pos <= 5; ++pos) {
    NewStudent s;
    s.place_id = kPlaceRoad;
    s.plan_start_time = plan_at(pos + 1);
    s.car_type = pos % 2 ? "C1" : "C2";
    AddStudent(db, s);
  }

  db.Exec(
      "INSERT INTO broadcast_options (enterprise_id, place_name, led_time_space, led_times,"
      " led_content, broadcast_time_space, broadcast_times, broadcast_content, broadcast_status)"
      " VALUES"
      " (1, '科目二训练一场', 10, 2, '请[预约号]号[姓名]上车', 3, 2,"
      "  '请[预约号][姓名]准备上车，上车时间[上车时间]', 9),"
      " (1, '科目二训练二场', 8, 1, '请[预约号]号[姓名]到二场上车', 2, 1,"
      "  '请[预约号][姓名]到二场上车', 9),"
      " (1, '科目三训练场', 12, 2, '请[预约号]号[姓名]上车，上车时间[上车时间]', 3, 2,"
      "  '请[预约号][姓名]上车，上车时间[上车时间]', 9)");
  db.Exec(
      "INSERT INTO hints (enterprise_id, place_id, hint) VALUES"
      " (1, NULL, '候车学员请保持安静，听到叫号后请携带身份证到指定车辆上车。'),"
      " (1, 103, '科目三训练场今日开放夜间训练，请注意安全。')");

  // Two unpaid maintenance bills for the last two months.
  std::tm tm{};
  std::time_t t = std::time_t(now);
  localtime_r(&t, &tm);
  auto bill = db.Prepare(
      "INSERT INTO bills (id, enterprise_id, kind, bill_name, bdate, edate, dead_date, year_month,"
      " pre_total, total, init_fee_dec) VALUES (?,1,2,'软件维护服务费',?,?,?,?,?,?,?)");
  // back = 2 is the month two before the current one, and back = 1 is the previous month. When the
  // current month is 1, back = 2 gives m = -1, which wraps to 11 of the previous year.
  for (int back = 2; back >= 1; --back) {
    int y = tm.tm_year + 1900, m = tm.tm_mon + 1 - back;
    if (m < 1) {
      m += 12;
      --y;
    }
    // The following month, with December wrapping to January, supplies both dates: the deadline on
    // its 15th, and the bill's last day, one day before its 1st.
    int dy = y, dm = m + 1;
    if (dm > 12) {
      dm = 1;
      ++dy;
    }
    DateTimeParts last;  // the day before the first of the next month
    CivilFromDays(DaysFromCivil(dy, dm, 1) - 1, last.year, last.month, last.day);
    const std::string bdate = FormatDate({y, m, 1}), edate = FormatDate(last),
                      dead = FormatDate({dy, dm, 15}), ym = bdate.substr(0, 7);
    // The id is "B" followed by the year and month digits and then "01". Only the more recent bill
    // gets the 100 discount, giving pre_total 1800, total 1700 and init_fee_dec 100.
    const std::string id = "B" + ym.substr(0, 4) + ym.substr(5, 2) + "01";
    const double discount = back == 1 ? 100.0 : 0.0;
    bill.BindAll(id, bdate, edate, dead, ym, 1800.0, 1800.0 - discount, discount)
        .Run();
    bill.Reset();
  }
}

}  // namespace kx::sandbox
