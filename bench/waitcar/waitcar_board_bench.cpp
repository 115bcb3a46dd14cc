// The board's costs: one DrawWaitTable at 1920 × 1080 with 10 and with 30
// lines (target: 8 ms median), the peak memory of the board running against
// the queue simulator with its announcements (target: 150 MB for 5 minutes;
// KX_BOARD_RUN_SECONDS changes the run time), and the board's memory after
// a huge waiting list and after oversized reply bodies (peak and end RSS;
// target: the end within 30 MB of the start).
//
// Offscreen Qt; an in-process kx-sandbox on 127.0.0.138.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <cstdio>

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "clientlib/dm.h"
#include "clientlib/global_context.h"
#include "clientlib/packet_writer.h"
#include "clientlib/wire.h"
#include "tests/support/damaged_answers.h"
#include "tests/support/manual_clock.h"
#include "tests/support/script_peer.h"
#include "waitcar/logic/connection_watch.h"
#include "clientlib/settings.h"
#include "sandbox/sandbox.h"
#include "tests/support/qt/qt_environment.h"
#include "tests/support/sandbox_env.h"
#include "waitcar/board/display_settings.h"
#include "uicommon/cjk_fonts.h"
#include "waitcar/form_wait.h"
#include "waitcar/logic/wait_list.h"

namespace {

constexpr char kListen[] = "127.0.0.138";

// The sandbox environment with the board's announcements written as WAV
// files, as on a board without speakers.
std::unique_ptr<kx::test::SandboxEnv> Installation(kx::sandbox::SandboxOptions options) {
  auto env = std::make_unique<kx::test::SandboxEnv>(std::move(options), "[Host]\nIP=" +
                                                                           std::string(kListen) + "\n");
  const std::filesystem::path root = env->Root().path();
  std::filesystem::create_directories(root / "Log");
  kx::test::WriteFile(root / "Conf" / "VMSWaitCar.conf",
                      "[Speech]\nOutput=wav\nFolder=" + (root / "Log" / "Speech").string() + "\n");
  return env;
}

void Configure(int width, int height, int lines) {
  kx::DisplaySettings& s = kx::ClientInfo;
  s = kx::DisplaySettings{};
  s.Danwei = "1001";
  s.TN = "科目二";
  s.PN = "科目二训练一场";
  s.PI = "101";
  s.W = width;
  s.H = height;
  s.L = lines;
}

long PeakRssKb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

long CurrentRssKb() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// A board that draws and refreshes only when the benchmark runs its handlers.
struct StillBoard {
  kx::test::ManualClock clock;
  kx::TFormVMSWait board;
  StillBoard() {
    board.SetSoundThreadFactory([](auto&, auto&, auto) { return std::unique_ptr<kx::TThreadSound>(); });
    board.SetClock(clock);
    board.TimerMove.stop();
    board.show();
    board.TimerWaitCar.stop();
    board.TimerBroadcast.stop();
  }
  // One options period later: one paging tick and one message-line tick,
  // then the event loop.
  void NextPeriod() {
    clock.Advance(std::chrono::milliseconds(kx::TFormVMSWait::kMaxPagingRunMs));
    Tick();
  }
  void Tick() {
    board.TimerWaitCarTimer();
    board.TimerMoveTimer();
    QCoreApplication::processEvents();
  }
};

void SetQueueLength(kx::sandbox::Sandbox& box, int count) {
  auto lock = box.db().Lock();
  auto& db = box.db();
  db.Exec("BEGIN");
  db.Exec("DELETE FROM students WHERE place_id = 101 AND status IN (4, 5, 7, 8)");
  auto ins = db.Prepare(
      "INSERT INTO students (place_id, idx, go_on_num, stu_all_name, stu_name, id_card, status,"
      " stop_status, car_type) VALUES (101,?,?,'欧阳娜娜','欧阳','110101199001012345',4,'','C1')");
  for (int i = 1; i <= count; ++i) {
    char num[16];
    std::snprintf(num, sizeof num, "%06d", i);
    ins.BindAll(i, std::string(num));
    ins.Run();
    ins.Reset();
  }
  db.Exec("COMMIT");
}

// A 200,000-row waiting list, then 10 rows: the board shows the short list
// after one options period at the latest and gives the memory back.
void BM_HugeListRss(benchmark::State& state) {
  // The sandbox shares the process: its database lives in a file, so that
  // what the process keeps is the board's (an in-memory database keeps the
  // pages of deleted rows).
  kx::test::TempDir db_dir;
  kx::sandbox::SandboxOptions options = kx::test::SandboxEnv::Quiet(kListen);
  options.db_path = (db_dir / "sandbox.db").string();
  auto env = Installation(options);
  SetQueueLength(env->Box(), 10);
  Configure(1920, 1080, 10);
  long start = 0, huge = 0, end = 0;
  int rows_after = 0;
  for (auto _ : state) {
    StillBoard b;
    b.Tick();
    start = CurrentRssKb();
    // The server may take longer than the 10 s receive time-out to build the
    // long list; its late answer is then taken by the next request, so the
    // board is given a few periods to show each list.
    const int rows = static_cast<int>(state.range(0));
    SetQueueLength(env->Box(), rows);
    for (int i = 0; i < 4 && b.board.LastCount() != rows; ++i) b.NextPeriod();
    huge = CurrentRssKb();
    SetQueueLength(env->Box(), 10);
    for (int i = 0; i < 4 && b.board.LastCount() != 10; ++i) b.NextPeriod();
    for (int i = 0; i < 3; ++i) {  // the message line's copy is reloaded too
      std::this_thread::sleep_for(std::chrono::milliseconds(1100));
      b.Tick();
    }
    rows_after = b.board.LastCount();
    end = CurrentRssKb();
  }
  state.counters["rows_after"] = rows_after;
  state.counters["rss_start_MB"] = start / 1024.0;
  state.counters["rss_huge_MB"] = huge / 1024.0;
  state.counters["peak_rss_MB"] = PeakRssKb() / 1024.0;
  state.counters["rss_end_MB"] = end / 1024.0;
}
BENCHMARK(BM_HugeListRss)->Arg(200000)->Iterations(1)->Unit(benchmark::kSecond);

// Oversized bodies on the board's connection: a 60-byte reply whose zlib body
// announces 256 MiB, and a frame header announcing 250,000,000 bytes followed
// by 100 bytes and silence (the 10 s receive time-out ends it), each answered
// to the list request; then sane replies again.
void BM_OversizedBodyRss(benchmark::State& state) {
  auto env = Installation(kx::test::SandboxEnv::Quiet(kListen));
  Configure(1920, 1080, 10);
  kx::test::ScriptPeer peer;
  const kx::LinkId link = peer.link_id();
  std::string list;
  std::atomic<int> mode{0};  // 0 sane, 1 zlib bomb, 2 long announced frame
  const std::string bomb = kx::test::LyingBody(uint32_t(kx::kMaxBodyLength), "x");
  peer.SetHandler([&](const kx::test::PeerRequest& r) -> kx::test::PeerScript {
    using kx::test::PeerAction;
    if (r.command == kx::kCmdServerTime) return {PeerAction::Reply({kx::Variant::Text("08:00")})};
    const std::string method = r.values.size() > 2 ? r.values[2].AsString() : "";
    if (method != "CarManageIntf_GetStrHouJiaoList") return {PeerAction::Reply({})};
    switch (mode.exchange(0)) {
      case 1:
        return {PeerAction::Raw(kx::test::RawFrame(link, kx::kFrameReply, int64_t(bomb.size()), bomb))};
      case 2:
        return {PeerAction::Raw(kx::test::RawFrame(link, kx::kFrameReply, 250000000,
                                                   std::string(100, 'z')))};
      default:
        return {PeerAction::Reply({kx::PacketText(list)})};
    }
  });
  {
    kx::PacketBuilder b;
    b.AddField("index", kx::FieldType::Integer).AddField("GoOnNum", kx::FieldType::String, 20);
    for (int i = 1; i <= 10; ++i) b.AddRow({i, std::to_string(1000 + i)});
    list = b.ToXml();
  }
  long start = 0, after_bomb = 0, after_frame = 0, end = 0;
  for (auto _ : state) {
    kx::TAppServer& main = *kx::DM->MainConnection;
    main.Host = peer.address();
    main.Port = peer.port();
    main.Open();
    kx::LoggedIn = true;
    StillBoard b;
    b.Tick();
    start = CurrentRssKb();
    for (int m : {1, 2}) {
      mode = m;
      b.NextPeriod();
      if (!main.Connected()) main.Open();
      kx::LoggedIn = true;
      (m == 1 ? after_bomb : after_frame) = CurrentRssKb();
    }
    for (int i = 0; i < 3; ++i) {
      b.NextPeriod();
    }
    end = CurrentRssKb();
    main.Close();
  }
  state.counters["rss_start_MB"] = start / 1024.0;
  state.counters["rss_after_bomb_MB"] = after_bomb / 1024.0;
  state.counters["rss_after_long_frame_MB"] = after_frame / 1024.0;
  state.counters["peak_rss_MB"] = PeakRssKb() / 1024.0;
  state.counters["rss_end_MB"] = end / 1024.0;
}
BENCHMARK(BM_OversizedBodyRss)->Iterations(1)->Unit(benchmark::kSecond);

void BM_DrawWaitTable(benchmark::State& state) {
  auto env = Installation(kx::test::SandboxEnv::Quiet(kListen));
  kx::sandbox::Sandbox& box = env->Box();
  {
    // A queue long enough to fill 30 lines.
    auto lock = box.db().Lock();
    for (int i = 0; i < 40; ++i)
      box.db().Exec(
          "INSERT INTO students (place_id, idx, go_on_num, stu_all_name, stu_name, id_card,"
          " status, stop_status, car_type) VALUES (101, " + std::to_string(100 + i) +
          ", '0" + std::to_string(100 + i) + "', '欧阳娜娜古丽', '欧阳', '110101199001012345', " +
          (i % 7 == 0 ? "8" : "4") + ", '', 'C1')");
  }
  Configure(1920, 1080, static_cast<int>(state.range(0)));
  {
    kx::TFormVMSWait board;
    board.SetSoundThreadFactory([](auto&, auto&, auto) { return std::unique_ptr<kx::TThreadSound>(); });
    board.TimerMove.stop();
    board.show();
    board.TimerWaitCarTimer();  // loads the list and draws the first page
    board.TimerWaitCar.stop();
    for (auto _ : state) board.DrawWaitTable();
    state.counters["rows"] = static_cast<double>(board.DrawnCells().size());
  }
}
BENCHMARK(BM_DrawWaitTable)->Arg(10)->Arg(30)->Unit(benchmark::kMillisecond)
    ->Repetitions(5)->ReportAggregatesOnly(true);

// The whole board with real timers, the announcement thread and the
// simulator moving the queue every second, pages every second.
void BM_BoardRunPeakRss(benchmark::State& state) {
  const char* env = std::getenv("KX_BOARD_RUN_SECONDS");
  const int seconds = env ? std::atoi(env) : 300;
  kx::sandbox::SandboxOptions o = kx::test::SandboxEnv::Quiet(kListen);
  o.simulate = true;
  o.simulator.tick = std::chrono::milliseconds(1000);
  auto installation = Installation(o);
  kx::sandbox::Sandbox& box = installation->Box();
  {
    auto lock = box.db().Lock();
    box.db().Exec("UPDATE broadcast_options SET led_time_space = 1, broadcast_time_space = 1");
  }
  Configure(1920, 1080, 10);
  const long before = PeakRssKb();
  int pages = 0;
  for (auto _ : state) {
    kx::TFormVMSWait board;
    QObject::connect(&board, &kx::TFormVMSWait::PageDrawn, [&] { ++pages; });
    board.show();
    // exit() rather than quit(): quit() would first close the board, which asks
    // whether to leave.
    QTimer::singleShot(seconds * 1000, qApp, [] { QCoreApplication::exit(0); });
    QApplication::exec();
  }
  state.counters["seconds"] = seconds;
  state.counters["pages"] = pages;
  state.counters["peak_rss_MB"] = PeakRssKb() / 1024.0;
  state.counters["rss_before_MB"] = before / 1024.0;
}
BENCHMARK(BM_BoardRunPeakRss)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
  kx::test::PrepareQtEnvironment();
  QApplication app(argc, argv);
  kx::InstallFontSubstitutions();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
