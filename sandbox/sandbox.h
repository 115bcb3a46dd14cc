// kx-sandbox as a library: the dispatch and application servers, the
// database, the fault table, the queue simulator and the admin interface,
// started and stopped together. Tests run it in-process on a 127.0.0.N
// address of their own.
//
//   kx::sandbox::SandboxOptions o;
//   o.listen = "127.0.0.61";
//   kx::sandbox::Sandbox box(o);
//   box.Start();            // dispatch on 4002, application on 4001, admin on 4080,
//                           // web side on 8080, update server on 8028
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
#include "sandbox/update_files.h"

namespace kx::sandbox {

class AdminServer;
class HttpListener;
class ProtocolServer;
struct ServerShared;

// The site client's product file on the update server.
inline constexpr const char* kProductFilePath = "/dl/pc/ZENTAZIReze/Product.conf";

struct SandboxOptions {
  std::string listen = "127.0.0.1";
  int app_port = 4001;       // 0: any free port (the lookup answers the real one)
  int dispatch_port = 4002;  // clients always look up on 4002
  int admin_port = 4080;     // 0: any free port; -1: no admin interface
  int web_port = 8080;       // plain HTTP web side; 0: any free port; -1: none
  int update_port = 8028;    // update server; 0: any free port; -1: none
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
  int web_port() const;
  int update_port() const;

  Database& db() { return db_; }
  FaultTable& faults() { return faults_; }
  Simulator& simulator() { return simulator_; }
  UpdateFiles& update_files() { return update_files_; }

  // "http://<listen>:<update port>" + path.
  std::string UpdateUrl(const std::string& path) const;
  // Publishes an installer of `program` ("ZIReze_ZENTA"): the file goes to
  // /dl/pc/<program>/<file_name> on the update server and the program's update
  // descriptor offers it with "Ver" and "IsForce".
  void PublishUpdate(const std::string& program, const std::string& ver, int is_force,
                     const std::string& file_name, std::string data);

  // A server push to every application connection, or to one.
  int Push(const std::vector<Variant>& values, int connection = 0);
  // Back to a seed: data and call log; armed faults are disarmed.
  void Reset(Seed seed);
  nlohmann::json Status();

 private:
  void SeedUpdateFiles();

  SandboxOptions options_;
  Database db_;
  FaultTable faults_;
  Simulator simulator_;
  std::unique_ptr<ServerShared> shared_;
  std::unique_ptr<ProtocolServer> app_;
  std::unique_ptr<ProtocolServer> dispatch_;
  std::unique_ptr<AdminServer> admin_;
  UpdateFiles update_files_;
  std::unique_ptr<HttpListener> web_;
  std::unique_ptr<HttpListener> update_;
  bool started_ = false;
};

}  // namespace kx::sandbox
