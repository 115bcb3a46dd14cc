/*
 * Reads the options from the dataset's first record and clamps each numeric field; the two texts
 * and the status are taken as they come.
 */
#include "waitcar/board/broadcast_options.h"

#include <algorithm>
#include <cstdint>

#include "clientlib/client_dataset.h"
#include "waitcar/logic/thread_sound.h"

namespace kx {

BroadcastOptions ReadBroadcastOptions(TClientDataSet& ds) {
  BroadcastOptions o;
  ds.First();
  const int64_t led_space = ds.FieldByName("LED_TimeSpace").AsInteger();
  // Seconds are multiplied by 1000 in 64 bits and capped at 300000, so 600 gives 300000 ms. A
  // value of 0 or below gives the 10000 default.
  o.page_interval_ms =
      led_space > 0 ? int(std::min<int64_t>(led_space * 1000, BroadcastOptions::kMaxPageIntervalMs))
                    : BroadcastOptions::kDefaultPageIntervalMs;
  o.gap_ms = TThreadSound::ClampGapMs(int64_t(ds.FieldByName("Broadcast_TimeSpace").AsInteger()) * 1000);
  o.repeats = TThreadSound::ClampRepeats(ds.FieldByName("Broadcast_Times").AsInteger());
  o.pass_limit = std::clamp<int>(ds.FieldByName("LED_Times").AsInteger(), 0,
                                 BroadcastOptions::kMaxPassLimit);
  o.announcement = ds.FieldByName("Broadcast_Content").AsString();
  o.call_template = ds.FieldByName("LED_Content").AsString();
  o.status_after = ds.FieldByName("Broadcast_Status").AsInteger();
  return o;
}

}  // namespace kx
