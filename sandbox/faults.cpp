/*
 * Parses, stores and matches injected faults, each aimed at a command code or a remote method.
 * FaultFromJson validates a JSON object into a FaultSpec, and FaultToJson writes back only the
 * fields that matter for its kind. kKindNames maps each kind to its text in both directions.
 * FaultTable keeps armed faults under a mutex: Arm appends one with a new id, and Take uses up one
 * count of the first armed fault that matches a call, removing it when its count reaches zero.
 */
#include "sandbox/faults.h"

#include <stdexcept>

#include "clientlib/wire.h"
#include "valuejson/value_json.h"

namespace kx::sandbox {

namespace {

struct KindName {
  FaultKind kind;
  const char* name;
};

constexpr KindName kKindNames[] = {
    {FaultKind::kDelay, "delay"},
    {FaultKind::kClose, "close"},
    {FaultKind::kForeignLink, "foreign_link"},
    {FaultKind::kUnknownFrame, "unknown_frame"},
    {FaultKind::kCorruptZlib, "corrupt_zlib"},
    {FaultKind::kFewerValues, "fewer_values"},
    {FaultKind::kReply, "reply"},
};

// A connection of 0 matches every connection. A target equal to the decimal command code matches
// any command. Otherwise only remote calls can match, either by bare method name or by
// "service.method", split at the first dot.
bool Matches(const FaultSpec& f, int32_t command, std::string_view service,
             std::string_view method, int connection) {
  if (f.connection != 0 && f.connection != connection) return false;
  if (f.target == std::to_string(command)) return true;
  if (command != kCmdRemoteCall) return false;
  if (f.target == method) return true;
  const auto dot = f.target.find('.');
  return dot != std::string::npos && std::string_view(f.target).substr(0, dot) == service &&
         std::string_view(f.target).substr(dot + 1) == method;
}

// An absent key yields the fallback without any range check. A present key must be a JSON integer
// within low..high, otherwise invalid_argument names the key.
int IntField(const nlohmann::json& j, const char* key, int fallback, int low, int high) {
  if (!j.contains(key)) return fallback;
  const auto& v = j[key];
  if (!v.is_number_integer()) throw std::invalid_argument(std::string(key) + " must be an integer");
  const auto x = v.get<int64_t>();
  if (x < low || x > high) {
    throw std::invalid_argument(std::string(key) + " must lie in " + std::to_string(low) + ".." +
                                std::to_string(high));
  }
  return int(x);
}

}  // namespace

const char* FaultKindName(FaultKind kind) {
  for (const auto& k : kKindNames) {
    if (k.kind == kind) return k.name;
  }
  return "?";
}

std::optional<FaultKind> ParseFaultKind(std::string_view text) {
  for (const auto& k : kKindNames) {
    if (text == k.name) return k.kind;
  }
  return std::nullopt;
}

FaultSpec FaultFromJson(const nlohmann::json& j) {
  if (!j.is_object()) throw std::invalid_argument("a fault must be a JSON object");
  FaultSpec f;
  if (!j.contains("target") || !(j["target"].is_string() || j["target"].is_number_integer())) {
    throw std::invalid_argument("target must name a method or a command code");
  }
  // Integer targets become decimal text, so Matches can compare them with std::to_string of the
  // command code.
  f.target = j["target"].is_string() ? j["target"].get<std::string>()
                                     : std::to_string(j["target"].get<int64_t>());
  if (f.target.empty()) throw std::invalid_argument("target must not be empty");
  if (!j.contains("kind") || !j["kind"].is_string()) throw std::invalid_argument("kind missing");
  const auto kind = ParseFaultKind(j["kind"].get<std::string>());
  if (!kind) throw std::invalid_argument("unknown fault kind \"" + j["kind"].get<std::string>() + "\"");
  f.kind = *kind;
  f.count = IntField(j, "count", 1, 1, 1000000);
  f.delay_ms = IntField(j, "delay_ms", 0, 0, 600000);
  f.keep = IntField(j, "keep", -1, -1, 100000);
  f.connection = IntField(j, "connection", 0, 0, 1 << 30);
  if (j.contains("values")) f.values = JsonToValues(j["values"]);
  // This check comes after IntField, so an omitted delay_ms, which falls back to 0, is rejected as
  // well.
  if (f.kind == FaultKind::kDelay && f.delay_ms == 0) {
    throw std::invalid_argument("a delay needs delay_ms above 0");
  }
  return f;
}

nlohmann::json FaultToJson(const FaultSpec& f) {
  // Only the fields relevant to the kind are emitted, and connection only when it is non-zero.
  nlohmann::json j = {{"target", f.target}, {"kind", FaultKindName(f.kind)}, {"count", f.count}};
  if (f.kind == FaultKind::kDelay) j["delay_ms"] = f.delay_ms;
  if (f.kind == FaultKind::kFewerValues) j["keep"] = f.keep;
  if (f.kind == FaultKind::kReply) j["values"] = ValuesToJson(f.values);
  if (f.connection) j["connection"] = f.connection;
  return j;
}

int FaultTable::Arm(FaultSpec fault) {
  std::lock_guard lock(mutex_);
  const int id = next_id_++;
  armed_.push_back({id, std::move(fault)});
  return id;
}

std::optional<FaultSpec> FaultTable::Take(int32_t command, std::string_view service,
                                          std::string_view method, int connection) {
  std::lock_guard lock(mutex_);
  // Faults are scanned in arming order, so when several match, the oldest armed one fires first.
  for (auto it = armed_.begin(); it != armed_.end(); ++it) {
    if (!Matches(it->fault, command, service, method, connection)) continue;
    // The returned copy reports a count of 1, a single use, while the stored count drops by one.
    // At zero the entry is erased, and returning at once means the invalidated iterator is never
    // used.
    FaultSpec taken = it->fault;
    taken.count = 1;
    if (--it->fault.count <= 0) armed_.erase(it);
    return taken;
  }
  return std::nullopt;
}

// The list is copied while the lock is held, so callers can read it while other threads arm or
// take faults.
std::vector<FaultTable::Armed> FaultTable::List() const {
  std::lock_guard lock(mutex_);
  return armed_;
}

void FaultTable::Clear() {
  std::lock_guard lock(mutex_);
  armed_.clear();
}

}  // namespace kx::sandbox
