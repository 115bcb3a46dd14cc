// Faults armed for the next requests of a method or a command, so that tests
// can see how a client copes with a slow, silent, foreign or broken server.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "clientlib/variant.h"

namespace kx::sandbox {

enum class FaultKind {
  kDelay,         // reply normally after delay_ms
  kClose,         // close the connection instead of replying
  kForeignLink,   // reply under a link id that is not the connection's
  kUnknownFrame,  // send a frame of type 5 before the reply
  kCorruptZlib,   // reply with a body that is not a zlib stream
  kFewerValues,   // reply with `keep` values (default: one fewer than asked)
  kReply,         // reply with `values` instead of running the method
};

const char* FaultKindName(FaultKind kind);
std::optional<FaultKind> ParseFaultKind(std::string_view text);

struct FaultSpec {
  // What the fault applies to: a command code ("13", "16"), a method name
  // ("CarManageIntf_GetStrHouJiaoList", any service) or "Service.Method".
  std::string target;
  FaultKind kind = FaultKind::kClose;
  int count = 1;        // how many requests it applies to
  int delay_ms = 0;     // kDelay
  int keep = -1;        // kFewerValues: values sent; -1 = one fewer than asked
  std::vector<Variant> values;  // kReply
  int connection = 0;   // 0: any connection
};

// A fault from the admin interface's JSON: {"target": ..., "kind": "delay" |
// "close" | "foreign_link" | "unknown_frame" | "corrupt_zlib" |
// "fewer_values" | "reply", "count": N, "delay_ms": T, "keep": K,
// "values": [...], "connection": C}. Throws std::invalid_argument.
FaultSpec FaultFromJson(const nlohmann::json& j);
nlohmann::json FaultToJson(const FaultSpec& f);

class FaultTable {
 public:
  // Returns an id for the armed fault.
  int Arm(FaultSpec fault);
  // The first armed fault that matches, counted down (and removed at 0).
  std::optional<FaultSpec> Take(int32_t command, std::string_view service,
                                std::string_view method, int connection);
  struct Armed {
    int id;
    FaultSpec fault;
  };
  std::vector<Armed> List() const;
  void Clear();

 private:
  mutable std::mutex mutex_;
  std::vector<Armed> armed_;
  int next_id_ = 1;
};

}  // namespace kx::sandbox
