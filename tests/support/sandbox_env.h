// An in-process kx-sandbox for tests and benchmarks: an installation root in a
// temporary folder whose Conf/Host.cfg points the client library at the
// sandbox on a loopback address of the program's own, and a data module
// installed as DM for the life of the object.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "clientlib/dm.h"
#include "sandbox/sandbox.h"
#include "tests/support/temp_dir.h"

namespace kx::test {

class SandboxEnv {
 public:
  // Host.cfg that looks the application server up on the sandbox's dispatch
  // server (IP = the address, IP1 empty).
  static std::string LookupHostCfg(const std::string& listen);

  // Writes `host_cfg` (LookupHostCfg when empty), points the root folder at
  // the temporary installation, starts the sandbox (options.listen is the
  // address) and installs a fresh data module as DM.
  explicit SandboxEnv(sandbox::SandboxOptions options, std::string host_cfg = "");
  // Removes DM, clears the logged-in flag and the root override, stops the
  // sandbox.
  ~SandboxEnv();
  SandboxEnv(const SandboxEnv&) = delete;
  SandboxEnv& operator=(const SandboxEnv&) = delete;

  // Options without an admin interface, seeded with the demo data.
  static sandbox::SandboxOptions Quiet(const std::string& listen);

  sandbox::Sandbox& Box() { return *box_; }
  bool Running() const { return box_ != nullptr; }
  const std::string& Listen() const { return options_.listen; }
  const TempDir& Root() const { return root_; }
  TDM& Dm() { return *dm_; }
  std::filesystem::path HostCfg() const { return root_ / "Conf" / "Host.cfg"; }
  void WriteHostCfg(const std::string& text);

  // Stops the servers (connections drop) and starts them again with the same
  // options and a fresh database.
  void StopServer();
  void StartServer();

  // Runs SQL against the sandbox's database.
  void Sql(const std::string& sql);
  // Remote calls of `method` in the sandbox's call log.
  int CountCalls(const std::string& method);
  // Parameters of the calls of `method` (command 9) or of a command ("16"),
  // oldest first.
  std::vector<nlohmann::json> Calls(const std::string& method_or_command);

 private:
  sandbox::SandboxOptions options_;
  TempDir root_;
  std::unique_ptr<sandbox::Sandbox> box_;
  std::unique_ptr<TDM> dm_;
};

}  // namespace kx::test
