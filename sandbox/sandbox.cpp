/*
 * Assembles the sandbox around one database, fault table, simulator and store of update files. The
 * constructor wires both protocol servers to one ServerShared, gives the admin server references
 * and callbacks into this object, and registers the web and update routes. Start brings up the
 * application listener first, then dispatch, admin, web and update, and starts the simulator last.
 * Stop takes them down in the reverse order. Reset holds the database lock while it clears faults
 * and files and reseeds.
 */
#include "sandbox/sandbox.h"

#include "sandbox/admin_http.h"
#include "sandbox/http_listener.h"
#include "sandbox/protocol_server.h"
#include "sandbox/companion_pages.h"
#include "sandbox/web_server.h"

namespace kx::sandbox {

// Members initialise in declaration order, so options_ is filled before db_ and simulator_ read
// it, and db_ exists before the simulator takes its reference.
Sandbox::Sandbox(SandboxOptions options)
    : options_(std::move(options)),
      db_(options_.db_path, options_.seed),
      simulator_(db_, options_.simulator) {
  // Both protocol servers read this one ServerShared. Its address stays empty until Start knows
  // the application port.
  shared_.reset(new ServerShared{db_, faults_, {}, options_.limits, options_.verbose});
  app_ = std::make_unique<ProtocolServer>(ServerRole::kApplication, *shared_);
  dispatch_ = std::make_unique<ProtocolServer>(ServerRole::kDispatch, *shared_);
  admin_ = std::make_unique<AdminServer>(AdminTargets{
      db_, faults_, *app_, *dispatch_, simulator_, [this] { return Status(); },
      [this](Seed seed) { Reset(seed); }, update_files_,
      [this](const std::string& path) { return UpdateUrl(path); }});
  web_ = std::make_unique<HttpListener>("web side");
  AddWebRoutes(*web_, db_);
  AddCompanionPages(*web_);
  update_ = std::make_unique<HttpListener>("update server");
  AddUpdateRoutes(*update_, update_files_);
  // Reads the seed the database was opened with. Reset calls it again after clearing the files.
  SeedUpdateFiles();
}

void Sandbox::SeedUpdateFiles() {
  // The demo site's product file offers the version a fresh installation
  // reports (no Conf/Product.conf reads "1.0"): no update after the login.
  if (db_.seed() == Seed::Demo) update_files_.Put(kProductFilePath, "[Default]\r\nVer=1.0\r\n");
}

Sandbox::~Sandbox() { Stop(); }

void Sandbox::Start() {
  if (started_) return;
  try {
    app_->Start(options_.listen, options_.app_port);
    // Set after the application listener is bound and before dispatch starts. A lookup on the
    // dispatch port then answers the real application port even when app_port is 0.
    shared_->address = ServerAddress{options_.listen, app_->port()};
    dispatch_->Start(options_.listen, options_.dispatch_port);
    if (options_.admin_port >= 0) admin_->Start(AdminHost(options_.listen), options_.admin_port);
    if (options_.web_port >= 0) web_->Start(options_.listen, options_.web_port);
    if (options_.update_port >= 0) update_->Start(options_.listen, options_.update_port);
  } catch (...) {
    update_->Stop();
    web_->Stop();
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
  if (update_) update_->Stop();
  if (web_) web_->Stop();
  if (admin_) admin_->Stop();
  if (dispatch_) dispatch_->Stop();
  if (app_) app_->Stop();
  started_ = false;
}

int Sandbox::app_port() const { return app_->port(); }
int Sandbox::dispatch_port() const { return dispatch_->port(); }
int Sandbox::admin_port() const { return admin_->port(); }
int Sandbox::web_port() const { return web_->port(); }
int Sandbox::update_port() const { return update_->port(); }

std::string Sandbox::UpdateUrl(const std::string& path) const {
  return "http://" + options_.listen + ":" + std::to_string(update_->port()) + path;
}

void Sandbox::PublishUpdate(const std::string& program, const std::string& ver, int is_force,
                            const std::string& file_name, std::string data) {
  // For program "P" and file "setup.exe", the file lands at /dl/pc/P/setup.exe and DownloadUrl
  // names that path on the update listener's port.
  const std::string path = "/dl/pc/" + program + "/" + file_name;
  update_files_.Put(path, std::move(data));
  const nlohmann::json descriptor = {{"Ver", ver},
                                     {"IsForce", std::to_string(is_force)},
                                     {"DownloadUrl", UpdateUrl(path)},
                                     {"FileName", file_name}};
  PutUpdateDescriptor(db_, program, descriptor.dump());
}

int Sandbox::Push(const std::vector<Variant>& values, int connection) {
  return app_->Push(values, connection);
}

void Sandbox::Reset(Seed seed) {
  // The lock is held across every step, Forget included, so no simulator tick runs between the
  // reseed and dropping the old queue lengths.
  auto lock = db_.Lock();
  faults_.Clear();
  update_files_.Clear();
  db_.Reset(seed);
  SeedUpdateFiles();
  simulator_.Forget();
}

nlohmann::json Sandbox::Status() {
  nlohmann::json connections = app_->Connections();
  for (auto& c : dispatch_->Connections()) connections.push_back(c);
  return {{"listen", options_.listen},
          {"app_port", app_->port()},
          {"dispatch_port", dispatch_->port()},
          {"admin_port", options_.admin_port >= 0 ? nlohmann::json(admin_->port()) : nlohmann::json()},
          {"web_port", options_.web_port >= 0 ? nlohmann::json(web_->port()) : nlohmann::json()},
          {"update_port", options_.update_port >= 0 ? nlohmann::json(update_->port()) : nlohmann::json()},
          {"db", options_.db_path},
          {"seed", SeedName(db_.seed())},
          {"simulate", simulator_.Running()},
          {"ticks", simulator_.Ticks()},
          {"connections", connections}};
}

}  // namespace kx::sandbox
