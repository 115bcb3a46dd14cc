// The announcement thread with a fake speech engine, a recording sleeper and
// a recording status call: what is spoken, waited and reported, in order.
#include "waitcar/logic/thread_sound.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <mutex>
#include <sstream>

#include "clientlib/client_dataset.h"
#include "clientlib/packet_writer.h"
#include "clientlib/variant.h"
#include "clientlib/wire.h"
#include "kxdebuglog/kxdebuglog.h"
#include "tests/support/fake_voice.h"
#include "tests/support/temp_dir.h"
#include "waitcar/logic/sound_text.h"
#include "waitcar/logic/wait_list.h"

namespace kx {
namespace {

using Events = std::vector<std::string>;

// Collects events from both the test thread and the announcement thread, which is why every access
// takes the mutex.
struct Recorder {
  std::mutex mutex;
  Events events;
  void Add(std::string e) {
    std::lock_guard lock(mutex);
    events.push_back(std::move(e));
  }
  // Returns what was recorded and empties it in one locked step, so each check sees only the
  // events since the previous Take.
  Events Take() {
    std::lock_guard lock(mutex);
    return std::exchange(events, {});
  }
};

// A fake voice whose texts go to the recorder as "speak <text>".
std::unique_ptr<test::FakeVoice> RecordingVoice(Recorder& rec, bool open_ok = true,
                                                bool speak_ok = true, double seconds = 1.5) {
  // FakeVoice with the recording callback. open_ok and speak_ok decide whether Open and Speak
  // succeed, and seconds is the spoken length it reports, which the pacing checks below depend on.
  return std::make_unique<test::FakeVoice>(
      [&rec](std::string_view text) { rec.Add("speak " + std::string(text)); }, open_ok,
      speak_ok, seconds);
}

// 2024-03-15 as days since 1899-12-30.
constexpr double kDay = 45366.0;

// One row of the waiting list. The PacketValue fields can be nullptr to send a null value.
struct Student {
  int index;
  PacketValue goonnum;
  const char* name;
  int status;
  const char* stopstatus;
  PacketValue plan;  // planStartTime
  PacketValue registerid;
};

// A waiting-list packet with the fields the server sends.
std::string WaitPacket(const std::vector<Student>& students, bool with_registerid = true,
                       bool with_status = true) {
  // Builds the packet with its fields in this order. status and registerid can be left out to test
  // lists that lack them, and both name fields get the same name.
  PacketBuilder b;
  b.AddField("index", FieldType::Integer)
      .AddField("GoOnNum", FieldType::String, 20)
      .AddField("StuAllName", FieldType::String, 30)
      .AddField("StuName", FieldType::String, 30)
      .AddField("stopstatus", FieldType::String, 10)
      .AddField("planStartTime", FieldType::DateTime);
  if (with_status) b.AddField("status", FieldType::Integer);
  if (with_registerid) b.AddField("registerid", FieldType::String, 10);
  for (const Student& s : students) {
    std::vector<PacketValue> row{s.index, s.goonnum, s.name, s.name, s.stopstatus, s.plan};
    if (with_status) row.push_back(s.status);
    if (with_registerid) row.push_back(s.registerid);
    b.AddRow(row);
  }
  return b.ToXml();
}

// Joins every .log file in the debug log folder. That folder is shared across tests and runs, so
// checks look for unique text or compare counts.
std::string LogText() {
  std::string all;
  for (const auto& e : std::filesystem::directory_iterator(DebugLogFolder()))
    if (e.path().extension() == ".log") all += test::ReadFile(e.path());
  return all;
}

// Counts lines that contain needle, not occurrences, so two hits on one line count once.
int CountLines(const std::string& text, const std::string& needle) {
  std::istringstream in(text);
  int n = 0;
  for (std::string line; std::getline(in, line);)
    if (line.find(needle) != std::string::npos) ++n;
  return n;
}

// Drives TThreadSound through its hooks. Speech, sleeps and status reports go to rec as "speak …",
// "wait <ms>" and "report place/reg/status", and each list comes from packets.
class AnnouncementTest : public ::testing::Test {
 protected:
  // Each pass loads the next packet; the last one repeats. An empty text
  // leaves the dataset without a packet, as a failed request does.
  std::vector<std::string> packets;
  // Number of load_list calls so far. Tests that reuse the fixture reset it to 0 so that the first
  // packet is loaded again.
  size_t passes = 0;
  Recorder rec;
  TClientDataSet dataset;
  // Called with the pass number before each load, so a test can act at a known point in the
  // thread's run.
  std::function<void(size_t pass)> on_load;

  // The defaults match the expected events: place 7 and status 9 show up as "report 7/…/9".
  std::unique_ptr<TThreadSound> Make(int repeats, int gap_ms, std::string template_text,
                                     int place_id = 7, int status_after = 9,
                                     bool voice_opens = true) {
    TThreadSound::Params p;
    p.place_id = place_id;
    p.repeats = repeats;
    p.gap_ms = gap_ms;
    p.status_after = status_after;
    p.template_text = std::move(template_text);
    TThreadSound::Hooks h;
    h.make_voice = [this, voice_opens] { return RecordingVoice(rec, voice_opens); };
    h.load_list = [this](int& counter, std::string_view filter, TClientDataSet& ds) {
      const size_t pass = passes++;
      if (on_load) on_load(pass);
      // Pass 0 loads packets[0]. Passes beyond the end reuse the last entry, and an empty vector
      // loads an empty text.
      const std::string& packet = packets.empty() ? std::string() : packets[std::min(pass, packets.size() - 1)];
      try {
        // The previous pass's rows are cleared first, so a failed load leaves no stale students.
        if (ds.Active() && !ds.IsEmpty()) ds.EmptyDataSet();
        ApplyWaitListPacket(counter, filter, ds, WaitListQuery{}, PacketText(packet));
      } catch (const std::exception&) {
        // as LoadWaitList: swallowed
      }
    };
    h.sleep = [this](int ms) { rec.Add("wait " + std::to_string(ms)); };
    h.change_status = [this](int place, int reg, int status) {
      rec.Add("report " + std::to_string(place) + "/" + std::to_string(reg) + "/" +
              std::to_string(status));
    };
    return std::make_unique<TThreadSound>(dataset, std::move(p), std::move(h));
  }

  // One pass on the test's own thread.
  Events Pass(TThreadSound& t) {
    auto voice = RecordingVoice(rec);
    t.GetSpeakeConent();
    t.AnnounceAll(*voice);
    return rec.Take();
  }
};

// Two rows are expected to be called, 张三 (index 5) and 李四 (index 9), both with status 8. 王五 has
// status 4, and 赵六 has status 8 but stopstatus "恢复". Index order puts 张三 first although the packet
// lists 李四 first.
const std::vector<Student> kTwoCalled = {
    // Packet order differs from "index" order; two students are not called.
    {9, "0013", "李四", 8, "", kDay + 9.0 / 24, "102"},
    {3, "0005", "王五", 4, "", kDay, "103"},
    {5, "0012", "张三", 8, "", kDay + 8.5 / 24, "101"},
    {7, "0020", "赵六", 8, "恢复", kDay, "104"},
};

// Each student is spoken `repeats` times with the gap after each utterance, then reported and
// followed by one more gap. Tracing 张三: GoOnNum "0012" becomes "一十二号", and kDay + 8.5/24 becomes
// "08点30分". After the pass StudentsToCall is true and Texts is empty.
TEST_F(AnnouncementTest, TwoStudentsRepeatedTwiceWithGaps) {
  packets = {WaitPacket(kTwoCalled)};
  SetStudentsToCall(false);
  auto t = Make(2, 3000, "请[预约号][姓名]上车，上车时间[上车时间]");
  const std::string a = "请一十二号张三上车，上车时间08点30分";
  const std::string b = "请一十三号李四上车，上车时间09点00分";
  EXPECT_EQ(Pass(*t), (Events{"speak " + a, "wait 3000", "speak " + a, "wait 3000",
                              "report 7/101/9", "wait 3000",
                              "speak " + b, "wait 3000", "speak " + b, "wait 3000",
                              "report 7/102/9", "wait 3000"}));
  EXPECT_TRUE(StudentsToCall());
  EXPECT_TRUE(t->Texts().empty());
}

// With repeats 0, each called student is only reported, with one gap after the report.
TEST_F(AnnouncementTest, RepeatsZeroReportsWithoutSpeaking) {
  packets = {WaitPacket(kTwoCalled)};
  auto t = Make(0, 1000, "请[姓名]上车");
  EXPECT_EQ(Pass(*t), (Events{"report 7/101/9", "wait 1000", "report 7/102/9", "wait 1000"}));
}

// A text of only spaces is neither spoken nor reported, but each student still takes one wait.
TEST_F(AnnouncementTest, BlankTextIsNeitherSpokenNorReportedButStillPaced) {
  packets = {WaitPacket(kTwoCalled)};
  auto t = Make(1, 1500, "  ");
  EXPECT_EQ(Pass(*t), (Events{"wait 1500", "wait 1500"}));
  // A shorter gap is lengthened to the shortest turn.
  auto quick = Make(1, 500, "  ");
  EXPECT_EQ(Pass(*quick), (Events{"wait 1000", "wait 1000"}));
}

// Registration ids "0", null and "12x" are not usable numbers, so those students are spoken but
// never reported. Their second "wait 0" stands where the report would be. The voice reports 1.5 s
// per utterance, so the one-second minimum never lifts these 0 ms waits.
TEST_F(AnnouncementTest, StudentsWithoutUsableIdsAreSpokenButNotReported) {
  packets = {WaitPacket({{1, "0001", "甲", 8, "", kDay, "0"},
                         {2, "0002", "乙", 8, "", kDay, nullptr},
                         {3, "0003", "丙", 8, "", kDay, "12x"},
                         {4, "0004", "丁", 8, "", kDay, "44"}})};
  auto t = Make(1, 0, "[姓名]");
  EXPECT_EQ(Pass(*t), (Events{"speak 甲", "wait 0", "wait 0", "speak 乙", "wait 0", "wait 0",
                              "speak 丙", "wait 0", "wait 0", "speak 丁", "wait 0",
                              "report 7/44/9", "wait 0"}));

  // A place id that is no number reaches the thread as 0: nobody is reported.
  auto no_place = Make(1, 0, "[姓名]", /*place_id=*/0);
  // No event may begin with "report" when the place id is 0.
  for (const std::string& e : Pass(*no_place)) EXPECT_EQ(e.rfind("report", 0), std::string::npos) << e;
}

// ReportCalled calls the status hook only when both the place and the registration id are above
// zero.
TEST(ReportCalled, SkipsPlaceOrRegistrationIdOfZeroOrBelow) {
  const struct {
    int place, reg;
    bool called;
  } cases[] = {{0, 5, false}, {7, 0, false}, {-1, 5, false}, {7, -3, false}, {7, 5, true}};
  for (const auto& c : cases) {
    bool called = false;
    ReportCalled(c.place, c.reg, 9, [&](int, int, int) { called = true; });
    EXPECT_EQ(called, c.called) << c.place << "/" << c.reg;
  }
}

// Status 4 means nobody is to be called. The pass waits the 5000 ms idle pause and clears the
// flag, whatever the repeat count.
TEST_F(AnnouncementTest, NobodyToCallClearsTheFlagAndPauses) {
  packets = {WaitPacket({{1, "0001", "甲", 4, "", kDay, "1"}})};
  SetStudentsToCall(true);
  auto t = Make(2, 3000, "[姓名]");
  EXPECT_EQ(Pass(*t), (Events{"wait 5000"}));
  EXPECT_FALSE(StudentsToCall());
}

// Boarding numbers are read as integers, and a leading space or plus sign is accepted, so " 001"
// and "+003" are spoken as 一号 and 三号. "00A2" drops only that student, and the reason is logged.
TEST_F(AnnouncementTest, AnUnreadableBoardingNumberSkipsThatStudentOnly) {
  packets = {WaitPacket({{1, " 001", "甲", 8, "", kDay, "1"},
                         {2, "00A2", "乙", 8, "", kDay, "2"},
                         {3, "+003", "丙", 8, "", kDay, "3"}})};
  SetStudentsToCall(false);
  auto t = Make(1, 100, "[预约号][姓名]");
  EXPECT_EQ(Pass(*t), (Events{"speak 一号甲", "wait 100", "report 7/1/9", "wait 100",
                              "speak 三号丙", "wait 100", "report 7/3/9", "wait 100"}));
  EXPECT_TRUE(StudentsToCall());
  EXPECT_NE(LogText().find("VMSWaitCar | GetSpeakeConent | '00A2' is not a valid integer value: "
                           "乙 not announced"),
            std::string::npos);

  // Nobody readable: nothing is called and the flag is cleared.
  packets = {WaitPacket({{1, "00A1", "甲", 8, "", kDay, "1"}})};
  // passes is reset so the new thread loads this single-row packet from the start.
  passes = 0;
  auto lone = Make(1, 100, "[预约号][姓名]");
  // With no readable student the pass records no events at all, not even the idle pause.
  EXPECT_EQ(Pass(*lone), Events{});
  EXPECT_FALSE(StudentsToCall());
}

// Each damaged list is run by a fresh thread object. A null time leaves [上车时间] empty. A list
// without registerid or status gives no events.
TEST_F(AnnouncementTest, DamagedListsNeverCrash) {
  const struct {
    const char* what;
    std::string packet;
    Events expected;
  } cases[] = {
      {"null planned time", WaitPacket({{1, "0001", "甲", 8, "", nullptr, "1"}}),
       {"speak 甲上车", "wait 0", "report 7/1/9", "wait 0"}},
      {"no registerid field", WaitPacket({{1, "0001", "甲", 8, "", kDay, "1"}}, false), {}},
      {"no status field", WaitPacket({{1, "0001", "甲", 8, "", kDay, "1"}}, true, false), {}},
      {"not a packet", "garbage", {}},
      {"no answer", "", {}},
  };
  for (const auto& c : cases) {
    packets = {c.packet};
    passes = 0;
    auto t = Make(1, 0, "[姓名]上车[上车时间]");
    EXPECT_EQ(Pass(*t), c.expected) << c.what;
  }
  // The log is shared, so these checks only show that some GetSpeakeConent entry and some mention
  // of registerid exist.
  const std::string log = LogText();
  EXPECT_NE(log.find("GetSpeakeConent | "), std::string::npos);
  EXPECT_NE(log.find("registerid"), std::string::npos);
}

TEST_F(AnnouncementTest, EveryUtteranceIsADebugLogEntry) {
  // The process id and the current time make the tag unique to this run, so lines that earlier
  // runs left in the shared log are not counted.
  const std::string tag = "标记" + std::to_string(getpid()) + "-" + std::to_string(time(nullptr));
  packets = {WaitPacket({{1, "0001", "甲", 8, "", kDay, "1"}})};
  auto t = Make(3, 0, tag + "[姓名]");
  Pass(*t);
  // Digits in the template are spoken as Chinese numerals, so the logged text is
  // DigitsToChinese(tag) followed by the name. Three repeats give three lines.
  EXPECT_EQ(CountLines(LogText(), "VMSWaitCar | Speak | " + DigitsToChinese(tag) + "甲"), 3);
}

// A Speak that reports failure is logged and still counts as a repeat, and the student is reported
// afterwards.
TEST_F(AnnouncementTest, SpeakingFailureIsSwallowedAndTheStudentStillReported) {
  packets = {WaitPacket({{1, "0001", "甲", 8, "", kDay, "1"}})};
  auto t = Make(2, 0, "[姓名]");
  auto failing = RecordingVoice(rec, true, /*speak_ok=*/false);
  t->GetSpeakeConent();
  t->AnnounceAll(*failing);
  // Nothing was heard, so the turn is paced to its shortest length.
  EXPECT_EQ(rec.Take(), (Events{"speak 甲", "wait 0", "speak 甲", "wait 0", "report 7/1/9", "wait 1000"}));
  // The fake voice's failure reason reaches the log.
  EXPECT_NE(LogText().find("Speak | speaking failed: device gone"), std::string::npos);
}

// Packets by pass: called, nobody, no answer, called, called. on_load runs before each load.
// Before pass 3 it sets repeats 1, gap 250 and a new template. Before pass 4 it calls Stop, so
// pass 4 announces nothing and the thread finishes.
TEST_F(AnnouncementTest, ThreadRunsPassesUntilStoppedAndTakesOptionUpdates) {
  const std::string called = WaitPacket({{1, "0001", "甲", 8, "", kDay, "1"}});
  const std::string nobody = WaitPacket({{1, "0001", "甲", 9, "", kDay, "1"}});
  packets = {called, nobody, "", called, called};
  std::unique_ptr<TThreadSound> t;
  on_load = [&](size_t pass) {
    if (pass == 3) t->UpdateBroadcast(1, 250, "新[姓名]");
    if (pass == 4) t->Stop();
  };
  t = Make(2, 3000, "[姓名]");
  // Start runs the passes on the object's own thread, and WaitFor blocks until that thread ends.
  t->Start();
  t->WaitFor();
  EXPECT_TRUE(t->Finished());
  EXPECT_EQ(rec.Take(),
            (Events{// pass 0: one student, twice
                    "speak 甲", "wait 3000", "speak 甲", "wait 3000", "report 7/1/9", "wait 3000",
                    // pass 1: nobody called
                    "wait 5000",
                    // pass 2: no list at all: the same pause instead of a busy loop
                    "wait 5000",
                    // pass 3: the updated options
                    "speak 新甲", "wait 250", "report 7/1/9", "wait 250"}));
}

// make_voice is called again on each pass until a voice opens, and a pass without a voice only
// waits 5000 ms. change_status stops the thread, yet the gap after that report is still waited
// before the thread ends.
TEST_F(AnnouncementTest, AVoiceThatCannotBeSetUpIsTriedAgainAtEachPass) {
  packets = {WaitPacket({{1, "0001", "甲", 8, "", kDay, "1"}})};
  const std::string no_voice = "no voice, announcements wait: voice \"cmn-latn-pinyin\" not available";
  // The count is taken beforehand because the shared log may already hold this line from earlier
  // runs.
  const int no_voice_before = CountLines(LogText(), no_voice);
  std::unique_ptr<TThreadSound> t;
  // Fails twice, then speaks; the thread stops after its first list.
  TThreadSound::Hooks h;
  int attempts = 0;
  h.make_voice = [&]() -> std::unique_ptr<platform::SpeechEngine> {
    // Attempts 1 and 2 give a voice whose Open fails; from attempt 3 on it opens.
    return RecordingVoice(rec, ++attempts > 2);
  };
  h.load_list = [&](int& counter, std::string_view filter, TClientDataSet& ds) {
    ApplyWaitListPacket(counter, filter, ds, WaitListQuery{}, PacketText(packets[0]));
  };
  h.sleep = [this](int ms) { rec.Add("wait " + std::to_string(ms)); };
  h.change_status = [&](int, int reg, int) {
    rec.Add("report " + std::to_string(reg));
    t->Stop();
  };
  t = std::make_unique<TThreadSound>(dataset, TThreadSound::Params{7, 1, 2000, 9, "[姓名]"},
                                     std::move(h));
  t->Start();
  t->WaitFor();
  EXPECT_EQ(rec.Take(), (Events{"wait 5000", "wait 5000", "speak 甲", "wait 2000", "report 1",
                                "wait 2000"}));
  const std::string log = LogText();
  EXPECT_EQ(CountLines(log, no_voice) - no_voice_before, 1)
      << "logged once per reason, not once per attempt";
  EXPECT_NE(log.find("VMSWaitCar | Execute | voice ready"), std::string::npos);
}

// A step that fails, as it does when the server answers with damaged bytes,
// is logged and the thread goes on with its next pass; only Stop ends it.
TEST_F(AnnouncementTest, FailedStepsAreLoggedAndTheThreadCarriesOn) {
  const std::string called = WaitPacket({{1, "0001", "甲", 8, "", kDay, "1"}});
  const struct {
    const char* what;
    bool list_throws, report_throws, speak_throws;
  } cases[] = {
      {"list request", true, false, false},
      {"status report", false, true, false},
      {"speech", false, false, true},
  };
  // For each failing step, three passes run and a Stop made inside the third load ends the thread.
  // The exception text must reach the log, and "announcements stop" must not.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::atomic<int> loads{0};
    std::unique_ptr<TThreadSound> t;
    TThreadSound::Hooks h;
    h.make_voice = [&]() -> std::unique_ptr<platform::SpeechEngine> {
      // A voice whose Speak throws instead of returning a failed result.
      struct ThrowingVoice : test::FakeVoice {
        platform::SpeakResult Speak(std::string_view) override {
          throw EWireError("Body ends inside a text at offset 8");
        }
      };
      if (c.speak_throws) return std::make_unique<ThrowingVoice>();
      return RecordingVoice(rec);
    };
    h.load_list = [&](int& counter, std::string_view filter, TClientDataSet& ds) {
      // Stop is called during the third load, so that pass announces nothing and loads ends at 3.
      if (++loads == 3) t->Stop();
      if (c.list_throws) throw EWireError("Body ends inside a text at offset 8");
      ApplyWaitListPacket(counter, filter, ds, WaitListQuery{}, PacketText(called));
    };
    h.sleep = [this](int ms) { rec.Add("wait " + std::to_string(ms)); };
    h.change_status = [&](int, int reg, int) {
      rec.Add("report " + std::to_string(reg));
      if (c.report_throws) throw EWireError("Body ends inside a text at offset 8");
    };
    t = std::make_unique<TThreadSound>(dataset, TThreadSound::Params{7, 1, 1000, 9, "[姓名]"},
                                       std::move(h));
    t->Start();
    t->WaitFor();
    EXPECT_EQ(loads, 3) << "every pass ran";
    const Events events = rec.Take();
    if (!c.list_throws) {
      // Passes 1 and 2 each report once. A thrown status report still counts, because the event is
      // recorded before the throw. A throwing voice does not prevent the report either.
      EXPECT_EQ(std::count(events.begin(), events.end(), "report 1"), 2) << "both full passes reported";
    }
    const std::string log = LogText();
    EXPECT_NE(log.find("Body ends inside a text at offset 8"), std::string::npos);
    EXPECT_EQ(log.find("announcements stop"), std::string::npos);
  }
}

// ClampRepeats keeps values in 0..10 and ClampGapMs in 0..60000 ms. Both take 64-bit input, so
// values far outside int range are clamped to the bounds.
TEST_F(AnnouncementTest, OptionsAreBroughtIntoBounds) {
  const struct {
    int64_t repeats, gap;
    int want_repeats, want_gap;
  } cases[] = {
      {2147483647, 2147483647000LL, 10, 60000},
      {-2147483647 - 1, -2147483648000LL, 0, 0},
      {3, 3000, 3, 3000},
      {10, 60000, 10, 60000},
      {11, 60001, 10, 60000},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TThreadSound::ClampRepeats(c.repeats), c.want_repeats) << c.repeats;
    EXPECT_EQ(TThreadSound::ClampGapMs(c.gap), c.want_gap) << c.gap;
  }
  // The constructor and UpdateBroadcast apply the same bounds: 2147483647 repeats become 10, and a
  // gap of -5 becomes 0.
  auto t = Make(2147483647, -5, "[姓名]");
  EXPECT_EQ(t->Repeats(), 10);
  EXPECT_EQ(t->GapMs(), 0);
  t->UpdateBroadcast(-1, 2147483647, "x");
  EXPECT_EQ(t->Repeats(), 0);
  EXPECT_EQ(t->GapMs(), 60000);
}

// However many students the server calls and however short the options, a
// pass calls at most 20 of them, and each turn lasts at least a second.
TEST_F(AnnouncementTest, APassIsBoundedWhateverTheListAndOptions) {
  // Fifty called students, all with registration id 5. Repeats are clamped to 10 and the voice
  // reports 0 seconds. Only the first 20 students get texts, and each is spoken 10 times, reported
  // once, and has its last wait raised to 1000 ms.
  std::vector<Student> many;
  for (int i = 1; i <= 50; ++i) many.push_back({i, "0001", "甲", 8, "", kDay, "5"});
  packets = {WaitPacket(many)};
  auto t = Make(2147483647, 0, "[姓名]");
  auto silent = RecordingVoice(rec, true, true, /*seconds=*/0);
  t->GetSpeakeConent();
  EXPECT_EQ(t->Texts().size(), 20u);
  t->AnnounceAll(*silent);
  const Events events = rec.Take();
  EXPECT_EQ(std::count(events.begin(), events.end(), "speak 甲"), 20 * 10);
  EXPECT_EQ(std::count(events.begin(), events.end(), "report 7/5/9"), 20);
  EXPECT_EQ(std::count(events.begin(), events.end(), "wait 1000"), 20);
}

TEST_F(AnnouncementTest, StopCutsTheIdlePauseShort) {
  // The default sleeper: the 5000 ms pause of an empty pass ends at Stop().
  packets = {WaitPacket({})};
  // No sleep hook is set, so the thread uses its own sleeper. Stop during the idle pause ends the
  // thread after a single load, and on_finished runs as it finishes.
  TThreadSound::Hooks h;
  h.make_voice = [this] { return RecordingVoice(rec); };
  std::atomic<int> loads{0};
  h.load_list = [&](int& counter, std::string_view filter, TClientDataSet& ds) {
    ++loads;
    ApplyWaitListPacket(counter, filter, ds, WaitListQuery{}, PacketText(packets[0]));
  };
  std::atomic<bool> finished{false};
  h.on_finished = [&] { finished = true; };
  TThreadSound t(dataset, TThreadSound::Params{}, std::move(h));
  t.Start();
  while (loads == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  t.Stop();
  t.WaitFor();
  EXPECT_TRUE(finished);
  EXPECT_EQ(loads, 1);
}

}  // namespace
}  // namespace kx
