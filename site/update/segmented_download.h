// The segmented download of an installer: the size from a HEAD request, ten
// byte-range segments fetched in parallel into part files, merged in order.
// No Qt: the windows and the background thread call it and show its result.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "kxhttp/http.h"

namespace kx::update {

inline constexpr int kSegmentCount = 10;
inline constexpr int kSegmentAttempts = 3;
// The user-agent of the descriptor, product-file and segment requests.
inline constexpr std::string_view kUpdateUserAgent =
    "Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.0; Maxthon)";
// The user-agent and accept of the windows' size request.
inline constexpr std::string_view kFormUserAgent = "Mozilla/3.0 (compatible; Indy Library)";
inline constexpr std::string_view kFormAccept = "text/html, */*";

// The segment flags (one per segment, set when it was downloaded) and the
// number of segment threads that have ended. One download at a time per set.
struct SegmentState {
  std::array<std::atomic<bool>, kSegmentCount> Done{};
  std::atomic<int> Finished{0};
  void Clear();
};
// The set shared by the start-up background download and the forced-update
// window (they never run together).
SegmentState& StartUpSegmentState();

struct Segment {
  int Number = 0;     // 1 .. 10
  int64_t First = 0;  // range start
  int64_t Last = 0;   // range end as requested (inclusive; segment 10 asks for S)
};
// S / 10 rounded to the nearest integer, halves to the even neighbour.
int64_t SegmentSize(int64_t size);
// The ten ranges of a file of `size` bytes: (i - 1) * Z to i * Z - 1, the
// tenth ending at S. With fewer than 10 bytes the first segments are empty
// (Last < First) and are not requested.
std::array<Segment, kSegmentCount> Segments(int64_t size);

// The text after the last "/" of an address (the whole text without one),
// without a query or fragment.
std::string LastUrlSegment(std::string_view url);
// A file name that stays inside its folder: not empty, not "." or "..", no
// "/" or "\".
bool SafeFileName(std::string_view name);

enum class DownloadStatus {
  Done,            // the file is complete: exactly S bytes
  UnsafeName,      // the address's last segment is no safe file name
  NoSize,          // the HEAD failed or gave no positive Content-Length
  ThreadsFailed,   // the segment threads could not be created
  SegmentMissing,  // a segment failed all its attempts
  MergeFailed,     // the part files could not be joined
  SizeMismatch,    // the joined file did not have S bytes (it was deleted)
};
const char* DownloadStatusText(DownloadStatus status);

struct DownloadResult {
  DownloadStatus Status = DownloadStatus::NoSize;
  std::string File;  // folder + file name
  int64_t Size = 0;  // S
  std::vector<int> MissingSegments;
  std::string Error;
  bool Ok() const { return Status == DownloadStatus::Done; }
};

struct DownloadOptions {
  SegmentState* State = nullptr;  // required
  // Settings of the size request (method and address are set here).
  http::Request SizeRequest;
  // Settings of each segment request (method, address and range set here).
  http::Request SegmentRequest;
  // Called from the segment threads whenever a segment makes progress or ends.
  std::function<void()> OnSegmentActivity;
  // Called on the calling thread while it waits for the segments (the windows
  // pump their messages here); the default sleeps a little.
  std::function<void()> WhileWaiting;
  // Called once the ten threads run (the window shows its waiting text).
  std::function<void()> OnStarted;
};

// The default settings: size and segment requests with the update
// user-agent, redirects followed, read time-out 30 s.
DownloadOptions DefaultDownloadOptions(SegmentState& state);

// Downloads `url` into `folder` as folder + N (N the address's last segment),
// with part files folder + N + "1" .. "10" that are removed afterwards. Never
// throws; the result says what happened and nothing is left behind but a
// complete file.
DownloadResult SegmentedDownload(const std::string& url, const std::string& folder,
                                 const DownloadOptions& options);

}  // namespace kx::update
