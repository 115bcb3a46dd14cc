// End to end: the announcement thread with the real speech engine (WAV
// output), the real list request and status report, against kx-sandbox.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "clientlib/client_dataset.h"
#include "clientlib/dm.h"
#include "clientlib/global_context.h"
#include "waitcar/logic/connection_watch.h"
#include "clientlib/settings.h"
#include "kxdebuglog/kxdebuglog.h"
#include "sandbox/sandbox.h"
#include "tests/support/sandbox_env.h"
#include "waitcar/logic/thread_sound.h"
#include "waitcar/logic/wait_list.h"

namespace kx {
namespace {

constexpr const char* kAddress = "127.0.0.91";
constexpr int kPlace = 101;  // the demo's main place

class AnnounceEndToEnd : public testing::Test {
 protected:
  void SetUp() override {
    env = std::make_unique<test::SandboxEnv>(
        test::SandboxEnv::Quiet(kAddress),
        std::string("[Host]\r\nIP=") + kAddress + "\r\nIP1=" + kAddress + "\r\n");
    box = &env->Box();
    ASSERT_TRUE(CheckLogin("1001"));
  }
  void TearDown() override {
    box = nullptr;
    env.reset();
  }

  // Registration ids of the students being called at the place, in queue order.
  std::vector<int64_t> CalledIds() {
    auto lock = box->db().Lock();
    auto q = box->db().Prepare(
        "SELECT id FROM students WHERE place_id = ? AND status = 8 AND stop_status <> '恢复'"
        " ORDER BY idx");
    q.Bind(1, kPlace);
    std::vector<int64_t> ids;
    while (q.Step()) ids.push_back(q.Int(0));
    return ids;
  }

  std::vector<nlohmann::json> StatusReports() {
    auto lock = box->db().Lock();
    auto q = box->db().Prepare(
        "SELECT params FROM call_log WHERE method = 'CarManageIntf_ChangeStuStatus' ORDER BY id");
    std::vector<nlohmann::json> out;
    while (q.Step()) out.push_back(nlohmann::json::parse(q.Text(0)));
    return out;
  }

  test::TempDir speech;
  std::unique_ptr<test::SandboxEnv> env;
  sandbox::Sandbox* box = nullptr;
};

TEST_F(AnnounceEndToEnd, CalledStudentsAreSpokenToFilesAndReportedToTheServer) {
  {
    // A second student to call besides the demo's one.
    auto lock = box->db().Lock();
    box->db().Exec(
        "UPDATE students SET status = 8 WHERE id = (SELECT min(id) FROM students"
        " WHERE place_id = 101 AND status = 4 AND stop_status NOT IN ('恢复', '未到'))");
  }
  const std::vector<int64_t> called = CalledIds();
  ASSERT_EQ(called.size(), 2u);

  TClientDataSet dataset;
  WaitListQuery query;
  query.place_id = kPlace;
  TThreadSound::Params p;
  p.place_id = kPlace;
  p.repeats = 2;
  p.gap_ms = 3000;
  p.status_after = 9;
  p.template_text = "请[预约号][姓名]准备上车，上车时间[上车时间]";

  std::vector<int> waits;
  TThreadSound* thread = nullptr;
  platform::SpeechSettings speech_settings;
  speech_settings.output = platform::SpeechOutput::WavFolder;
  speech_settings.wav_folder = speech.path();
  TThreadSound::Hooks h = DefaultAnnouncementHooks(query, speech_settings);
  // No real waiting; the first idle pause (nobody left to call) ends the run.
  h.sleep = [&](int ms) {
    waits.push_back(ms);
    if (ms == TThreadSound::kIdlePauseMs || waits.size() > 50) thread->Stop();
  };
  TThreadSound t(dataset, p, std::move(h));
  thread = &t;
  t.Start();
  t.WaitFor();

  const std::vector<nlohmann::json> reports = StatusReports();
  ASSERT_EQ(reports.size(), 2u);
  for (size_t i = 0; i < called.size(); ++i) {
    EXPECT_EQ(reports[i], nlohmann::json::array({kPlace, called[i], 9})) << reports[i].dump();
  }
  EXPECT_TRUE(CalledIds().empty()) << "the server moved both students on";

  std::vector<std::filesystem::path> wavs;
  for (const auto& e : std::filesystem::directory_iterator(speech.path())) wavs.push_back(e.path());
  ASSERT_EQ(wavs.size(), 4u);  // two students, twice each
  for (const auto& w : wavs) {
    // 16-bit mono at 22050 Hz: a spoken sentence is well over a second.
    EXPECT_GT(std::filesystem::file_size(w), 44u + 22050u * 2u) << w;
  }
  EXPECT_EQ(waits, (std::vector<int>{3000, 3000, 3000, 3000, 3000, 3000, 5000}));
  EXPECT_FALSE(StudentsToCall());
}

}  // namespace
}  // namespace kx
