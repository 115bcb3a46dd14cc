/*
 * Sets up the one sandbox environment that the site client's tests share, and a recorder for the
 * client's side effects. Env builds a SiteEnv on its first call; the constructor starts with a
 * Host.cfg that holds only endpoints at the listen address. Fresh resets the server data, the
 * connections, the global context, the login flag, Host.cfg and the model folder between cases.
 * InstallModule and Journal both work inside that model folder. SiteUiRecorder swaps in recording
 * hooks for its lifetime, and its destructor puts empty hooks back.
 */
#include "tests/site/site_env.h"

#include <sstream>

#include "clientlib/global_context.h"
#include "site/shell/shell_hooks.h"
#include "site/shell/site_ui.h"

namespace kx::test {

std::string SiteEnv::HostCfgText(const std::string& listen, const std::string& extra) {
  // The extra lines land in the [Host] section, and only Web gets a port appended. For listen
  // "h:1" and no extra lines, the result is
  // "[Host]\n\n[Endpoints]\nApi=h:1\nWeb=h:1:9\nUpdate=h:1\n".
  return "[Host]\n" + extra + "\n[Endpoints]\nApi=" + listen + "\nWeb=" + listen + ":9\nUpdate=" + listen + "\n";
}

SiteEnv::SiteEnv(std::string listen)
    : SandboxEnv(Quiet(listen), HostCfgText(listen, "")) {
  // Tests that never call Fresh still find the model folder.
  std::filesystem::create_directories(Model());
}

void SiteEnv::Fresh(const std::string& extra_host_cfg) {
  if (!Running()) StartServer();
  Box().Reset(sandbox::Seed::Demo);
  // The callbacks are cleared before Close, so anything the close raises reaches no handler left
  // by an earlier test.
  if (DM->MainConnection) {
    DM->MainConnection->OnServerPush = nullptr;
    DM->MainConnection->OnDisconnect = nullptr;
    DM->MainConnection->Close();
  }
  if (DM->DispatchConnection) DM->DispatchConnection->Close();
  // Login state is reset along with the connections, so the next case starts logged out.
  Global = ContextValues{};
  LoggedIn = false;
  WriteHostCfg(HostCfgText(Listen(), extra_host_cfg));
  // The list is static, so the pointer it hands over stays valid after Fresh returns.
  static const QStringList none;
  SetCommandLineParamsForTesting(&none);
  // Removing the folder and creating it again empties it of modules and journals from earlier
  // cases.
  std::filesystem::remove_all(Model());
  std::filesystem::create_directories(Model());
}

void SiteEnv::InstallModule(const std::string& name, const std::string& settings) {
  std::filesystem::copy_file(KX_SAMPLE_MODULE, Model() / name,
                             std::filesystem::copy_options::overwrite_existing);
  if (!settings.empty()) {
    // "VMSRegister.so" gives "VMSRegister.ini". A name with no dot keeps its whole text, because
    // rfind returns npos.
    const std::string stem = name.substr(0, name.rfind('.'));
    WriteFile(Model() / (stem + ".ini"), "[Sample]\n" + settings + "\n");
  }
}

std::vector<std::string> SiteEnv::Journal() const {
  std::vector<std::string> out;
  const auto path = Model() / "modules.journal";
  // Before any module has written to the journal there is no file, and the result is empty.
  if (!std::filesystem::exists(path)) return out;
  std::istringstream in(ReadFile(path));
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

SiteEnv& Env() {
  // This function-local static is built once, on the first call, and lives until the program
  // exits.
  static SiteEnv env(KX_TEST_LISTEN);
  return env;
}

SiteUiRecorder::SiteUiRecorder() {
  Env();  // the data module whose opener is replaced
  SetApplicationTerminateHook([this] { ++quits; });
  SetProcessStarter([this](const std::string& program, const std::vector<std::string>& args,
                           const std::vector<std::string>& environment) {
    starts.push_back({program, args, environment});
    // Every start is reported as a success, but nothing is run.
    return true;
  });
  if (DM) DM->SetUrlOpener([this](const std::string& address) { opened.push_back(address); });
}

SiteUiRecorder::~SiteUiRecorder() {
  // Empty hooks are put back so that no later code calls into this object after it is destroyed.
  SetApplicationTerminateHook({});
  SetProcessStarter({});
  if (DM) DM->SetUrlOpener({});
}

}  // namespace kx::test
