// The installer download in ten parallel range segments against one plain
// GET of the same file, from the sandbox's update server on loopback: as fast
// as the line goes, and with the server's per-connection bandwidth limit,
// which is what the segments are for. Repetitions are interleaved; compare
// the "min" rows (the fastest repetition of each).
//
// KX_BENCH_MIB sets the file size (default 50); KX_BENCH_RATE the limit in
// bytes per second per connection (default 2 MiB/s).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>

#include "kxhttp/http.h"
#include "sandbox/sandbox.h"
#include "site/update/segmented_download.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kPath = "/dl/pc/ZIReze_ZENTA/setup.bin";

int64_t EnvInt(const char* name, int64_t fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::atoll(v) : fallback;
}

struct Server {
  Server() {
    kx::sandbox::SandboxOptions o;
    o.listen = "127.0.0.182";
    o.admin_port = -1;
    o.seed = kx::sandbox::Seed::Empty;
    box = std::make_unique<kx::sandbox::Sandbox>(o);
    box->Start();
    size = EnvInt("KX_BENCH_MIB", 50) * 1024 * 1024;
    std::string data(size_t(size), '\0');
    uint32_t x = 12345;
    for (auto& c : data) c = char((x = x * 1103515245u + 12345u) >> 24);
    box->update_files().Put(kPath, std::move(data));
    folder = fs::temp_directory_path() / ("kx-download-bench-" + std::to_string(getpid()));
    fs::create_directories(folder);
  }
  ~Server() { fs::remove_all(folder); }
  void Limit(bool on) {
    box->update_files().ClearFaults();
    if (on) box->update_files().ArmFault(kPath, "rate", 0, -1, EnvInt("KX_BENCH_RATE", 2 << 20));
  }
  std::unique_ptr<kx::sandbox::Sandbox> box;
  int64_t size = 0;
  fs::path folder;
};

Server& TheServer() {
  static Server s;
  return s;
}

void BM_TenSegments(benchmark::State& state) {
  Server& s = TheServer();
  s.Limit(state.range(0) != 0);
  kx::update::SegmentState segments;
  const auto options = kx::update::DefaultDownloadOptions(segments);
  for (auto _ : state) {
    const auto r = kx::update::SegmentedDownload(s.box->UpdateUrl(kPath), s.folder.string(), options);
    if (!r.Ok()) state.SkipWithError(r.Error.c_str());
    fs::remove(r.File);
  }
  state.SetBytesProcessed(state.iterations() * s.size);
}

// One GET written to one file, as a plain curl download does it.
void BM_OneStream(benchmark::State& state) {
  Server& s = TheServer();
  s.Limit(state.range(0) != 0);
  const fs::path file = s.folder / "one.bin";
  for (auto _ : state) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    kx::http::Request r;
    r.Url = s.box->UpdateUrl(kPath);
    r.OnData = [&](const char* d, size_t n) { return bool(out.write(d, std::streamsize(n))); };
    const auto res = kx::http::Perform(r);
    if (!res.Ok() || res.BytesReceived != s.size) state.SkipWithError(res.Describe().c_str());
    out.close();
    fs::remove(file);
  }
  state.SetBytesProcessed(state.iterations() * s.size);
}

double Min(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

#define KX_DOWNLOAD_BENCH(fn)                                                    \
  BENCHMARK(fn)                                                                  \
      ->ArgName("limited")                                                       \
      ->Arg(0)                                                                   \
      ->Arg(1)                                                                   \
      ->Unit(benchmark::kMillisecond)                                            \
      ->UseRealTime()                                                            \
      ->Iterations(1)                                                            \
      ->Repetitions(5)                                                           \
      ->ComputeStatistics("min", Min)                                            \
      ->ReportAggregatesOnly(true)

KX_DOWNLOAD_BENCH(BM_TenSegments);
KX_DOWNLOAD_BENCH(BM_OneStream);

}  // namespace

int main(int argc, char** argv) {
  kx::http::GlobalInit();
  std::vector<char*> args(argv, argv + argc);
  static char interleave[] = "--benchmark_enable_random_interleaving=true";
  args.push_back(interleave);
  int n = int(args.size());
  benchmark::Initialize(&n, args.data());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
