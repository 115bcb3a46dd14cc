// The broadcast options of the board's training place, read from the first
// record of the options packet and brought into ranges the board and the
// announcement thread can live with, whatever the server sends: products in
// 64 bits, page interval 1 s to 5 min, at most 10 passes of the message line,
// announcements repeated at most 10 times with gaps of 0 to 60 s.
#pragma once

#include <string>

namespace kx {

class TClientDataSet;

struct BroadcastOptions {
  static constexpr int kDefaultPageIntervalMs = 10000;
  static constexpr int kMaxPageIntervalMs = 300000;
  static constexpr int kMaxPassLimit = 10;

  int page_interval_ms = kDefaultPageIntervalMs;  // "LED_TimeSpace" s; 10 s when not above 0
  int pass_limit = 0;                             // "LED_Times"
  std::string call_template;                      // "LED_Content"
  int gap_ms = 0;                                 // "Broadcast_TimeSpace" s
  int repeats = 0;                                // "Broadcast_Times"
  std::string announcement;                       // "Broadcast_Content"
  int status_after = 0;                           // "Broadcast_Status"
};

// The options of the dataset's first record. Throws what the dataset throws
// for a missing field or a value that is no number.
BroadcastOptions ReadBroadcastOptions(TClientDataSet& dataset);

}  // namespace kx
