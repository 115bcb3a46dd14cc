/*
 * Sets up and tears down a temporary installation that points the client library at an in-process
 * sandbox. It also exposes the sandbox's call log through SQL queries, each run under the database
 * lock.
 */
#include "tests/support/sandbox_env.h"

#include <cctype>

#include "clientlib/global_context.h"
#include "clientlib/settings.h"

namespace kx::test {

std::string SandboxEnv::LookupHostCfg(const std::string& listen) {
  return "[Host]\r\nIP=" + listen + "\r\nIP1=\r\n";
}

sandbox::SandboxOptions SandboxEnv::Quiet(const std::string& listen) {
  sandbox::SandboxOptions o;
  o.listen = listen;
  // -1 is the admin port that Quiet uses for "no admin interface".
  o.admin_port = -1;
  o.seed = sandbox::Seed::Demo;
  return o;
}

SandboxEnv::SandboxEnv(sandbox::SandboxOptions options, std::string host_cfg)
    : options_(std::move(options)) {
  std::filesystem::create_directories(root_ / "Bin");
  WriteHostCfg(host_cfg.empty() ? LookupHostCfg(options_.listen) : host_cfg);
  // The root override is set before the server starts and before TDM is created, so both see the
  // temporary installation.
  SetRootFolderOverride(root_.path().string());
  StartServer();
  dm_ = std::make_unique<TDM>();
  DM = dm_.get();
  LoggedIn = false;
}

SandboxEnv::~SandboxEnv() {
  // DM is cleared before the module is freed, so the global never points at a destroyed TDM.
  DM = nullptr;
  dm_.reset();
  LoggedIn = false;
  SetRootFolderOverride("");
  StopServer();
}

void SandboxEnv::WriteHostCfg(const std::string& text) { WriteFile(HostCfg(), text); }

void SandboxEnv::StopServer() {
  // The check lets StopServer run twice, for example from a test and then from the destructor.
  if (box_) box_->Stop();
  box_.reset();
}

void SandboxEnv::StartServer() {
  box_ = std::make_unique<sandbox::Sandbox>(options_);
  box_->Start();
}

void SandboxEnv::Sql(const std::string& sql) {
  auto lock = box_->db().Lock();
  box_->db().Exec(sql);
}

int SandboxEnv::CountCalls(const std::string& method) {
  auto lock = box_->db().Lock();
  auto q = box_->db().Prepare("SELECT count(*) FROM call_log WHERE method = ?");
  q.Bind(1, method);
  // With no row, the result is 0.
  return q.Step() ? static_cast<int>(q.Int(0)) : 0;
}

std::vector<nlohmann::json> SandboxEnv::Calls(const std::string& what) {
  auto lock = box_->db().Lock();
  // A first character that is a digit selects the command column. "16" binds the integer 16,
  // std::stoi ignores trailing text, and an empty string is taken as a method name.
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
    // An empty params column gives a null JSON value; any other text must parse as JSON.
    out.push_back(text.empty() ? nlohmann::json() : nlohmann::json::parse(text));
  }
  return out;
}

}  // namespace kx::test
