// The waiting list of the board's training place, as the board and the
// announcement thread load it, and the state they share.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace kx {

class TClientDataSet;
class Variant;

// The display settings the list request and its filter depend on.
struct WaitListQuery {
  int place_id = 0;      // PI as an integer
  int wait_times = 0;    // WTimes
  bool no_sign = true;   // NoSign: leave out students whose stop state is "未到"
  bool no_wait = false;  // NoWait: leave out students whose stop state is "恢复"
  // Clears the board's scrolling line when the client is not logged in. The
  // board hands the change to its UI thread; the announcement thread may run
  // this step.
  std::function<void()> on_not_logged_in;
};

// Loads the waiting list into `dataset`: emptied first; nothing more while
// the client is not logged in; else the list call, the packet loaded and
// sorted by "index" (index "px"), the filter made of `base_filter` and the
// NoSign/NoWait parts. `index_counter` is the caller's count of the index
// made by its earlier loads. Failures are swallowed: the dataset then holds
// what the failed step left (closed when the packet could not be loaded).
void LoadWaitList(int& index_counter, std::string_view base_filter, TClientDataSet& dataset,
                  const WaitListQuery& query);

// The steps of LoadWaitList after the list request, with the value the
// request answered: the index of an earlier load dropped, the dataset closed,
// the packet loaded, index and filter set. Throws what the dataset throws (an
// answer that is no packet, a missing "index" field, a filter naming a
// missing field); the dataset is then closed or as the failing step left it.
void ApplyWaitListPacket(int& index_counter, std::string_view base_filter,
                         TClientDataSet& dataset, const WaitListQuery& query,
                         const Variant& result);

// The filter LoadWaitList sets: `base_filter`, then "stopstatus<>'未到'" when
// `no_sign`, then "stopstatus<>'恢复'" when `no_wait`, joined by " and ".
std::string WaitListFilter(std::string_view base_filter, bool no_sign, bool no_wait);

// The filter of the students being called.
inline constexpr std::string_view kCalledStudentsFilter = "stopstatus<>'恢复' and status=8";

// A decimal integer text (blanks around, optional sign) as a number; 0 when
// it is not one or does not fit 32 bits.
int IntegerOrZero(std::string_view text);

// The students-to-call flag: set by the announcement thread while it has
// students to call, read and cleared by the board's scrolling line.
bool StudentsToCall();
void SetStudentsToCall(bool on);

}  // namespace kx
