// Shared set-up of the site client's window tests: an installation root in a
// temporary folder whose Host.cfg points the client at an in-process
// kx-sandbox on the test program's own loopback address, the data module,
// and a recorder for message boxes, process endings and program starts.
#pragma once

#include <QMessageBox>
#include <QString>
#include <QStringList>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "clientlib/dm.h"
#include "sandbox/sandbox.h"
#include "tests/support/temp_dir.h"

namespace kx::test {

class SiteEnv {
 public:
  explicit SiteEnv(std::string listen);
  ~SiteEnv();

  sandbox::Sandbox& Box() { return *box_; }
  const std::string& Listen() const { return listen_; }
  const TempDir& Root() const { return root_; }
  std::filesystem::path HostCfg() const { return root_ / "Conf" / "Host.cfg"; }
  std::filesystem::path Model() const { return root_ / "model"; }

  // Demo data with an empty call log, connections closed, an empty global
  // context, Host.cfg with only the endpoints (plus `extra` lines), no
  // command-line parameters, an empty model folder.
  void Fresh(const std::string& extra_host_cfg = "");
  void StopServer();
  void StartServer();

  // Parameters of the calls of `method` (command 9) or of a command
  // ("16"), oldest first.
  std::vector<nlohmann::json> Calls(const std::string& method_or_command);
  int CountCalls(const std::string& method_or_command) { return int(Calls(method_or_command).size()); }
  void Arm(sandbox::FaultSpec fault) { box_->faults().Arm(std::move(fault)); }

  // Copies the sample module into model/ as `name`, with ini lines.
  void InstallModule(const std::string& name, const std::string& settings = "");
  std::vector<std::string> Journal() const;

 private:
  void WriteHostCfg(const std::string& extra);
  std::string listen_;
  TempDir root_;
  std::unique_ptr<sandbox::Sandbox> box_;
  std::unique_ptr<TDM> dm_;
};

// The environment of this test program (created on first use).
SiteEnv& Env();

// Records message boxes, process endings, application endings and program
// starts instead of showing, ending or starting them.
class UiRecorder {
 public:
  struct Box {
    QString text;
    QString caption;
    QMessageBox::Icon icon;
    QMessageBox::StandardButtons buttons;
  };
  struct Start {
    std::string program;
    std::vector<std::string> arguments;
    std::vector<std::string> environment;  // set on top of ours
  };
  UiRecorder();
  ~UiRecorder();
  std::vector<Box> boxes;
  std::vector<Start> starts;
  int terminations = 0;
  int quits = 0;
  QMessageBox::StandardButton answer = QMessageBox::Yes;
  std::vector<std::string> opened;  // addresses opened through DM
  QStringList Texts() const;
};

// Processes events until `done` or the time is up.
bool WaitFor(const std::function<bool()>& done, int timeout_ms = 10000);

}  // namespace kx::test
