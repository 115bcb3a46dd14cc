#include "waitcar/logic/wait_list.h"

#include <atomic>
#include <charconv>
#include <vector>

#include "clientlib/client_dataset.h"
#include "clientlib/global_context.h"
#include "clientlib/remote_call.h"
#include "clientlib/text_codec.h"
#include "clientlib/variant.h"

namespace kx {
namespace {

std::atomic<bool> g_students_to_call{false};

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
    std::vector<Variant> params{Variant::Int32(query.place_id), Variant::Int32(query.wait_times)};
    std::vector<Variant> results{Variant::Text("")};
    RemoteCall("VMSCarManageSvr", "CarManageIntf_GetStrHouJiaoList", params, results);
    ApplyWaitListPacket(index_counter, base_filter, dataset, query, results[0]);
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
