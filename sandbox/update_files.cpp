/*
 * Keeps update-server files in memory by path behind one mutex and decides, per request, which
 * armed fault a download meets. Put, Remove and Get manage the bytes as shared pointers. ArmFault
 * adds counts to a path's FileFaults. Answer is called once per request: it looks up the file and
 * its faults under the lock and uses up the counts it applies. Update descriptors live apart, in
 * the database table the web side reads.
 */
#include "sandbox/update_files.h"

#include <stdexcept>

#include "sandbox/database.h"

namespace kx::sandbox {

namespace {

// Rejects an empty path, one not starting with "/", one holding "/../" and one ending in "/..". So
// "/a/../b" and "/a/.." fail, while "/a/..b" passes.
void CheckPath(const std::string& path) {
  if (path.empty() || path[0] != '/' || path.find("/../") != std::string::npos ||
      (path.size() >= 3 && path.compare(path.size() - 3, 3, "/..") == 0)) {
    throw std::invalid_argument("a file path starts with / and holds no ..: " + path);
  }
}

}  // namespace

void UpdateFiles::Put(const std::string& path, std::string data) {
  CheckPath(path);
  // The pointer is built before the lock is taken. A reader holding the old pointer keeps its
  // bytes after a replace or Remove.
  auto shared = std::make_shared<const std::string>(std::move(data));
  std::lock_guard lock(mutex_);
  files_[path] = std::move(shared);
}

bool UpdateFiles::Remove(const std::string& path) {
  std::lock_guard lock(mutex_);
  // A removed file's faults go with it, so a file put there later starts with none.
  faults_.erase(path);
  return files_.erase(path) > 0;
}

std::shared_ptr<const std::string> UpdateFiles::Get(const std::string& path) const {
  std::lock_guard lock(mutex_);
  auto it = files_.find(path);
  return it == files_.end() ? nullptr : it->second;
}

void UpdateFiles::ArmFault(const std::string& path, const std::string& kind, int count,
                           int64_t range_start, int64_t bytes_per_second) {
  CheckPath(path);
  // A rate needs no count. Every other kind needs at least one use.
  if (kind != "rate" && count < 1) throw std::invalid_argument("count must be at least 1");
  std::lock_guard lock(mutex_);
  FileFaults& f = faults_[path];
  if (kind == "fail_range") {
    if (range_start < 0) throw std::invalid_argument("fail_range needs range_start >= 0");
    // Counts add up: arming the same range start with 2 and then 3 fails the next five GETs
    // starting there.
    f.fail_range[range_start] += count;
  } else if (kind == "no_range") {
    f.no_range += count;
  } else if (kind == "drop") {
    f.drop += count;
  } else if (kind == "rate") {
    if (bytes_per_second < 0) throw std::invalid_argument("bytes_per_second must be >= 0");
    // A new rate replaces the earlier one instead of adding to it.
    f.bytes_per_second = bytes_per_second;
  } else {
    throw std::invalid_argument("kind must be fail_range, no_range, drop or rate");
  }
}

void UpdateFiles::ClearFaults() {
  std::lock_guard lock(mutex_);
  faults_.clear();
}

std::optional<FileAnswer> UpdateFiles::Answer(const std::string& path,
                                              std::optional<int64_t> range_start, bool head) {
  std::lock_guard lock(mutex_);
  auto it = files_.find(path);
  if (it == files_.end()) return std::nullopt;
  FileAnswer a;
  a.data = it->second;
  auto f = faults_.find(path);
  // HEAD requests and files without faults get the plain answer. No count is used and
  // bytes_per_second stays 0.
  if (f == faults_.end() || head) return a;
  FileFaults& faults = f->second;
  a.bytes_per_second = faults.bytes_per_second;
  if (range_start) {
    auto r = faults.fail_range.find(*range_start);
    // A failing range returns at once, so that request uses up neither no_range nor drop. With one
    // fail at 0 and one drop armed, the first GET from 0 gets 503 and the second is dropped.
    if (r != faults.fail_range.end() && r->second > 0) {
      --r->second;
      a.fail = true;
      return a;
    }
    // no_range applies only to ranged requests. A GET without a range leaves it armed.
    if (faults.no_range > 0) {
      --faults.no_range;
      a.ignore_range = true;
    }
  }
  if (faults.drop > 0) {
    --faults.drop;
    a.drop = true;
  }
  return a;
}

void UpdateFiles::Clear() {
  std::lock_guard lock(mutex_);
  files_.clear();
  faults_.clear();
}

nlohmann::json UpdateFiles::Describe() const {
  std::lock_guard lock(mutex_);
  nlohmann::json files = nlohmann::json::array();
  for (const auto& [path, data] : files_) files.push_back({{"path", path}, {"size", data->size()}});
  nlohmann::json faults = nlohmann::json::array();
  for (const auto& [path, f] : faults_) {
    nlohmann::json ranges = nlohmann::json::object();
    // JSON object keys are text, so each range start becomes a string key.
    for (const auto& [start, n] : f.fail_range) ranges[std::to_string(start)] = n;
    faults.push_back({{"path", path},
                      {"fail_range", ranges},
                      {"no_range", f.no_range},
                      {"drop", f.drop},
                      {"bytes_per_second", f.bytes_per_second}});
  }
  return {{"files", files}, {"faults", faults}};
}

void PutUpdateDescriptor(Database& db, const std::string& program, const std::string& body) {
  // Descriptor reads and writes take the database lock, like the simulator's steps.
  auto lock = db.Lock();
  db.Prepare("INSERT OR REPLACE INTO update_descriptors (program, body) VALUES (?, ?)")
      .BindAll(program, body)
      .Run();
}

std::optional<std::string> UpdateDescriptor(Database& db, const std::string& program) {
  auto lock = db.Lock();
  auto q = db.Prepare("SELECT body FROM update_descriptors WHERE program = ?");
  q.Bind(1, program);
  if (!q.Step()) return std::nullopt;
  return q.Text(0);
}

}  // namespace kx::sandbox
