// Client dataset speed: loading a 10,000-row waiting list (XML form) against
// pugixml's bare parse of the same document (goal: at most 1.5 times), and
// index + filter over the loaded rows (goal: under 5 ms).
#include <benchmark/benchmark.h>

#include <pugixml.hpp>
#include <random>
#include <string>

#include "clientlib/client_dataset.h"
#include "clientlib/packet_writer.h"

namespace {

using kx::FieldType;

// Built once on first call and kept in a function-local static, so neither benchmark times the
// building. Ten fields and 10,000 rows come from a fixed-seed generator, so every run loads the
// same document.
const std::string& WaitingListPacket() {
  static const std::string xml = [] {
    kx::PacketBuilder b;
    b.AddField("id", FieldType::Integer)
        .AddField("index", FieldType::Integer)
        .AddField("name", FieldType::String, 20)
        .AddField("boardingNo", FieldType::String, 10)
        .AddField("idcard", FieldType::String, 18)
        .AddField("status", FieldType::Integer)
        .AddField("stopstatus", FieldType::String, 10)
        .AddField("carNo", FieldType::String, 12)
        .AddField("courseId", FieldType::Integer)
        .AddField("planStartTime", FieldType::DateTime);
    const char* surnames[] = {"张", "李", "王", "赵", "刘", "陈", "杨", "黄"};
    const char* given[] = {"伟", "芳", "娜", "敏", "静", "强", "磊", "洋", "艳", "军"};
    const char* stops[] = {"正常", "恢复", "未到", "暂停"};
    // Fixed seed 7: the random names, cards and statuses repeat from run to run.
    std::mt19937 rng(7);
    for (int i = 0; i < 10000; ++i) {
      std::string idcard = "1101011990";
      // A 10-character prefix plus 8 random digits gives 18 characters, the width declared for
      // "idcard".
      for (int k = 0; k < 8; ++k) idcard += static_cast<char>('0' + rng() % 10);
      // Values in a braced list are evaluated left to right, so the rng() calls always happen in
      // the same order. `rng() % 3 ? 8 : 3` makes status 8 for remainders 1 and 2, about two rows
      // in three. The last value adds between 0 and 599/1440 to a fixed base.
      b.AddRow({i + 1, static_cast<int>(rng() % 5000),
                std::string(surnames[rng() % 8]) + given[rng() % 10] + given[rng() % 10],
                std::to_string(100 + i), idcard, rng() % 3 ? 8 : 3, stops[rng() % 4],
                "京A" + std::to_string(10000 + rng() % 90000), static_cast<int>(rng() % 6),
                46368.0 + (rng() % 600) / 1440.0});
    }
    return b.ToXml();
  }();
  return xml;
}

void BM_PugixmlBareParse(benchmark::State& state) {
  const std::string& xml = WaitingListPacket();
  for (auto _ : state) {
    // A fresh document each iteration, so the timing includes freeing the previous parse.
    pugi::xml_document doc;
    benchmark::DoNotOptimize(doc.load_buffer(xml.data(), xml.size()));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * xml.size()));
}
BENCHMARK(BM_PugixmlBareParse)->Unit(benchmark::kMillisecond);

void BM_LoadWaitingListPacket(benchmark::State& state) {
  const std::string& xml = WaitingListPacket();
  for (auto _ : state) {
    // A new dataset each iteration, so every load starts empty, as the bare parse does.
    kx::TClientDataSet ds;
    ds.LoadFromPacket(xml);
    benchmark::DoNotOptimize(ds.RecordCount());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * xml.size()));
}
BENCHMARK(BM_LoadWaitingListPacket)->Unit(benchmark::kMillisecond);

// What the board does after each load: index "px" on "index", the call
// filter, then a walk over the visible records.
void BM_IndexAndFilter(benchmark::State& state) {
  kx::TClientDataSet ds;
  // Loaded once, outside the loop; only the index, filter and walk are timed.
  ds.LoadFromPacket(WaitingListPacket());
  for (auto _ : state) {
    ds.AddIndex("px", "index");
    ds.SetIndexName("px");
    ds.SetFilter("stopstatus<>'恢复' and status=8");
    ds.SetFiltered(true);
    int n = 0;
    // Every visible record passes `status=8`, so n ends as 8 times the visible count. For example,
    // 4,000 visible rows give n = 32,000.
    for (ds.First(); !ds.Eof(); ds.Next()) n += ds.FieldByName("status").AsInteger();
    benchmark::DoNotOptimize(n);
    // Undoing the filter and index is left out of the timing. It returns the dataset to its
    // unindexed, unfiltered state, so the next AddIndex of "px" starts from the same state each
    // time.
    state.PauseTiming();
    ds.SetFiltered(false);
    ds.SetIndexName("");
    ds.DeleteIndex("px");
    state.ResumeTiming();
  }
}
BENCHMARK(BM_IndexAndFilter)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
