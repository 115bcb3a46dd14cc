#include "waitcar/logic/wait_list.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <charconv>
#include <vector>

#include "clientlib/client_dataset.h"
#include "clientlib/global_context.h"
#include "clientlib/remote_call.h"
#include "clientlib/text_codec.h"
#include "clientlib/variant.h"
#include "platform/memory.h"

namespace kx {
namespace {

std::atomic<bool> g_students_to_call{false};

// A list packet this large leaves much freed memory behind once it is replaced.
constexpr size_t kLongListBytes = size_t(4) << 20;

// After a long list, the memory its rows took is handed back to the system
// once the lists are short again. The board, its message line and the
// announcement thread each hold a copy and reload it at their own times, so
// for ten minutes after the last long list a short load returns the free
// pages, at most once a second.
void ReleaseMemoryAfterLongList(size_t packet_bytes) {
  using Clock = std::chrono::steady_clock;
  static std::mutex mutex;
  static Clock::time_point last_long, last_release;
  static bool long_seen = false;
  const Clock::time_point now = Clock::now();
  std::lock_guard lock(mutex);
  if (packet_bytes >= kLongListBytes) {
    long_seen = true;
    last_long = now;
    return;
  }
  if (!long_seen) return;
  if (now - last_long > std::chrono::minutes(10)) {
    long_seen = false;
    return;
  }
  if (now - last_release < std::chrono::seconds(1)) return;
  last_release = now;
  platform::ReleaseFreeMemory();
}

void AppendCondition(std::string& filter, std::string_view condition) {
  if (!filter.empty()) filter += " and ";
  filter += condition;
}

}  // namespace

std::string WaitListFilter(std::string_view base_filter, bool no_sign, bool no_wait) {
  std::string filter(base_filter);
  if (no_sign) AppendCondition(filter, "stopstatus<>'未到'");
  if (no_wait) AppendCondition(filter, "stopstatus<>'恢复'");
  return filter;
}

void ApplyWaitListPacket(int& index_counter, std::string_view base_filter,
                         TClientDataSet& dataset, const WaitListQuery& query,
                         const Variant& result) {
  if (index_counter > 0 && !dataset.IndexName().empty()) {
    const std::string name = dataset.IndexName();
    dataset.SetIndexName("");
    dataset.DeleteIndex(name);
    index_counter = 0;
  }
  dataset.Close();
  dataset.LoadFromPacket(PacketBytes(result));

  if (dataset.Active() && !dataset.IsEmpty()) {
    dataset.AddIndex("px", "index");
    dataset.SetIndexName("px");
    dataset.First();
    ++index_counter;
    const std::string filter = WaitListFilter(base_filter, query.no_sign, query.no_wait);
    if (!filter.empty()) {
      dataset.SetFilter(filter);
      dataset.SetFiltered(true);
    }
  }
}

void LoadWaitList(int& index_counter, std::string_view base_filter, TClientDataSet& dataset,
                  const WaitListQuery& query) {
  try {
    if (dataset.Active() && !dataset.IsEmpty()) dataset.EmptyDataSet();
    if (!LoggedIn.load()) {
      if (query.on_not_logged_in) query.on_not_logged_in();
      return;
    }
    size_t packet_bytes = 0;
    {
      std::vector<Variant> params{Variant::Int32(query.place_id),
                                  Variant::Int32(query.wait_times)};
      std::vector<Variant> results{Variant::Text("")};
      RemoteCall("VMSCarManageSvr", "CarManageIntf_GetStrHouJiaoList", params, results);
      packet_bytes = results[0].TextUtf8().size();
      ApplyWaitListPacket(index_counter, base_filter, dataset, query, results[0]);
    }
    // The old rows and the answer are freed by now.
    ReleaseMemoryAfterLongList(packet_bytes);
  } catch (const std::exception&) {
    // The list is what the failed step left; the callers treat an empty or
    // closed dataset as "nobody waiting".
  }
}

int IntegerOrZero(std::string_view text) {
  text = TrimView(text);
  if (text.size() > 1 && text[0] == '+' && text[1] != '-') text.remove_prefix(1);
  int value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return 0;
  return value;
}

bool StudentsToCall() { return g_students_to_call.load(); }

void SetStudentsToCall(bool on) { g_students_to_call.store(on); }

}  // namespace kx
