// The board's costs: one DrawWaitTable at 1920 × 1080 with 10 and with 30
// lines (target: 8 ms median), and the peak memory of the board running
// against the queue simulator with its announcements (target: 150 MB for 5
// minutes; KX_BOARD_RUN_SECONDS changes the run time).
//
// Offscreen Qt; an in-process kx-sandbox on 127.0.0.138.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "clientlib/dm.h"
#include "clientlib/global_context.h"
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
