// The files the update server hands out (product files, installers), kept in
// memory by path, and the faults armed per file so that tests can see how a
// download copes with a failing segment, a server that ignores ranges, a
// dropped connection or a slow line.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace kx::sandbox {

struct FileFaults {
  // Range start -> how many more GETs of a range starting there are answered
  // 503 Service Unavailable.
  std::map<int64_t, int> fail_range;
  // How many more ranged GETs are answered 200 with the whole file.
  int no_range = 0;
  // How many more GETs drop the connection after half of their body.
  int drop = 0;
  // Bytes per second for each connection's body; 0: as fast as possible.
  int64_t bytes_per_second = 0;
};

// What one GET of a file is to do, decided (and the armed counts used up)
// when the request arrives.
struct FileAnswer {
  std::shared_ptr<const std::string> data;
  bool fail = false;
  bool ignore_range = false;
  bool drop = false;
  int64_t bytes_per_second = 0;
};

class UpdateFiles {
 public:
  // Stores `data` at `path` ("/dl/pc/ZENTAZIReze/Product.conf"), replacing any
  // file there. Paths must start with "/" and hold no ".." segment.
  void Put(const std::string& path, std::string data);
  bool Remove(const std::string& path);
  std::shared_ptr<const std::string> Get(const std::string& path) const;

  // Faults: `kind` is "fail_range" (with range_start), "no_range", "drop" or
  // "rate" (bytes_per_second; 0 lifts it). Throws std::invalid_argument for a
  // bad kind or value.
  void ArmFault(const std::string& path, const std::string& kind, int count, int64_t range_start,
                int64_t bytes_per_second);
  void ClearFaults();
  // A GET (or HEAD, which uses up nothing) of `path` starting at
  // `range_start` (nothing when the request has no range).
  std::optional<FileAnswer> Answer(const std::string& path, std::optional<int64_t> range_start,
                                   bool head);

  void Clear();
  nlohmann::json Describe() const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::shared_ptr<const std::string>> files_;
  std::map<std::string, FileFaults> faults_;
};

// The update descriptor row of a program ("ZIReze_ZENTA"): the text served as
// /dl/pc/<program>/update.txt. `body` is stored as it is given, so a test can
// serve text that is not JSON.
void PutUpdateDescriptor(class Database& db, const std::string& program, const std::string& body);
std::optional<std::string> UpdateDescriptor(class Database& db, const std::string& program);

}  // namespace kx::sandbox
