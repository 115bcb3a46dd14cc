// kx-sandbox as a library: the dispatch and application servers, the
// database, the fault table, the queue simulator and the admin interface,
// started and stopped together. Tests run it in-process on a 127.0.0.N
// address of their own.
//
//   kx::sandbox::SandboxOptions o;
//   o.listen = "127.0.0.61";
//   kx::sandbox::Sandbox box(o);
//   box.Start();            // dispatch on 4002, application on 4001, admin on 4080
//   ...
//   box.Stop();
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "clientlib/variant.h"
#include "sandbox/database.h"
#include "sandbox/faults.h"
#include "sandbox/frame_io.h"
#include "sandbox/simulator.h"

namespace kx::sandbox {

class AdminServer;
class ProtocolServer;
struct ServerShared;

struct SandboxOptions {
  std::string listen = "127.0.0.1";
  int app_port = 4001;       // 0: any free port (the lookup answers the real one)
  int dispatch_port = 4002;  // clients always look up on 4002
  int admin_port = 4080;     // 0: any free port; -1: no admin interface
  std::string db_path = ":memory:";
  Seed seed = Seed::Demo;
  bool simulate = false;
  SimulatorOptions simulator;
  bool verbose = false;
  FrameLimits limits;
};

class Sandbox {
 public:
  // Opens (creating and seeding when needed) the database; throws
  // EDatabaseError.
  explicit Sandbox(SandboxOptions options);
  ~Sandbox();
  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;

  // Starts listening; throws std::runtime_error naming the address that could
  // not be used (nothing is left running then).
  void Start();
  void Stop();

  const SandboxOptions& options() const { return options_; }
  int app_port() const;
  int dispatch_port() const;
  int admin_port() const;

  Database& db() { return db_; }
  FaultTable& faults() { return faults_; }
  Simulator& simulator() { return simulator_; }

  // A server push to every application connection, or to one.
  int Push(const std::vector<Variant>& values, int connection = 0);
  // Back to a seed: data and call log; armed faults are disarmed.
  void Reset(Seed seed);
  nlohmann::json Status();

 private:
  SandboxOptions options_;
  Database db_;
  FaultTable faults_;
  Simulator simulator_;
  std::unique_ptr<ServerShared> shared_;
  std::unique_ptr<ProtocolServer> app_;
  std::unique_ptr<ProtocolServer> dispatch_;
  std::unique_ptr<AdminServer> admin_;
  bool started_ = false;
};

}  // namespace kx::sandbox
