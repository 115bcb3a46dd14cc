/*
 * Serves the two HTTP sides. The web side answers each program's update.txt from the descriptor
 * table. The update side serves every path from UpdateFiles. It parses a single byte range itself,
 * asks UpdateFiles::Answer which fault the request meets, and streams the chosen slice through a
 * content provider that can pace bytes per second or stop halfway. ParseRange decides between a
 * ranged answer, the whole file and 416.
 */
#include "sandbox/web_server.h"

#include <httplib.h>

#include <charconv>
#include <chrono>
#include <thread>

#include "sandbox/database.h"
#include "sandbox/update_files.h"

namespace kx::sandbox {

namespace {

// Accepts only a whole, non-empty, non-negative decimal: "12" gives 12, while "", "-3", "1x" and "
// 1" give nothing.
std::optional<int64_t> Number(std::string_view s) {
  int64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (s.empty() || ec != std::errc() || end != s.data() + s.size() || v < 0) return std::nullopt;
  return v;
}

// Writes bytes [first, first + length) of `data` in pieces, keeping to
// `bytes_per_second` when it is set and stopping after half of them when
// `drop` is set (the connection then closes short of its Content-Length).
httplib::ContentProvider Provider(std::shared_ptr<const std::string> data, int64_t first,
                                  int64_t length, int64_t bytes_per_second, bool drop) {
  using Clock = std::chrono::steady_clock;
  // Shared by every call of the provider, so pacing is measured from when the answer was prepared,
  // not from each piece.
  auto start = std::make_shared<Clock::time_point>(Clock::now());
  return [=](size_t offset, size_t, httplib::DataSink& sink) {
    // Once half the body is written, returning false ends the connection short of its length.
    if (drop && int64_t(offset) >= length / 2) return false;
    size_t piece = 64 * 1024;
    if (bytes_per_second > 0) {
      // Aims at about twenty pieces a second, clamped between 512 bytes and 64 KiB. At 100000
      // bytes per second a piece is 5000 bytes; at 4000 it is raised to 512.
      piece = size_t(std::clamp<int64_t>(bytes_per_second / 20, 512, 64 * 1024));
    }
    int64_t end = std::min<int64_t>(length, int64_t(offset + piece));
    // Caps the piece at the halfway point while always writing at least one byte. For length 10,
    // the first call writes bytes 0 to 4 and the next returns false.
    if (drop) end = std::min<int64_t>(end, std::max<int64_t>(length / 2, int64_t(offset) + 1));
    if (!sink.write(data->data() + first + offset, size_t(end - int64_t(offset)))) return false;
    if (bytes_per_second > 0) {
      // Sleeps until `end` bytes are due. At 100000 bytes per second, 5000 bytes are due 50 ms
      // after start.
      const auto due = *start + std::chrono::microseconds(end * 1000000 / bytes_per_second);
      std::this_thread::sleep_until(due);
    }
    return true;
  };
}

}  // namespace

std::optional<RequestedRange> ParseRange(const std::string& value, int64_t size,
                                         bool& unsatisfiable) {
  unsatisfiable = false;
  constexpr std::string_view kUnit = "bytes=";
  std::string_view v(value);
  // Only one "bytes=" range is served. Another unit, a list of ranges or a missing dash gives
  // nullopt, and the file is then sent whole.
  if (v.substr(0, kUnit.size()) != kUnit) return std::nullopt;
  v.remove_prefix(kUnit.size());
  if (v.find(',') != std::string_view::npos) return std::nullopt;
  const size_t dash = v.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  const std::string_view a = v.substr(0, dash), b = v.substr(dash + 1);
  RequestedRange r;
  if (a.empty()) {
    auto n = Number(b);
    if (!n) return std::nullopt;
    // A suffix of zero bytes, or any suffix of an empty file, cannot be met.
    if (*n == 0 || size == 0) {
      unsatisfiable = true;
      return std::nullopt;
    }
    // With size 1000, "bytes=-200" gives 800-999 and "bytes=-5000" gives 0-999.
    r.first = std::max<int64_t>(0, size - *n);
    r.last = size - 1;
    return r;
  }
  auto first = Number(a);
  if (!first) return std::nullopt;
  // An open end runs to the last byte. With size 1000, "bytes=500-" gives 500-999 and
  // "bytes=500-2000" is cut to 500-999.
  std::optional<int64_t> last = b.empty() ? std::optional<int64_t>(size - 1) : Number(b);
  // A reversed range such as "bytes=5-3" is ignored, not refused. For an empty file, "bytes=0-"
  // also lands here, since its last byte is -1.
  if (!last || *last < *first) return std::nullopt;
  // A start at or past the end, such as "bytes=1000-" of a 1000-byte file, is answered 416.
  if (*first >= size) {
    unsatisfiable = true;
    return std::nullopt;
  }
  r.first = *first;
  r.last = std::min(*last, size - 1);
  return r;
}

void AddWebRoutes(HttpListener& web, Database& db) {
  web.server().Get(R"(/dl/pc/([^/]+)/update\.txt)",
                   [&db](const httplib::Request& req, httplib::Response& res) {
                     // The first capture is the program name between /dl/pc/ and /update.txt.
                     const auto body = UpdateDescriptor(db, req.matches[1].str());
                     if (!body) {
                       res.status = 404;
                       res.set_content("没有更新\n", "text/plain; charset=utf-8");
                       return;
                     }
                     res.set_content(*body, "text/plain; charset=utf-8");
                   });
}

void AddUpdateRoutes(HttpListener& update, UpdateFiles& files) {
  // Every segment of a download is a connection of its own, and a slow line
  // keeps each busy for long: more workers than the library's default, so
  // that ten segments (and a second download) are served at once.
  update.server().new_task_queue = [] { return new httplib::ThreadPool(32); };
  // The pattern matches every path, and the request path itself is the file key. HEAD requests
  // reach this handler too.
  update.server().Get(".*", [&files](const httplib::Request& req, httplib::Response& res) {
    // Ranges are answered here, whole: the library's own range handling would
    // slice the body a second time and does not cut a range to the file.
    const std::string range_header = req.get_header_value("Range");
    const_cast<httplib::Request&>(req).ranges.clear();
    // Passed to Answer so that a HEAD uses up no fault count.
    const bool head = req.method == "HEAD";

    const auto whole = files.Get(req.path);
    if (!whole) {
      res.status = 404;
      res.set_content("没有这个文件\n", "text/plain; charset=utf-8");
      return;
    }
    const int64_t size = int64_t(whole->size());
    bool unsatisfiable = false;
    std::optional<RequestedRange> range;
    // A Range header that does not parse leaves range empty, so the file is served whole with 200.
    if (!range_header.empty()) range = ParseRange(range_header, size, unsatisfiable);
    if (unsatisfiable) {
      res.status = 416;
      res.set_header("Content-Range", "bytes */" + std::to_string(size));
      return;
    }
    const auto answer =
        files.Answer(req.path, range ? std::optional<int64_t>(range->first) : std::nullopt, head);
    // Answer looks the file up again under its own lock, so a file removed since Get gets a bare
    // 404 here.
    if (!answer) {
      res.status = 404;
      return;
    }
    if (answer->fail) {
      res.status = 503;
      res.set_content("暂时不能下载\n", "text/plain; charset=utf-8");
      return;
    }
    // Set on full, partial and dropped answers alike, but never on the 404, 416 or 503 replies
    // above.
    res.set_header("Accept-Ranges", "bytes");
    int64_t first = 0, length = size;
    // A no_range fault keeps the parsed range out, and the whole file goes back with 200.
    if (range && !answer->ignore_range) {
      const RequestedRange r = *range;
      first = r.first;
      length = r.last - r.first + 1;
      res.status = 206;
      res.set_header("Content-Range", "bytes " + std::to_string(r.first) + "-" +
                                          std::to_string(r.last) + "/" + std::to_string(size));
    } else {
      res.status = 200;
    }
    // An empty body is sent directly instead of through a provider.
    if (length == 0) {
      res.set_content("", "application/octet-stream");
      return;
    }
    res.set_content_provider(size_t(length), "application/octet-stream",
                             Provider(answer->data, first, length, answer->bytes_per_second,
                                      answer->drop));
  });
}

}  // namespace kx::sandbox
