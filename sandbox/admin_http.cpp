/*
 * Serves the sandbox's admin interface with cpp-httplib. Routes registers every handler at
 * construction, each wrapped in Guard, which turns JSON and argument errors into 400 answers and
 * other exceptions into 500. Handlers act on the shared objects in AdminTargets (database, fault
 * table, both protocol servers, simulator and update files), taking the database Lock around each
 * query, and answer through Reply. Start binds on the caller's thread, then runs the accept loop
 * on its own thread. Stop, also run by the destructor, stops the server and joins that thread, so
 * handlers run concurrently with the rest of the program.
 */
#include "sandbox/admin_http.h"

#include <arpa/inet.h>

#include <httplib.h>

#include <stdexcept>

#include "sandbox/faults.h"
#include "sandbox/methods.h"
#include "sandbox/protocol_server.h"
#include "sandbox/simulator.h"
#include "sandbox/update_files.h"
#include "valuejson/value_json.h"

namespace kx::sandbox {

namespace {

using nlohmann::json;

constexpr const char* kJsonType = "application/json; charset=utf-8";

// Indents by 2 and keeps non-ASCII text as UTF-8 because ensure_ascii is false. The replace
// handler substitutes invalid UTF-8 bytes instead of making dump throw. A newline ends the body.
void Reply(httplib::Response& res, int status, const json& body) {
  res.status = status;
  res.set_content(body.dump(2, ' ', false, json::error_handler_t::replace) + "\n", kJsonType);
}

void Error(httplib::Response& res, int status, const std::string& why) {
  Reply(res, status, json{{"error", why}});
}

// The request body as a JSON object; an empty body is an empty object.
json Body(const httplib::Request& req) {
  // An empty body becomes {}, so POSTs sent without a body still get the defaults of each
  // body.value(...).
  if (req.body.empty()) return json::object();
  // A parse failure throws json::parse_error, which Guard answers with 400 "bad JSON: ...".
  json j = json::parse(req.body);
  if (!j.is_object()) throw std::invalid_argument("the body must be a JSON object");
  return j;
}

// std::stoll throws invalid_argument for "abc" and out_of_range for overlong numbers, and used
// catches trailing text. For example, "12x" stops at used=2 against a size of 3 and is rejected.
// All three cases end up as 400 through Guard.
int64_t QueryInt(const httplib::Request& req, const char* key, int64_t fallback) {
  if (!req.has_param(key)) return fallback;
  const std::string v = req.get_param_value(key);
  size_t used = 0;
  const int64_t x = std::stoll(v, &used);
  if (used != v.size()) throw std::invalid_argument(std::string(key) + " must be a number");
  return x;
}

// Runs a handler and turns bad input into 400 answers instead of failures.
httplib::Server::Handler Guard(std::function<void(const httplib::Request&, httplib::Response&)> fn) {
  // The catch order matters. json::exception comes first because nlohmann's exceptions also derive
  // from std::exception, so a missing key reported by body.at(...) becomes 400 "bad JSON". The
  // std::exception catch last keeps any other failure from leaving the handler.
  return [fn = std::move(fn)](const httplib::Request& req, httplib::Response& res) {
    try {
      fn(req, res);
    } catch (const json::exception& e) {
      Error(res, 400, std::string("bad JSON: ") + e.what());
    } catch (const std::invalid_argument& e) {
      Error(res, 400, e.what());
    } catch (const std::out_of_range& e) {
      Error(res, 400, e.what());
    } catch (const std::exception& e) {
      Error(res, 500, e.what());
    }
  };
}

// Empty stored text becomes JSON null. With exceptions disabled, stored text that is not valid
// JSON does not throw out of the /calls handler.
json ParseStored(const std::string& text) {
  if (text.empty()) return nullptr;
  return json::parse(text, nullptr, false);
}

}  // namespace

std::string AdminHost(const std::string& listen) {
  in_addr a{};
  if (inet_pton(AF_INET, listen.c_str(), &a) == 1 && (ntohl(a.s_addr) >> 24) == 127) return listen;
  return "127.0.0.1";
}

AdminServer::AdminServer(AdminTargets targets)
    : t_(std::move(targets)), server_(std::make_unique<httplib::Server>()) {
  Routes();
}

AdminServer::~AdminServer() { Stop(); }

void AdminServer::Start(const std::string& host, int port) {
  // Port 0 lets the server pick any free port and return it, or -1 on failure. Otherwise
  // bind_to_port's bool is mapped to the given port or -1.
  const int bound = port == 0 ? server_->bind_to_any_port(host) : (server_->bind_to_port(host, port) ? port : -1);
  if (bound < 0) {
    throw std::runtime_error("cannot listen on " + host + ":" + std::to_string(port) +
                             " (admin interface)");
  }
  // port_ is set before the thread starts, so port() already holds the bound port once Start
  // returns.
  port_ = bound;
  // Binding happened above on the caller's thread, so bind errors throw from Start rather than
  // being lost inside this thread.
  thread_ = std::thread([this] { server_->listen_after_bind(); });
}

void AdminServer::Stop() {
  // Only a started server has a joinable thread, so Stop before Start, or a second Stop, does
  // nothing.
  if (thread_.joinable()) {
    server_->stop();
    thread_.join();
  }
}

void AdminServer::Routes() {
  auto& s = *server_;

  s.Get("/", Guard([](const httplib::Request&, httplib::Response& res) {
    // This route list is written by hand and does not follow the registrations below on its own.
    Reply(res, 200,
          json{{"routes",
                {"GET /status", "GET /connections", "POST /push", "GET /faults", "POST /faults",
                 "DELETE /faults", "GET /calls", "DELETE /calls", "GET /orders",
                 "POST /orders/{id}/paid", "GET /students?place=ID", "POST /simulator/step",
                 "POST /reset", "GET /updates", "POST /updates", "PUT /files?path=P",
                 "DELETE /files?path=P", "POST /files/faults", "DELETE /files/faults"}},
               {"methods", MethodNames()}});
  }));

  s.Get("/status", Guard([this](const httplib::Request&, httplib::Response& res) {
    Reply(res, 200, t_.status());
  }));

  s.Get("/connections", Guard([this](const httplib::Request&, httplib::Response& res) {
    // The application server's connections come first, followed by the dispatch server's, in one
    // array.
    json list = t_.app.Connections();
    for (auto& c : t_.dispatch.Connections()) list.push_back(c);
    Reply(res, 200, json{{"connections", list}});
  }));

  s.Post("/push", Guard([this](const httplib::Request& req, httplib::Response& res) {
    const json body = Body(req);
    if (!body.contains("values")) throw std::invalid_argument("push needs \"values\"");
    const auto values = JsonToValues(body["values"]);
    // A missing connection means 0. The 404 is only given for a nonzero connection that reached
    // nobody; with 0, a count of zero is still a 200.
    const int connection = body.value("connection", 0);
    const int sent = t_.app.Push(values, connection);
    if (connection != 0 && sent == 0) {
      Error(res, 404, "no open application connection " + std::to_string(connection));
      return;
    }
    Reply(res, 200, json{{"sent", sent}});
  }));

  s.Get("/faults", Guard([this](const httplib::Request&, httplib::Response& res) {
    json list = json::array();
    for (const auto& a : t_.faults.List()) {
      json f = FaultToJson(a.fault);
      f["id"] = a.id;
      list.push_back(f);
    }
    Reply(res, 200, json{{"faults", list}});
  }));

  s.Post("/faults", Guard([this](const httplib::Request& req, httplib::Response& res) {
    FaultSpec f = FaultFromJson(Body(req));
    json echo = FaultToJson(f);
    // The id that Arm returns is added to the echoed fault, and the answer uses 201 Created.
    echo["id"] = t_.faults.Arm(std::move(f));
    Reply(res, 201, echo);
  }));

  s.Delete("/faults", Guard([this](const httplib::Request&, httplib::Response& res) {
    t_.faults.Clear();
    Reply(res, 200, json{{"faults", json::array()}});
  }));

  s.Get("/calls", Guard([this](const httplib::Request& req, httplib::Response& res) {
    // Defaults: after=0, command=-1 meaning any, method empty meaning any, limit 1000. A caller
    // pages by passing the last id it received as the next after.
    const int64_t after = QueryInt(req, "after", 0);
    const int64_t command = QueryInt(req, "command", -1);
    const int64_t limit = QueryInt(req, "limit", 1000);
    const std::string method = req.has_param("method") ? req.get_param_value("method") : "";
    // The lock is held from Prepare through the whole Step loop.
    auto lock = t_.db.Lock();
    auto q = t_.db.Prepare(
        "SELECT id, time, connection, server, command, service, method, params, param_types,"
        " results, fault FROM call_log WHERE id > ? AND (? < 0 OR command = ?)"
        " AND (? = '' OR method = ?) ORDER BY id LIMIT ?");
    // Bound in placeholder order. command and method each appear twice because the SQL tests "? <
    // 0 OR command = ?" and "? = '' OR method = ?".
    q.BindAll(after, command, command, method, method, limit);
    json calls = json::array();
    while (q.Step()) {
      calls.push_back({{"id", q.Int(0)},
                       {"time", q.Text(1)},
                       {"connection", q.Int(2)},
                       {"server", q.Text(3)},
                       {"command", q.Int(4)},
                       {"service", q.Text(5)},
                       {"method", q.Text(6)},
                       {"params", ParseStored(q.Text(7))},
                       {"param_types", ParseStored(q.Text(8))},
                       {"results", q.IsNull(9) ? json(nullptr) : ParseStored(q.Text(9))},
                       {"fault", q.IsNull(10) ? json(nullptr) : json(q.Text(10))}});
    }
    Reply(res, 200, json{{"calls", calls}});
  }));

  s.Delete("/calls", Guard([this](const httplib::Request&, httplib::Response& res) {
    auto lock = t_.db.Lock();
    t_.db.Exec("DELETE FROM call_log");
    Reply(res, 200, json{{"calls", json::array()}});
  }));

  s.Get("/orders", Guard([this](const httplib::Request&, httplib::Response& res) {
    auto lock = t_.db.Lock();
    auto q = t_.db.Prepare(
        "SELECT id, order_no, title, description, total, bill_ids, payway, for_app, pay_status,"
        " created_at, paid_at FROM orders ORDER BY id");
    json orders = json::array();
    while (q.Step()) {
      orders.push_back({{"id", q.Int(0)},
                        {"order_no", q.Text(1)},
                        {"title", q.Text(2)},
                        {"description", q.Text(3)},
                        {"total", q.Real(4)},
                        {"bill_ids", q.Text(5)},
                        {"payway", q.Int(6)},
                        {"for_app", q.Int(7) != 0},
                        {"pay_status", q.Int(8)},
                        {"created_at", q.Text(9)},
                        {"paid_at", q.IsNull(10) ? json(nullptr) : json(q.Text(10))}});
    }
    Reply(res, 200, json{{"orders", orders}});
  }));

  s.Post(R"(/orders/(\d+)/paid)", Guard([this](const httplib::Request& req, httplib::Response& res) {
    // The regex only admits digits, but a very long number makes stoll throw out_of_range, which
    // becomes a 400.
    const int64_t id = std::stoll(req.matches[1].str());
    auto lock = t_.db.Lock();
    if (!MarkOrderPaid(t_.db, id)) {
      Error(res, 404, "no order " + std::to_string(id));
      return;
    }
    // The answer always reports pay_status 2 rather than reading the row back.
    Reply(res, 200, json{{"id", id}, {"pay_status", 2}});
  }));

  s.Get("/students", Guard([this](const httplib::Request& req, httplib::Response& res) {
    // place 0 selects every place, ordered by place and then queue index. The keys are renamed to
    // the field names shown below.
    const int64_t place = QueryInt(req, "place", 0);
    auto lock = t_.db.Lock();
    auto q = t_.db.Prepare(
        "SELECT id, place_id, idx, go_on_num, stu_all_name, id_card, car_num, car_type, status,"
        " stop_status, plan_start_time, train_start FROM students WHERE (? = 0 OR place_id = ?)"
        " ORDER BY place_id, idx");
    q.BindAll(place, place);
    json list = json::array();
    while (q.Step()) {
      list.push_back({{"registerid", q.Int(0)},
                      {"place", q.Int(1)},
                      {"index", q.Int(2)},
                      {"GoOnNum", q.Text(3)},
                      {"StuAllName", q.Text(4)},
                      {"StuIDCardNum", q.Text(5)},
                      {"Car_Num", q.Text(6)},
                      {"CarType", q.Text(7)},
                      {"status", q.Int(8)},
                      {"stopstatus", q.Text(9)},
                      {"planStartTime", q.Text(10)},
                      {"trainStart", q.IsNull(11) ? json(nullptr) : json(q.Text(11))}});
    }
    Reply(res, 200, json{{"students", list}});
  }));

  s.Post("/simulator/step", Guard([this](const httplib::Request& req, httplib::Response& res) {
    const json body = Body(req);
    // ticks defaults to 1. A non-number makes value() throw, which becomes a 400. The steps run
    // synchronously inside the request, and the answer gives the simulator's total tick count
    // afterwards.
    const int n = body.value("ticks", 1);
    if (n < 1 || n > 1000) throw std::invalid_argument("ticks must lie in 1..1000");
    for (int i = 0; i < n; ++i) t_.simulator.Step();
    Reply(res, 200, json{{"ticks", t_.simulator.Ticks()}});
  }));

  s.Post("/reset", Guard([this](const httplib::Request& req, httplib::Response& res) {
    const json body = Body(req);
    // Without "seed", the reset goes back to the current seed. A non-string seed throws a JSON
    // type error, which becomes a 400.
    Seed seed = t_.db.seed();
    if (body.contains("seed")) {
      const auto parsed = ParseSeed(body["seed"].get<std::string>());
      if (!parsed) throw std::invalid_argument("seed must be \"demo\" or \"empty\"");
      seed = *parsed;
    }
    t_.reset(seed);
    Reply(res, 200, json{{"seed", SeedName(seed)}});
  }));

  s.Get("/updates", Guard([this](const httplib::Request&, httplib::Response& res) {
    json descriptors = json::array();
    {
      auto lock = t_.db.Lock();
      auto q = t_.db.Prepare("SELECT program, body FROM update_descriptors ORDER BY program");
      while (q.Step()) descriptors.push_back({{"program", q.Text(0)}, {"body", q.Text(1)}});
    }
    json out = t_.files.Describe();
    out["descriptors"] = descriptors;
    Reply(res, 200, out);
  }));

  s.Post("/updates", Guard([this](const httplib::Request& req, httplib::Response& res) {
    const json body = Body(req);
    // at() throws when the key is missing, which becomes a 400. Refusing '/' keeps program to a
    // single path segment.
    const std::string program = body.at("program").get<std::string>();
    if (program.empty() || program.find('/') != std::string::npos) {
      throw std::invalid_argument("program must be a plain name");
    }
    // A "body" takes precedence: its text is stored verbatim and "file" and "ver" are ignored.
    if (body.contains("body")) {
      PutUpdateDescriptor(t_.db, program, body["body"].get<std::string>());
      Reply(res, 200, json{{"program", program}});
      return;
    }
    const std::string file = body.at("file").get<std::string>();
    const std::string path = "/dl/pc/" + program + "/" + file;
    // The file must already have been uploaded with PUT /files under /dl/pc/PROGRAM/FILE.
    if (!t_.files.Get(path)) {
      Error(res, 404, "no file " + path + " (PUT /files?path=" + path + " first)");
      return;
    }
    // IsForce is stored as text: the default isforce 1 becomes "1". The descriptor's dump() is
    // what gets stored.
    const json descriptor = {{"Ver", body.at("ver").get<std::string>()},
                             {"IsForce", std::to_string(body.value("isforce", 1))},
                             {"DownloadUrl", t_.update_url(path)},
                             {"FileName", file}};
    PutUpdateDescriptor(t_.db, program, descriptor.dump());
    Reply(res, 200, descriptor);
  }));

  s.Put("/files", Guard([this](const httplib::Request& req, httplib::Response& res) {
    if (!req.has_param("path")) throw std::invalid_argument("path is missing");
    const std::string path = req.get_param_value("path");
    // The raw request body is stored under the given path, and the answer reports its size and
    // full address.
    t_.files.Put(path, req.body);
    Reply(res, 200, json{{"path", path}, {"size", req.body.size()}, {"url", t_.update_url(path)}});
  }));

  s.Delete("/files", Guard([this](const httplib::Request& req, httplib::Response& res) {
    const std::string path = req.get_param_value("path");
    if (!t_.files.Remove(path)) {
      Error(res, 404, "no file " + path);
      return;
    }
    Reply(res, 200, json{{"removed", path}});
  }));

  s.Post("/files/faults", Guard([this](const httplib::Request& req, httplib::Response& res) {
    const json body = Body(req);
    const std::string path = body.at("path").get<std::string>();
    const std::string kind = body.at("kind").get<std::string>();
    // Defaults are count 1, range_start -1 and bytes_per_second 0. The int64_t defaults make
    // value() read these two as 64-bit numbers.
    t_.files.ArmFault(path, kind, body.value("count", 1), body.value("range_start", int64_t(-1)),
                      body.value("bytes_per_second", int64_t(0)));
    Reply(res, 200, t_.files.Describe());
  }));

  s.Delete("/files/faults", Guard([this](const httplib::Request&, httplib::Response& res) {
    t_.files.ClearFaults();
    Reply(res, 200, json{{"cleared", true}});
  }));
}

}  // namespace kx::sandbox
