#include "tests/site/site_env.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <sstream>

#include "clientlib/global_context.h"
#include "clientlib/settings.h"
#include "site/shell/shell_hooks.h"
#include "site/shell/site_ui.h"

namespace kx::test {

SiteEnv::SiteEnv(std::string listen) : listen_(std::move(listen)) {
  std::filesystem::create_directories(root_ / "Bin");
  std::filesystem::create_directories(root_ / "model");
  SetRootFolderOverride(root_.path().string());
  WriteHostCfg("");
  StartServer();
  dm_ = std::make_unique<TDM>();
  DM = dm_.get();
}

SiteEnv::~SiteEnv() {
  DM = nullptr;
  dm_.reset();
  box_.reset();
}

void SiteEnv::WriteHostCfg(const std::string& extra) {
  WriteFile(HostCfg(), "[Host]\n" + extra + "\n[Endpoints]\nApi=" + listen_ + "\nWeb=" + listen_ +
                           ":9\n");
}

void SiteEnv::Fresh(const std::string& extra_host_cfg) {
  if (!box_) StartServer();
  box_->Reset(sandbox::Seed::Demo);
  if (DM->MainConnection) {
    DM->MainConnection->OnServerPush = nullptr;
    DM->MainConnection->OnDisconnect = nullptr;
    DM->MainConnection->Close();
  }
  if (DM->DispatchConnection) DM->DispatchConnection->Close();
  Global = ContextValues{};
  LoggedIn = false;
  WriteHostCfg(extra_host_cfg);
  static const QStringList none;
  SetCommandLineParamsForTesting(&none);
  std::filesystem::remove_all(Model());
  std::filesystem::create_directories(Model());
}

void SiteEnv::StopServer() {
  if (box_) box_->Stop();
  box_.reset();
}

void SiteEnv::StartServer() {
  sandbox::SandboxOptions o;
  o.listen = listen_;
  o.admin_port = -1;
  o.seed = sandbox::Seed::Demo;
  box_ = std::make_unique<sandbox::Sandbox>(o);
  box_->Start();
}

std::vector<nlohmann::json> SiteEnv::Calls(const std::string& what) {
  auto lock = box_->db().Lock();
  const bool command = !what.empty() && std::isdigit(static_cast<unsigned char>(what[0]));
  auto q = box_->db().Prepare(command ? "SELECT params FROM call_log WHERE command = ? ORDER BY id"
                                      : "SELECT params FROM call_log WHERE method = ? ORDER BY id");
  if (command)
    q.Bind(1, std::stoi(what));
  else
    q.Bind(1, what);
  std::vector<nlohmann::json> out;
  while (q.Step()) {
    const std::string text = q.Text(0);
    out.push_back(text.empty() ? nlohmann::json() : nlohmann::json::parse(text));
  }
  return out;
}

void SiteEnv::InstallModule(const std::string& name, const std::string& settings) {
  std::filesystem::copy_file(KX_SAMPLE_MODULE, Model() / name,
                             std::filesystem::copy_options::overwrite_existing);
  if (!settings.empty()) {
    const std::string stem = name.substr(0, name.rfind('.'));
    WriteFile(Model() / (stem + ".ini"), "[Sample]\n" + settings + "\n");
  }
}

std::vector<std::string> SiteEnv::Journal() const {
  std::vector<std::string> out;
  const auto path = Model() / "modules.journal";
  if (!std::filesystem::exists(path)) return out;
  std::istringstream in(ReadFile(path));
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

SiteEnv& Env() {
  static SiteEnv env(KX_TEST_LISTEN);
  return env;
}

UiRecorder::UiRecorder() {
  Env();  // the data module whose opener is replaced
  SetMessageBoxHook([this](QWidget*, const QString& text, const QString& caption,
                               QMessageBox::Icon icon, QMessageBox::StandardButtons buttons) {
    boxes.push_back({text, caption, icon, buttons});
    return answer;
  });
  SetTerminateHook([this] { ++terminations; });
  SetApplicationTerminateHook([this] { ++quits; });
  SetProcessStarter([this](const std::string& program, const std::vector<std::string>& args,
                           const std::vector<std::string>& environment) {
    starts.push_back({program, args, environment});
    return true;
  });
  if (DM) DM->SetUrlOpener([this](const std::string& address) { opened.push_back(address); });
}

UiRecorder::~UiRecorder() {
  SetMessageBoxHook({});
  SetTerminateHook({});
  SetApplicationTerminateHook({});
  SetProcessStarter({});
  if (DM) DM->SetUrlOpener({});
}

QStringList UiRecorder::Texts() const {
  QStringList out;
  for (const Box& b : boxes) out << b.text;
  return out;
}

bool WaitFor(const std::function<bool()>& done, int timeout_ms) {
  QElapsedTimer t;
  t.start();
  while (!done()) {
    if (t.elapsed() > timeout_ms) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(5);
  }
  return true;
}

}  // namespace kx::test
