// Shared set-up of the site client's window tests: the in-process sandbox
// environment with a Host.cfg whose endpoints point the client at it, and a
// recorder that adds the site client's application endings, program starts
// and opened addresses to the message boxes and process endings.
#pragma once

#include <string>
#include <vector>

#include "tests/support/qt/ui_recorder.h"
#include "tests/support/qt/wait.h"
#include "tests/support/sandbox_env.h"

namespace kx::test {

class SiteEnv : public SandboxEnv {
 public:
  explicit SiteEnv(std::string listen);

  std::filesystem::path Model() const { return Root() / "model"; }

  // Demo data with an empty call log, connections closed, an empty global
  // context, Host.cfg with only the endpoints (plus `extra` lines), no
  // command-line parameters, an empty model folder.
  void Fresh(const std::string& extra_host_cfg = "");
  void Arm(sandbox::FaultSpec fault) { Box().faults().Arm(std::move(fault)); }

  // Copies the sample module into model/ as `name`, with ini lines.
  void InstallModule(const std::string& name, const std::string& settings = "");
  std::vector<std::string> Journal() const;

 private:
  static std::string HostCfgText(const std::string& listen, const std::string& extra);
};

// The environment of this test program (created on first use).
SiteEnv& Env();

class SiteUiRecorder : public UiRecorder {
 public:
  struct Start {
    std::string program;
    std::vector<std::string> arguments;
    std::vector<std::string> environment;  // set on top of ours
  };
  SiteUiRecorder();
  ~SiteUiRecorder() override;
  std::vector<Start> starts;
  int quits = 0;
  std::vector<std::string> opened;  // addresses opened through DM
};

}  // namespace kx::test
