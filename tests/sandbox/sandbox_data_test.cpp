// The sandbox's data: schema and seeds, opening existing files, the queue
// simulator's invariants and the fault table.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <regex>
#include <set>

#include "clientlib/text_codec.h"
#include "clientlib/wire.h"
#include "sandbox/database.h"
#include "sandbox/demo_seed.h"
#include "sandbox/faults.h"
#include "sandbox/queue_model.h"
#include "sandbox/simulator.h"
#include "tests/support/temp_dir.h"

namespace kx::sandbox {
namespace {

// Runs `sql` and returns the first column of the first row as an integer, or -1 when the query
// yields no row, so a missing row shows up as a plain mismatch in the EXPECT that uses it.
int64_t Scalar(Database& db, const std::string& sql) {
  auto q = db.Prepare(sql);
  return q.Step() ? q.Int(0) : -1;
}

// Checks the demo seed against fixed expectations: enterprise 1001 with its three accounts, the
// sizes of the small tables, and the 25-student queue of place 101.
TEST(SandboxData, DemoSeedIsTheDocumentedSite) {
  // A ':memory:' path has no earlier file, so the demo seed is expected to be applied and
  // Created() to report it.
  Database db(":memory:", Seed::Demo);
  EXPECT_TRUE(db.Created());
  EXPECT_EQ(Scalar(db, "SELECT count(*) FROM enterprises WHERE number = '1001'"), 1);

  struct Account {
    const char* user;
    const char* password;
    const char* true_name;
    const char* codes;
  };
  // Expected password, real name and comma-separated func_ids per account; a null true_name skips
  // the name check, and an empty codes string expects an empty func_ids column.
  const Account accounts[] = {
      {"CLIENTUSER", "Rk7vTq2mLw", nullptr, ""},
      {"ADMIN", "admin123", "管理员", "243,244,245,246,247,248,249,250,251,252,253,254"},
      {"CLERK", "clerk123", "张敏", "245,250"},
  };
  for (const auto& a : accounts) {
    SCOPED_TRACE(a.user);
    // Prepared anew for each account, so each pass binds its own user name to the single
    // placeholder.
    auto q = db.Prepare(
        "SELECT password, true_name, func_ids FROM users u JOIN enterprises e ON e.id ="
        " u.enterprise_id WHERE e.number = '1001' AND u.user_name = ?");
    q.Bind(1, a.user);
    ASSERT_TRUE(q.Step());
    EXPECT_EQ(q.Text(0), a.password);
    if (a.true_name) {
      EXPECT_EQ(q.Text(1), a.true_name);
    }
    EXPECT_EQ(q.Text(2), a.codes);
  }
  EXPECT_EQ(Scalar(db, "SELECT count(*) FROM subjects"), 2);
  EXPECT_EQ(Scalar(db, "SELECT count(*) FROM places"), 3);
  EXPECT_EQ(Scalar(db, "SELECT count(*) FROM broadcast_options"), 3);
  // Seeded rows the other checks build on: two unpaid bills of kind 2 and at least three students
  // already in status 9.
  EXPECT_EQ(Scalar(db, "SELECT count(*) FROM bills WHERE paid = 0 AND kind = 2"), 2);
  EXPECT_GE(Scalar(db, "SELECT count(*) FROM students WHERE status = 9"), 3);

  // The main place's queue: 25 students, boarding numbers from 0012, Chinese
  // names, identity numbers with a valid check character.
  auto q = db.Prepare(
      "SELECT go_on_num, stu_all_name, id_card FROM students WHERE place_id = 101 AND status IN"
      " (4, 5, 7, 8) ORDER BY idx");
  int n = 0;
  // Seventeen digits, then a digit or X: the 18-character identity form.
  const std::regex id_form("[0-9]{17}[0-9X]");
  while (q.Step()) {
    ++n;
    char expected[16];
    // Boarding numbers are zero-padded and consecutive in idx order: the first row (n = 1) expects
    // "0012", the 25th expects "0036".
    std::snprintf(expected, sizeof expected, "%04d", 11 + n);
    EXPECT_EQ(q.Text(0), expected);
    const std::string name = q.Text(1);
    // The UTF-16 length counts characters rather than UTF-8 bytes, so a name needs at least two
    // characters.
    EXPECT_GE(Utf8ToUtf16(name).size(), 2u) << name;
    // In UTF-8 only the bytes of multibyte sequences have the high bit set, so this means the name
    // holds no ASCII character at all.
    EXPECT_TRUE(std::all_of(name.begin(), name.end(), [](char c) { return (c & 0x80) != 0; }))
        << name;
    const std::string id = q.Text(2);
    // ASSERT ends the test on a malformed id, so the substr and back() below only ever see
    // 18-character strings.
    ASSERT_TRUE(std::regex_match(id, id_form)) << id;
    EXPECT_EQ(id.back(), IdCardCheckChar(id.substr(0, 17))) << id;
  }
  EXPECT_EQ(n, 25);
  // At seed time exactly one student of place 101 is in status 8.
  EXPECT_EQ(Scalar(db, "SELECT count(*) FROM students WHERE place_id = 101 AND status = 8"), 1);
  // Four students in the whole table carry this stop_status text.
  EXPECT_EQ(Scalar(db, "SELECT count(*) FROM students WHERE stop_status = '未到'"), 4);
}

// IdCardCheckChar takes the first 17 digits and returns the 18th character; the loop requires
// MakeIdCardNumber(n) to give 18 characters ending in that character for every n from 0 to 199.
TEST(SandboxData, IdentityCheckCharacter) {
  // Published examples of resident identity numbers.
  EXPECT_EQ(IdCardCheckChar("11010519491231002"), 'X');
  EXPECT_EQ(IdCardCheckChar("44052418800101001"), '4');
  for (uint32_t n = 0; n < 200; ++n) {
    const std::string id = MakeIdCardNumber(n);
    ASSERT_EQ(id.size(), 18u);
    EXPECT_EQ(id.back(), IdCardCheckChar(id.substr(0, 17)));
  }
}

// Each query needs its table to exist, and every count must be zero.
TEST(SandboxData, EmptySeedHasTheSchemaOnly) {
  Database db(":memory:", Seed::Empty);
  for (const char* table : {"enterprises", "users", "students", "bills", "call_log"}) {
    EXPECT_EQ(Scalar(db, std::string("SELECT count(*) FROM ") + table), 0) << table;
  }
}

// A demo file reopened with another seed keeps its data; files that are not databases make the
// constructor throw and keep their bytes.
TEST(SandboxData, ExistingFileIsOpenedAsItIsAndForeignFilesAreLeftAlone) {
  kx::test::TempDir dir;
  const std::string path = (dir / "sandbox.db").string();
  {
    Database db(path, Seed::Demo);
    EXPECT_TRUE(db.Created());
    // A change made in the first session; reading it back in the second shows the file was opened
    // as it was, not re-seeded.
    db.Exec("UPDATE students SET status = 9 WHERE id = 5");
  }
  {
    Database db(path, Seed::Empty);  // the seed only applies to a new file
    EXPECT_FALSE(db.Created());
    EXPECT_EQ(Scalar(db, "SELECT status FROM students WHERE id = 5"), 9);
    // Three users is the demo count, so the Empty seed passed on reopening was not applied.
    EXPECT_EQ(Scalar(db, "SELECT count(*) FROM users"), 3);
  }

  struct Case {
    const char* name;
    std::string bytes;
  };
  // Two foreign files: a text file and arbitrary bytes, the latter built with an explicit length
  // of 16 so its embedded zero bytes are kept.
  const Case cases[] = {
      {"text file", "[Host]\r\nIP=1.2.3.4\r\n"},
      {"random bytes", std::string("\x96\x19\xE0\xBD garbage \x00\x01\x02", 16)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto p = dir / (std::string(c.name) + ".db");
    kx::test::WriteFile(p, c.bytes);
    try {
      Database db(p.string(), Seed::Demo);
      ADD_FAILURE() << "opened";
    } catch (const EDatabaseError& e) {
      // The error message must name the offending path.
      EXPECT_NE(std::string(e.what()).find(p.string()), std::string::npos) << e.what();
    }
    // A byte-for-byte comparison shows the failed open wrote nothing to the file.
    EXPECT_EQ(kx::test::ReadFile(p), c.bytes);
  }
}

// A file the sandbox itself created with Seed::Empty, then given user_version 7, must be refused
// on the next open and left byte-for-byte as it was.
TEST(SandboxData, SqliteFileOfAnotherProgramIsRefusedUntouched) {
  kx::test::TempDir dir;
  const std::string path = (dir / "other.db").string();
  {
    Database db(path, Seed::Empty);
    db.Exec("PRAGMA user_version = 7");
  }
  const std::string before = kx::test::ReadFile(path);
  // The temporary is built only to see whether its constructor throws.
  EXPECT_THROW(Database(path, Seed::Demo), EDatabaseError);
  EXPECT_EQ(kx::test::ReadFile(path), before);
}

// Reset() with no argument reapplies the seed the database was opened with and empties call_log;
// Reset(Seed::Empty) switches the seed, which seed() then reports.
TEST(SandboxData, ResetBringsTheSeedBack) {
  Database db(":memory:", Seed::Demo);
  db.Exec("DELETE FROM students");
  db.Exec(
      "INSERT INTO call_log (time, connection, server, command, service, method, params,"
      " param_types) VALUES ('', 1, 'app', 9, 's', 'm', '[]', '[]')");
  db.Reset();
  EXPECT_EQ(Scalar(db, "SELECT count(*) FROM students WHERE place_id = 101 AND status IN (4,5,7,8)"),
            25);
  EXPECT_EQ(Scalar(db, "SELECT count(*) FROM call_log"), 0);
  db.Reset(Seed::Empty);
  EXPECT_EQ(Scalar(db, "SELECT count(*) FROM students"), 0);
  EXPECT_EQ(db.seed(), Seed::Empty);
}

// Over many ticks the simulated ground stays consistent: a car is held by one
// student at a time, at most one student per place is called, trainings end,
// the queues keep their length and every waiting student eventually moves.
TEST(SandboxData, SimulatorKeepsTheGroundConsistent) {
  Database db(":memory:", Seed::Demo);
  Simulator sim(db, SimulatorOptions{});
  // The lowest-id waiting student (status 4) at start; after 80 ticks it must have reached status
  // 7 or above.
  const int64_t first_waiting =
      Scalar(db, "SELECT min(id) FROM students WHERE place_id = 101 AND status = 4");
  std::set<int> statuses_seen;
  // The invariants are checked after every tick, not only at the end.
  for (int tick = 1; tick <= 80; ++tick) {
    sim.Step();
    SCOPED_TRACE("tick " + std::to_string(tick));
    // No two students of one place share a non-empty car_num while in status 7, 8 or 9.
    EXPECT_EQ(Scalar(db,
                     "SELECT count(*) FROM (SELECT place_id, car_num FROM students WHERE status IN"
                     " (7, 8, 9) AND car_num <> '' GROUP BY place_id, car_num HAVING count(*) > 1)"),
              0);
    // At most one status-8 student per place.
    EXPECT_EQ(Scalar(db,
                     "SELECT count(*) FROM (SELECT place_id FROM students WHERE status = 8 GROUP BY"
                     " place_id HAVING count(*) > 1)"),
              0);
    // Place 101 keeps exactly 25 students in statuses 4, 5, 7 and 8 at every tick.
    EXPECT_EQ(Scalar(db, "SELECT count(*) FROM students WHERE place_id = 101 AND status IN (4,5,7,8)"),
              25);
    auto q = db.Prepare("SELECT DISTINCT status FROM students");
    while (q.Step()) statuses_seen.insert(int(q.Int(0)));
  }
  // Across the run each of these six statuses must appear at some tick, and no other.
  EXPECT_EQ(statuses_seen, (std::set<int>{4, 5, 7, 8, 9, 10}));
  EXPECT_GE(Scalar(db, "SELECT status FROM students WHERE id = " + std::to_string(first_waiting)), 7);
  // No student has stayed in status 5 for more than 40 ticks.
  EXPECT_EQ(Scalar(db, "SELECT count(*) FROM students WHERE status = 5 AND ticks_in_status > 40"), 0);
  EXPECT_EQ(sim.Ticks(), 80);
}

// Starting training picks the next free car, and SetStudentStatus returns false for a student of
// another place or an unknown id.
TEST(SandboxData, StatusChangesStartTrainingWithAFreeCar) {
  Database db(":memory:", Seed::Demo);
  const int64_t id = Scalar(
      db, "SELECT min(id) FROM students WHERE place_id = 101 AND status = 4 AND car_num = ''");
  ASSERT_TRUE(SetStudentStatus(db, 101, id, kStatusTraining));
  auto q = db.Prepare("SELECT status, car_num, train_start FROM students WHERE id = ?");
  q.Bind(1, id);
  ASSERT_TRUE(q.Step());
  EXPECT_EQ(q.Int(0), 9);
  // A01-A04 train, A05 and A06 are held by the called students.
  EXPECT_EQ(q.Text(1), "A07");
  // train_start is stamped with the current time, so zero whole minutes have passed.
  EXPECT_EQ(TrainedMinutes(q.Text(2), NowSeconds()), 0);
  EXPECT_FALSE(SetStudentStatus(db, 102, id, kStatusFinished)) << "wrong place";
  EXPECT_FALSE(SetStudentStatus(db, 101, 99999, kStatusFinished));
}

// Three ways of arming: a bare method name with count 2, a command number limited to connection 3,
// and a service-qualified method name.
TEST(SandboxData, FaultsMatchTheirTargetAndCountDown) {
  FaultTable t;
  FaultSpec by_method;
  by_method.target = "CarManageIntf_GetStrHouJiaoList";
  by_method.kind = FaultKind::kDelay;
  by_method.count = 2;
  t.Arm(by_method);
  FaultSpec by_command;
  by_command.target = "16";
  by_command.connection = 3;
  t.Arm(by_command);
  FaultSpec qualified;
  qualified.target = "CommonSvr.Common_SysLog";
  t.Arm(qualified);

  // A call that matches none of the armed targets takes nothing.
  EXPECT_FALSE(t.Take(9, "VMSCarManageSvr", "CarManageIntf_ChangeStuStatus", 1));
  EXPECT_FALSE(t.Take(16, "", "", 1)) << "armed for connection 3 only";
  EXPECT_FALSE(t.Take(9, "OtherSvr", "Common_SysLog", 1)) << "another service";
  // count = 2 lets the method fault fire exactly twice; the Take after the loop finds nothing.
  for (int i = 0; i < 2; ++i) {
    auto f = t.Take(9, "VMSCarManageSvr", "CarManageIntf_GetStrHouJiaoList", 1);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->kind, FaultKind::kDelay);
  }
  EXPECT_FALSE(t.Take(9, "VMSCarManageSvr", "CarManageIntf_GetStrHouJiaoList", 1));
  // Command 16 matches on connection 3; the qualified fault set no connection, so connection 7
  // takes it.
  EXPECT_TRUE(t.Take(16, "", "", 3));
  EXPECT_TRUE(t.Take(9, "CommonSvr", "Common_SysLog", 7));
  // Each fault has been taken as many times as its count, and the table is now empty.
  EXPECT_TRUE(t.List().empty());

  // Invalid specs: target missing, kind missing or unknown, a delay with no delay_ms, a zero
  // count, and values that are not an array.
  const char* bad[] = {
      R"({"kind": "close"})",
      R"({"target": "13"})",
      R"({"target": "13", "kind": "explode"})",
      R"({"target": "13", "kind": "delay"})",
      R"({"target": "13", "kind": "close", "count": 0})",
      R"({"target": "13", "kind": "reply", "values": 5})",
  };
  for (const char* b : bad) {
    SCOPED_TRACE(b);
    EXPECT_THROW(FaultFromJson(nlohmann::json::parse(b)), std::invalid_argument);
  }
}

}  // namespace
}  // namespace kx::sandbox
