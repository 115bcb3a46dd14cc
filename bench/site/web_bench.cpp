// The embedded browser's costs, offscreen with real Chromium:
//  - FormToFirstZentaPage: from creating a TFormCEF to its first zenta://
//    page loaded;
//  - OneMiBPage/0 and /1: a 1 MiB page served through the zenta scheme and
//    the same bytes from a file:// address, in one run;
//  - ProcessTree: memory of this process and its browser processes with one
//    browser window open (target: 400 MB), as the sum of proportional set
//    sizes (shared pages counted once) and of resident sizes.
// Each reports the fastest of its repetitions ("min") beside mean and median.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <sstream>
#include <string>

#include "platform/process_table.h"
#include "site/web/browser_runtime.h"
#include "site/web/form_cef.h"
#include "tests/support/qt/qt_environment.h"

namespace {

using kx::web::TFormCEF;

double Fastest(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

bool WaitFor(const std::function<bool()>& done, int timeout_ms = 30000) {
  QElapsedTimer t;
  t.start();
  while (!done()) {
    if (t.elapsed() > timeout_ms) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  return true;
}

// Loads `url` into `form` and waits for the end of the load; seconds taken.
double LoadSeconds(TFormCEF& form, const QUrl& url, bool& ok) {
  bool ended = false;
  ok = false;
  auto c = QObject::connect(&form, &TFormCEF::LoadEnded, &form, [&](const QWebEngineLoadingInfo& i) {
    ended = true;
    ok = i.status() == QWebEngineLoadingInfo::LoadSucceededStatus;
  });
  const auto t0 = std::chrono::steady_clock::now();
  form.LoadUrl(url);
  WaitFor([&] { return ended; });
  const auto t1 = std::chrono::steady_clock::now();
  QObject::disconnect(c);
  return std::chrono::duration<double>(t1 - t0).count();
}

// Registered first so that it runs before the other benchmarks open
// their windows.

// Kilobytes of one /proc/<pid> file's "Key:" line, 0 when unreadable.
long ProcKb(int pid, const char* file, const std::string& key) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/" + file);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key, 0) != 0) continue;
    std::istringstream fields(line.substr(key.size()));
    long kb = 0;
    fields >> kb;
    return kb;
  }
  return 0;
}

void BM_ProcessTree(benchmark::State& state) {
  auto form = std::make_unique<TFormCEF>();
  form->resize(1024, 768);
  form->show();
  bool ok = false;
  LoadSeconds(*form, QUrl(TFormCEF::kOtherTip), ok);
  if (!ok) state.SkipWithError("the page did not load");
  long pss = 0, rss = 0, processes = 0;
  for (auto _ : state) {
    // This process and every process below it.
    const auto table = kx::platform::ProcessSnapshot();
    std::set<int> tree{int(getpid())};
    for (bool grew = true; grew;) {
      grew = false;
      for (const auto& e : table)
        if (tree.count(e.ParentProcessId) && tree.insert(e.ProcessId).second) grew = true;
    }
    pss = rss = 0;
    for (int pid : tree) {
      pss += ProcKb(pid, "smaps_rollup", "Pss:");
      rss += ProcKb(pid, "status", "VmRSS:");
      if (qEnvironmentVariableIsSet("KX_BENCH_VERBOSE"))
        fprintf(stderr, "pid %d pss %ld kB rss %ld kB\n", pid, ProcKb(pid, "smaps_rollup", "Pss:"),
                ProcKb(pid, "status", "VmRSS:"));
    }
    processes = long(tree.size());
  }
  state.counters["processes"] = double(processes);
  state.counters["pss_MB"] = pss / 1024.0;
  state.counters["rss_sum_MB"] = rss / 1024.0;
}
BENCHMARK(BM_ProcessTree)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_FormToFirstZentaPage(benchmark::State& state) {
  for (auto _ : state) {
    bool ended = false, ok = false;
    const auto t0 = std::chrono::steady_clock::now();
    auto form = std::make_unique<TFormCEF>();
    QObject::connect(form.get(), &TFormCEF::LoadEnded, form.get(), [&](const QWebEngineLoadingInfo& i) {
      ended = true;
      ok = i.status() == QWebEngineLoadingInfo::LoadSucceededStatus;
    });
    form->resize(1024, 768);
    form->show();
    form->LoadUrl(QUrl(TFormCEF::kOtherTip));
    WaitFor([&] { return ended; });
    const auto t1 = std::chrono::steady_clock::now();
    if (!ok) state.SkipWithError("the page did not load");
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    form.reset();
    QCoreApplication::processEvents();
  }
}
BENCHMARK(BM_FormToFirstZentaPage)->UseManualTime()->Iterations(3)->Repetitions(5)
    ->Unit(benchmark::kMillisecond)->ComputeStatistics("min", Fastest);

// 1 MiB of page whose bulk is a comment: the transfer and the parse are
// measured, not the layout of a long text.
QByteArray OneMiBPage() {
  QByteArray page = "<!DOCTYPE html><html><head><meta charset=\"UTF-8\"><title>big</title></head>"
                    "<body><p>排队等候训练车辆</p><!--\n";
  const QByteArray row = "排队等候训练车辆 0123456789 abcdefghijklmnopqrstuvwxyz\n";
  const QByteArray end = "--></body></html>";
  while (page.size() + row.size() + end.size() < (1 << 20)) page += row;
  page += QByteArray((1 << 20) - page.size() - end.size(), ' ') + end;
  return page;
}

struct BigPage {
  QTemporaryDir dir;
  QString file;
  QByteArray bytes = OneMiBPage();
  std::unique_ptr<TFormCEF> form;
  BigPage() {
    file = dir.path() + QStringLiteral("/big.html");
    QFile f(file);
    f.open(QIODevice::WriteOnly);
    f.write(bytes);
    form = std::make_unique<TFormCEF>();
    const QByteArray body = bytes;
    form->SetResourceRequestHandler([body](const kx::web::TResourceRequest& r, kx::web::TResourceResponse& out) {
      if (r.Url.host() != QLatin1String("bench")) return false;
      out.Body = body;
      out.Extension = QStringLiteral("html");
      return true;
    });
    form->resize(1024, 768);
    form->show();
  }
};

BigPage& Big() {
  static BigPage big;
  return big;
}

void BM_OneMiBPage(benchmark::State& state) {
  BigPage& big = Big();
  const QUrl url = state.range(0) == 0 ? QUrl(QStringLiteral("zenta://bench/big.html"))
                                       : QUrl::fromLocalFile(big.file);
  for (auto _ : state) {
    bool ok = false;
    state.SetIterationTime(LoadSeconds(*big.form, url, ok));
    if (!ok) state.SkipWithError("the page did not load");
    // Away from the page, so the next load is a load again.
    LoadSeconds(*big.form, QUrl(QStringLiteral("about:blank")), ok);
  }
  state.SetLabel(state.range(0) == 0 ? "zenta://" : "file://");
  state.SetBytesProcessed(int64_t(state.iterations()) * big.bytes.size());
}
BENCHMARK(BM_OneMiBPage)->Arg(0)->Arg(1)->UseManualTime()->Iterations(5)->Repetitions(5)
    ->Unit(benchmark::kMillisecond)->ComputeStatistics("min", Fastest);


}  // namespace

int main(int argc, char** argv) {
  kx::test::PrepareQtEnvironment();
  if (!kx::web::StartBrowserRuntime(argc, argv)) return 2;
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  QApplication app(argc, argv);
  kx::web::SetWebResourceFolder(QStringLiteral(KX_WEB_RCC_DIR));
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
