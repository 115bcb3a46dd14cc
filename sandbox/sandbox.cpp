#include "sandbox/sandbox.h"

#include "sandbox/admin_http.h"
#include "sandbox/protocol_server.h"

namespace kx::sandbox {

Sandbox::Sandbox(SandboxOptions options)
    : options_(std::move(options)),
      db_(options_.db_path, options_.seed),
      simulator_(db_, options_.simulator) {
  shared_.reset(new ServerShared{db_, faults_, {}, options_.limits, options_.verbose});
  app_ = std::make_unique<ProtocolServer>(ServerRole::kApplication, *shared_);
  dispatch_ = std::make_unique<ProtocolServer>(ServerRole::kDispatch, *shared_);
  admin_ = std::make_unique<AdminServer>(AdminTargets{
      db_, faults_, *app_, *dispatch_, simulator_, [this] { return Status(); },
      [this](Seed seed) { Reset(seed); }});
}

Sandbox::~Sandbox() { Stop(); }

void Sandbox::Start() {
  if (started_) return;
  try {
    app_->Start(options_.listen, options_.app_port);
    shared_->address = ServerAddress{options_.listen, app_->port()};
    dispatch_->Start(options_.listen, options_.dispatch_port);
    if (options_.admin_port >= 0) admin_->Start(AdminHost(options_.listen), options_.admin_port);
  } catch (...) {
    admin_->Stop();
    dispatch_->Stop();
    app_->Stop();
    throw;
  }
  if (options_.simulate) simulator_.Start();
  started_ = true;
}

void Sandbox::Stop() {
  simulator_.Stop();
  if (admin_) admin_->Stop();
  if (dispatch_) dispatch_->Stop();
  if (app_) app_->Stop();
  started_ = false;
}

int Sandbox::app_port() const { return app_->port(); }
int Sandbox::dispatch_port() const { return dispatch_->port(); }
int Sandbox::admin_port() const { return admin_->port(); }

int Sandbox::Push(const std::vector<Variant>& values, int connection) {
  return app_->Push(values, connection);
}

void Sandbox::Reset(Seed seed) {
  auto lock = db_.Lock();
  faults_.Clear();
  db_.Reset(seed);
  simulator_.Forget();
}

nlohmann::json Sandbox::Status() {
  nlohmann::json connections = app_->Connections();
  for (auto& c : dispatch_->Connections()) connections.push_back(c);
  return {{"listen", options_.listen},
          {"app_port", app_->port()},
          {"dispatch_port", dispatch_->port()},
          {"admin_port", options_.admin_port >= 0 ? nlohmann::json(admin_->port()) : nlohmann::json()},
          {"db", options_.db_path},
          {"seed", SeedName(db_.seed())},
          {"simulate", simulator_.Running()},
          {"ticks", simulator_.Ticks()},
          {"connections", connections}};
}

}  // namespace kx::sandbox
