// The announcement thread against a server that answers its list request or
// its status report with damaged bytes: the real transport, list step and
// status report over the scriptable peer. Whatever the answer, the thread
// logs it and goes on calling students once sane answers return.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "clientlib/dm.h"
#include "clientlib/global_context.h"
#include "clientlib/packet_writer.h"
#include "clientlib/settings.h"
#include "clientlib/variant.h"
#include "clientlib/wire.h"
#include "tests/support/damaged_answers.h"
#include "tests/support/script_peer.h"
#include "tests/support/temp_dir.h"
#include "waitcar/logic/thread_sound.h"
#include "waitcar/logic/wait_list.h"

namespace kx {
namespace {

using test::DamagedAnswer;
using test::PeerAction;
using test::PeerRequest;
using test::PeerScript;
using test::ScriptPeer;

// Place id used by both the list query and the announcement thread.
constexpr int kPlace = 7;

// One row at status 8 with a null plan start time. Every sane list answer returns this same row,
// so the thread always finds a student to call.
std::string CalledList() {
  PacketBuilder b;
  b.AddField("index", FieldType::Integer)
      .AddField("GoOnNum", FieldType::String, 20)
      .AddField("StuAllName", FieldType::String, 30)
      .AddField("stopstatus", FieldType::String, 10)
      .AddField("planStartTime", FieldType::DateTime)
      .AddField("status", FieldType::Integer)
      .AddField("registerid", FieldType::String, 10);
  b.AddRow({1, "0012", "张三", "", nullptr, 8, "55"});
  return b.ToXml();
}

// A speech engine that always opens and reports each sentence as spoken in two seconds, without
// producing sound.
class Voice : public platform::SpeechEngine {
 public:
  bool Open(std::string*) override { return true; }
  platform::SpeakResult Speak(std::string_view) override {
    platform::SpeakResult r;
    r.ok = true;
    r.seconds = 2;
    return r;
  }
};

// The method name of a remote call sits at values[2]. Any other request gives an empty name and
// gets the plain Int32(1) reply.
std::string MethodOf(const PeerRequest& r) {
  return r.command == kCmdRemoteCall && r.values.size() > 2 ? r.values[2].AsString() : "";
}

// For each kind of damage, and for each of the two remote steps, only the first request of that
// step gets the damaged script and every later one a sane answer. After the damage, the thread
// must still get as far as three status reports.
TEST(AnnouncementThreadOverTheWire, DamagedAnswersNeverStopIt) {
  test::TempDir root;
  SetRootFolderOverride(root.path().string());
  test::WriteFile(root / "Conf/Host.cfg", "[Host]\r\nIP=127.0.0.1\r\n");
  const std::string list = CalledList();

  for (const DamagedAnswer& damage : test::DamagedAnswers()) {
    for (const char* step : {"CarManageIntf_GetStrHouJiaoList", "CarManageIntf_ChangeStuStatus"}) {
      SCOPED_TRACE(damage.name + std::string(" to ") + step);
      ScriptPeer peer;
      const LinkId link = peer.link_id();  // (the handler runs under the peer's lock)
      std::atomic<int> damaged{0};
      peer.SetHandler([&](const PeerRequest& r) -> PeerScript {
        const std::string method = MethodOf(r);
        // damaged counts the requests of the chosen step; only the one seen while it was still 0
        // is damaged.
        if (method == step && damaged++ == 0) return damage.script(link);
        if (method == "CarManageIntf_GetStrHouJiaoList")
          return {PeerAction::Reply({PacketText(list)})};
        return {PeerAction::Reply({Variant::Int32(1)})};
      });
      TDM dm;
      DM = &dm;
      dm.MainConnection->Host = peer.address();
      dm.MainConnection->Port = peer.port();
      dm.MainConnection->Open();
      ASSERT_TRUE(dm.MainConnection->Connected());
      // No login takes place here, so the flag is set by hand.
      LoggedIn = true;

      TClientDataSet dataset;
      std::unique_ptr<TThreadSound> thread;
      std::mutex mutex;
      int reports_after_damage = 0;
      TThreadSound::Hooks h;
      h.make_voice = [] { return std::make_unique<Voice>(); };
      h.load_list = [&](int& counter, std::string_view filter, TClientDataSet& ds) {
        // The board's connection watch reconnects a dropped connection; here
        // the list step stands in for it.
        if (!dm.MainConnection->Connected()) dm.MainConnection->Open();
        LoadWaitList(counter, filter, ds, WaitListQuery{kPlace, 0, false, false, {}});
      };
      // Pauses are skipped, so the thread loops without waiting.
      h.sleep = [](int) {};
      h.change_status = [&](int place, int reg, int status) {
        ChangeStuStatus(place, reg, status);
        std::lock_guard lock(mutex);
        // Only reports made after the damaged answer count. The third one stops the thread, and
        // the main thread reads the counter under the same mutex.
        if (damaged > 0 && ++reports_after_damage == 3) thread->Stop();
      };
      thread = std::make_unique<TThreadSound>(dataset, TThreadSound::Params{kPlace, 1, 0, 9, "[姓名]"},
                                              std::move(h));
      thread->Start();
      // Waits at most 600 × 50 ms = 30 s for the thread to finish on its own.
      for (int i = 0; i < 600 && !thread->Finished(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      {
        std::lock_guard lock(mutex);
        EXPECT_EQ(reports_after_damage, 3) << "calls went on after the damaged answer";
      }
      // Stop and WaitFor run even when the thread has already ended, so it is joined before dm,
      // the dataset and the hooks' captures go out of scope.
      thread->Stop();
      thread->WaitFor();
      EXPECT_GT(damaged.load(), 0);
      // The global DM would otherwise point at the dm that is destroyed at the end of this
      // iteration.
      DM = nullptr;
      LoggedIn = false;
    }
  }
  SetRootFolderOverride("");
}

}  // namespace
}  // namespace kx
