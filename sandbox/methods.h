// What the servers answer: the remote methods of command 9, the login
// (command 16), the server lookup (command 51) and the order operations of
// the admin interface. Each handler maps parameter values to result values
// over the database; the caller holds the database lock.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "clientlib/variant.h"

namespace kx::sandbox {

class Database;

// What a connection has told the server about itself.
struct Session {
  int connection = 0;
  int64_t enterprise_id = 0;  // after a successful login
  std::string enterprise_number;
  int64_t user_id = 0;
  std::string user_name;
};

struct ServerAddress {
  std::string host;  // the listen address, answered for enterprises without their own
  int app_port = 4001;
};

struct MethodContext {
  Database& db;
  Session& session;
  const ServerAddress& server;
  // The logged-in enterprise, else the first one (so that a tool can call
  // methods without logging in); 0 when there is none.
  int64_t EnterpriseId();
};

using MethodHandler = std::vector<Variant> (*)(MethodContext& ctx,
                                               const std::vector<Variant>& params);

// The handler of "service.method"; nullptr for a method the sandbox does not
// know (the server then answers empty values).
MethodHandler FindMethod(std::string_view service, std::string_view method);
// Every known method as "Service.Method".
std::vector<std::string> MethodNames();

// Command 16: eight texts in, the status text and sixteen values out.
std::vector<Variant> HandleLogin(MethodContext& ctx, const std::vector<Variant>& values);
// Command 51: the enterprise number in, host and port out.
std::vector<Variant> HandleLookup(MethodContext& ctx, const std::vector<Variant>& values);

// Command 13: the current local date and time.
Variant ServerTimeValue();

inline constexpr const char* kLoginOk = "登录成功";

// Marks an order paid (and its bills); false for an unknown order.
bool MarkOrderPaid(Database& db, int64_t order_id);

}  // namespace kx::sandbox
