/*
 * Downloads one file as ten byte ranges at once. A HEAD request gives the size, Segments splits
 * it, and one thread per segment writes a part file named after the target plus its number,
 * retrying up to kSegmentAttempts times. The threads share the caller's SegmentState: each sets
 * only its own Done flag and then raises Finished, which the calling thread polls. When all
 * threads have reported, the parts are checked, joined in order and removed, and the file's size
 * is compared with the announced one. Each failure maps to one DownloadStatus and removes what was
 * written.
 */
#include "site/update/segmented_download.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <thread>

namespace kx::update {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

void SegmentState::Clear() {
  for (auto& d : Done) d = false;
  Finished = 0;
}

SegmentState& StartUpSegmentState() {
  static SegmentState state;
  return state;
}

// Divides the size by kSegmentCount and rounds to the nearest whole number, with exact halves
// going to the even neighbour: 1000 gives 100, 17 gives 2, 25 gives 2 and 35 gives 4.
int64_t SegmentSize(int64_t size) {
  const int64_t q = size / kSegmentCount, r = size % kSegmentCount;
  if (r * 2 < kSegmentCount) return q;
  if (r * 2 > kSegmentCount) return q + 1;
  return q % 2 == 0 ? q : q + 1;
}

// Segment i starts at (i-1)·z and ends at i·z-1, but the last one always ends at size itself. For
// 1000 bytes, segment 10 is 900..1000, which SegmentAttempt clamps to 999. For 17 bytes, segment 9
// is 16..17 and segment 10 is 18..17, which is empty.
std::array<Segment, kSegmentCount> Segments(int64_t size) {
  const int64_t z = SegmentSize(size);
  std::array<Segment, kSegmentCount> out{};
  for (int i = 1; i <= kSegmentCount; ++i) {
    out[size_t(i - 1)] = Segment{i, (i - 1) * z, i == kSegmentCount ? size : i * z - 1};
  }
  return out;
}

// The query and fragment are cut off first: "a/b/setup.bin?v=2#x" gives "setup.bin". A string
// without a slash is returned whole.
std::string LastUrlSegment(std::string_view url) {
  const size_t cut = url.find_first_of("?#");
  if (cut != std::string_view::npos) url = url.substr(0, cut);
  const size_t slash = url.rfind('/');
  return std::string(slash == std::string_view::npos ? url : url.substr(slash + 1));
}

// Rejects "", ".", "..", any slash or backslash, and embedded NUL, so "../x" and "a\\b" both fail.
bool SafeFileName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of("/\\") == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

const char* DownloadStatusText(DownloadStatus status) {
  switch (status) {
    case DownloadStatus::Done: return "done";
    case DownloadStatus::UnsafeName: return "the address names no safe file";
    case DownloadStatus::NoSize: return "no size";
    case DownloadStatus::ThreadsFailed: return "the segment threads could not be created";
    case DownloadStatus::SegmentMissing: return "a segment is missing";
    case DownloadStatus::MergeFailed: return "the parts could not be joined";
    case DownloadStatus::SizeMismatch: return "the joined file has the wrong size";
  }
  return "?";
}

DownloadOptions DefaultDownloadOptions(SegmentState& state) {
  DownloadOptions o;
  o.State = &state;
  http::Request r;
  r.UserAgent = std::string(kUpdateUserAgent);
  r.FollowRedirects = true;
  r.ReadTimeout = 30000ms;
  o.SizeRequest = r;
  o.SegmentRequest = r;
  return o;
}

namespace {

std::string WithSlash(std::string folder) {
  if (!folder.empty() && folder.back() != '/') folder += '/';
  return folder;
}

// One attempt at one segment: the part file is created empty, filled with the
// answer's body and kept only when the answer is the asked range of a file of
// `size` bytes, whole.
bool SegmentAttempt(const std::string& url, const Segment& s, int64_t size, const std::string& part,
                    const DownloadOptions& o) {
  // "wb" truncates whatever an earlier attempt left behind.
  std::FILE* f = std::fopen(part.c_str(), "wb");
  if (!f) return false;
  const int64_t last = std::min(s.Last, size - 1);
  const int64_t expected = last - s.First + 1;
  http::Request r = o.SegmentRequest;
  r.Verb = http::Method::Get;
  r.Url = url;
  // The range asks up to s.Last unclamped, which for the last segment is one past the end. Under
  // HTTP range rules the server answers up to size-1, so the check below compares against the
  // clamped last.
  r.Range = http::ByteRange{s.First, s.Last};
  bool write_failed = false;
  r.OnData = [&](const char* data, size_t n) {
    if (std::fwrite(data, 1, n, f) != n) {
      write_failed = true;
      return false;
    }
    return true;
  };
  if (o.OnSegmentActivity) {
    r.OnProgress = [&](int64_t, int64_t) {
      o.OnSegmentActivity();
      return true;
    };
  }
  const http::Result res = http::Perform(r);
  // Only a 206 with exactly the expected byte count passes; a 200 answer would carry the whole
  // file instead of the range.
  bool ok = std::fclose(f) == 0 && !write_failed && res.Ok() && res.Status == 206 &&
            res.BytesReceived == expected;
  if (ok) {
    // A server that answers another range, or the range of another file,
    // would put foreign bytes into the installer.
    const auto cr = http::ParseContentRange(res.Header("Content-Range"));
    ok = cr && cr->First == s.First && cr->Last == last && cr->Total == size;
  }
  if (!ok) {
    std::error_code ec;
    fs::remove(part, ec);
  }
  return ok;
}

void RunSegment(const std::string& url, Segment s, int64_t size, std::string part,
                const DownloadOptions& o) {
  auto& done = o.State->Done[size_t(s.Number - 1)];
  if (s.Last < s.First) {
    // A file of fewer than ten bytes: this segment holds none of them.
    std::ofstream(part, std::ios::binary | std::ios::trunc);
    done = true;
  }
  for (int attempt = 0; attempt < kSegmentAttempts && !done.load(); ++attempt) {
    if (SegmentAttempt(url, s, size, part, o)) done = true;
  }
  // Finished rises once per segment, fetched or not, and only after Done was set, so a caller that
  // sees all of them finished also sees each final flag.
  o.State->Finished.fetch_add(1);
  if (o.OnSegmentActivity) o.OnSegmentActivity();
}

void RemoveParts(const std::string& target) {
  for (int i = 1; i <= kSegmentCount; ++i) {
    std::error_code ec;
    fs::remove(target + std::to_string(i), ec);
  }
}

// Appends the whole of `from` to `to` inside the kernel (no copy through this
// process), falling back to reading and writing where that is refused.
bool AppendFile(int to, int from) {
  for (;;) {
    // Copies up to 1 GiB per call until the source reports its end. The listed errors switch to
    // plain read and write, which carry on from the current file offsets.
    const ssize_t n = ::copy_file_range(from, nullptr, to, nullptr, size_t(1) << 30, 0);
    if (n == 0) return true;
    if (n > 0) continue;
    if (errno == EINTR) continue;
    if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return false;
    break;
  }
  std::vector<char> buffer(1 << 20);
  for (;;) {
    const ssize_t n = ::read(from, buffer.data(), buffer.size());
    if (n == 0) return true;
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = ::write(to, buffer.data() + done, size_t(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return false;
      done += w;
    }
  }
}

bool Merge(const std::string& target) {
  // The first part becomes the file (replacing any old one) and the others
  // are appended to it in order: the same file as appending all ten to a new
  // one, one part less to copy.
  if (::rename((target + "1").c_str(), target.c_str()) != 0) return false;
  // At its end without O_APPEND, which copy_file_range refuses.
  const int out = ::open(target.c_str(), O_WRONLY | O_CLOEXEC);
  if (out < 0) return false;
  bool ok = ::lseek(out, 0, SEEK_END) >= 0;
  for (int i = 2; ok && i <= kSegmentCount; ++i) {
    const int in = ::open((target + std::to_string(i)).c_str(), O_RDONLY | O_CLOEXEC);
    ok = in >= 0 && AppendFile(out, in);
    if (in >= 0) ::close(in);
  }
  // The close result is checked as well, since a failed close can report a write error. The loop
  // stops at the first failing part.
  return ::close(out) == 0 && ok;
}

}  // namespace

DownloadResult SegmentedDownload(const std::string& url, const std::string& folder,
                                 const DownloadOptions& o) {
  DownloadResult result;
  SegmentState& state = *o.State;
  // Clearing first lets the same state serve one download after another.
  state.Clear();

  const std::string name = LastUrlSegment(url);
  if (!SafeFileName(name)) {
    result.Status = DownloadStatus::UnsafeName;
    result.Error = "unsafe file name \"" + name + "\" in " + url;
    return result;
  }
  result.File = WithSlash(folder) + name;

  http::Request head = o.SizeRequest;
  head.Verb = http::Method::Head;
  head.Url = url;
  const http::Result size = http::Perform(head);
  // Only a 2xx answer sizes the file: the windows' size request follows no
  // redirect, and a redirect's own length is not the installer's.
  const bool answered = size.Ok() && size.Status >= 200 && size.Status < 300;
  if (!answered || !size.ContentLength || *size.ContentLength <= 0) {
    result.Status = DownloadStatus::NoSize;
    result.Error = !answered ? size.Describe() : "no Content-Length";
    return result;
  }
  result.Size = *size.ContentLength;

  std::vector<std::thread> threads;
  threads.reserve(kSegmentCount);
  // std::thread throws std::system_error when a thread cannot start. The threads already running
  // are joined, which waits for their attempts to end, before their parts are removed.
  try {
    for (const Segment& s : Segments(result.Size)) {
      // The threads refer to the caller's options by reference; this is valid because every path
      // out of this function joins all threads first.
      threads.emplace_back(RunSegment, url, s, result.Size, result.File + std::to_string(s.Number),
                           std::cref(o));
    }
  } catch (const std::system_error& e) {
    for (auto& t : threads) t.join();
    RemoveParts(result.File);
    result.Status = DownloadStatus::ThreadsFailed;
    result.Error = e.what();
    return result;
  }
  if (o.OnStarted) o.OnStarted();
  while (state.Finished.load() < kSegmentCount) {
    if (o.WhileWaiting) {
      o.WhileWaiting();
    } else {
      std::this_thread::sleep_for(5ms);
    }
  }
  for (auto& t : threads) t.join();

  for (int i = 1; i <= kSegmentCount; ++i) {
    // Segment numbers start at 1; for example, missing {3, 7} gives an error that names segment 3.
    if (!state.Done[size_t(i - 1)].load()) result.MissingSegments.push_back(i);
  }
  if (!result.MissingSegments.empty()) {
    RemoveParts(result.File);
    result.Status = DownloadStatus::SegmentMissing;
    result.Error = "segment " + std::to_string(result.MissingSegments.front()) + " failed " +
                   std::to_string(kSegmentAttempts) + " times";
    return result;
  }
  const bool merged = Merge(result.File);
  // The parts are removed whether or not the join worked; part 1 is already gone once its rename
  // succeeded.
  RemoveParts(result.File);
  if (!merged) {
    std::error_code ec;
    fs::remove(result.File, ec);
    result.Status = DownloadStatus::MergeFailed;
    result.Error = "cannot write " + result.File;
    return result;
  }
  std::error_code ec;
  const auto written = fs::file_size(result.File, ec);
  if (ec || int64_t(written) != result.Size) {
    fs::remove(result.File, ec);
    result.Status = DownloadStatus::SizeMismatch;
    result.Error = "joined " + std::to_string(written) + " bytes of " + std::to_string(result.Size);
    return result;
  }
  result.Status = DownloadStatus::Done;
  return result;
}

}  // namespace kx::update
