// The admin interface: HTTP with JSON bodies, on a loopback address only.
//
//   GET    /status                  servers, ports, seed, simulator, connections
//   GET    /connections             open connections of both servers
//   POST   /push                    {"values": [...], "connection": N}  (N optional)
//   GET    /faults                  armed faults
//   POST   /faults                  {"target", "kind", "count", "delay_ms", "keep", "values", "connection"}
//   DELETE /faults                  disarm all
//   GET    /calls                   ?after=ID&command=C&method=M&limit=N
//   DELETE /calls                   empty the call log
//   GET    /orders                  payment orders
//   POST   /orders/{id}/paid        mark an order paid
//   GET    /students?place=ID       the queue of a place, training included
//   POST   /simulator/step          {"ticks": N} one or more simulator ticks now
//   POST   /reset                   {"seed": "demo"|"empty"} back to a seed
//   GET    /updates                 update descriptors, update-server files and their faults
//   POST   /updates                 {"program", "ver", "isforce", "file"} offer a published file,
//                                   or {"program", "body"} serve that text as update.txt
//   PUT    /files?path=/dl/pc/...   the request body becomes that update-server file
//   DELETE /files?path=/dl/pc/...   remove it
//   POST   /files/faults            {"path", "kind": "fail_range"|"no_range"|"drop"|"rate",
//                                    "count", "range_start", "bytes_per_second"}
//   DELETE /files/faults            disarm all file faults
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "sandbox/database.h"

namespace httplib {
class Server;
}

namespace kx::sandbox {

class FaultTable;
class ProtocolServer;
class Simulator;
class UpdateFiles;

struct AdminTargets {
  Database& db;
  FaultTable& faults;
  ProtocolServer& app;
  ProtocolServer& dispatch;
  Simulator& simulator;
  std::function<nlohmann::json()> status;
  std::function<void(Seed)> reset;
  UpdateFiles& files;
  // The full address of an update-server path.
  std::function<std::string(const std::string& path)> update_url;
};

class AdminServer {
 public:
  explicit AdminServer(AdminTargets targets);
  ~AdminServer();
  AdminServer(const AdminServer&) = delete;
  AdminServer& operator=(const AdminServer&) = delete;

  // Throws std::runtime_error when host:port cannot be bound.
  void Start(const std::string& host, int port);
  void Stop();
  int port() const { return port_; }

 private:
  void Routes();
  AdminTargets t_;
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
};

// The loopback address the admin interface binds for a listen address: the
// address itself when it is a 127.x address, else 127.0.0.1.
std::string AdminHost(const std::string& listen);

}  // namespace kx::sandbox
