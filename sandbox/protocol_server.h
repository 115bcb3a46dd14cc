// The sandbox's TCP servers: the application server (remote calls, login,
// server time, notices) and the dispatch server (server lookup). A thread per
// connection; every connection gets its own random link id.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "clientlib/variant.h"
#include "sandbox/faults.h"
#include "sandbox/frame_io.h"
#include "sandbox/methods.h"

namespace kx::sandbox {

class Database;

enum class ServerRole { kApplication, kDispatch };
const char* RoleName(ServerRole role);

// What both servers share.
struct ServerShared {
  Database& db;
  FaultTable& faults;
  ServerAddress address;
  FrameLimits limits;
  bool verbose = false;
  std::atomic<int> next_connection{1};
};

class ProtocolServer {
 public:
  ProtocolServer(ServerRole role, ServerShared& shared);
  ~ProtocolServer();
  ProtocolServer(const ProtocolServer&) = delete;
  ProtocolServer& operator=(const ProtocolServer&) = delete;

  // Listens on host:port (port 0: any free port). Throws std::runtime_error
  // when the address cannot be used.
  void Start(const std::string& host, int port);
  void Stop();
  int port() const { return port_; }

  // Sends a push (frame type 8) to every open connection, or to the one with
  // this id; returns how many received it.
  int Push(const std::vector<Variant>& values, int connection = 0);
  // The open connections as JSON objects.
  nlohmann::json Connections() const;

 private:
  struct Connection;
  void AcceptLoop();
  void Serve(const std::shared_ptr<Connection>& c);
  // Handles one request; false when the connection is to be closed.
  bool Handle(Connection& c, const RequestFrame& frame);
  bool Send(Connection& c, const std::string& frame);
  void Reap(bool all);
  void Record(const Connection& c, int32_t command, const std::string& service,
              const std::string& method, const std::vector<Variant>& params,
              const std::vector<Variant>* results, const std::string& fault);
  void Note(const Connection& c, const std::string& text) const;
  // Sleeps, or returns early when the server stops.
  void Wait(int ms);

  ServerRole role_;
  ServerShared& shared_;
  int listen_fd_ = -1;
  int wake_[2] = {-1, -1};
  int port_ = 0;
  std::thread accept_thread_;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mutex_;  // connections_
  std::list<std::shared_ptr<Connection>> connections_;
  std::mutex wait_mutex_;
  std::condition_variable wait_cv_;
};

}  // namespace kx::sandbox
