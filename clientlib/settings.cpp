/*
 * Finds the installation root from the running program's path, or from overrides set through the
 * two setters, and reads and writes Host.cfg below that root. Each reader builds its own IniFile
 * from the current root path through HostCfg. Port groups have built-in host names that Host.cfg
 * keys replace. The [Endpoints] section replaces the built-in platform hosts key by key, and
 * SelectPlatformHosts then picks the test or the production pair.
 */
#include "clientlib/settings.h"

#include <mutex>

#include "clientlib/text_codec.h"
#include "platform/program_path.h"

namespace kx {
namespace {

// Shared by every thread and guarded by the mutex; an empty string in either field means that
// override is not set.
struct Overrides {
  std::mutex mutex;
  std::string program_path;
  std::string root;
};

Overrides& TheOverrides() {
  static Overrides o;
  return o;
}

// The folder part of a path, as a folder name without a trailing "/" except
// for the top folder itself.
std::string_view FolderOf(std::string_view path) {
  // "/opt/app/Bin/P" gives "/opt/app/Bin" and "/P" gives "/"; a path with no "/" at all gives
  // empty, which RootFolderOf treats as an unknown root.
  size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return {};
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

struct PortGroup {
  int port;
  std::string_view primary;
  std::string_view secondary;
};

constexpr PortGroup kPortGroups[] = {
    {4001, "app1.kestrix.invalid", "app2.kestrix.invalid"},
    {4002, "dispatch1.kestrix.invalid", "dispatch2.kestrix.invalid"},
    {4003, "svc4003-1.kestrix.invalid", "svc4003-2.kestrix.invalid"},
    {4004, "svc4004-1.kestrix.invalid", "svc4004-2.kestrix.invalid"},
    {4005, "svc4005-1.kestrix.invalid", "svc4005-2.kestrix.invalid"},
    {4006, "svc4006-1.kestrix.invalid", "svc4006-2.kestrix.invalid"},
};

// Only a value that is non-empty after trimming replaces the built-in default, so a key holding
// only blanks keeps the constant.
void Override(IniFile const& file, std::string_view key, std::string& value) {
  std::string v = Trim(file.ReadString(kEndpointsSection, key, ""));
  if (!v.empty()) value = std::move(v);
}

}  // namespace

// Goes up two folders. "/opt/app/Bin/VMSWaitCar" gives bin "/opt/app/Bin", then root "/opt/app",
// then "/opt/app/". "/Bin/P" gives bin "/Bin", then root "/". A relative "Bin/P" gives bin "Bin",
// which has no parent, so the result is empty.
std::string RootFolderOf(std::string_view program_path) {
  if (program_path.empty()) return {};
  std::string_view bin = FolderOf(program_path);
  if (bin.empty()) return {};
  std::string_view root = bin == "/" ? bin : FolderOf(bin);
  if (root.empty()) return {};
  std::string out(root);
  if (out.back() != '/') out += '/';
  return out;
}

// A root override wins outright. Otherwise the program-path override is copied under the lock and
// the path work runs after the lock is released. An empty override falls back to the platform's
// own program path.
std::string RootFolder() {
  Overrides& o = TheOverrides();
  std::string program;
  {
    std::lock_guard lock(o.mutex);
    if (!o.root.empty()) return o.root;
    program = o.program_path;
  }
  if (program.empty()) program = platform::ProgramPath();
  return RootFolderOf(program);
}

void SetProgramPathOverride(std::string program_path) {
  Overrides& o = TheOverrides();
  std::lock_guard lock(o.mutex);
  o.program_path = std::move(program_path);
}

void SetRootFolderOverride(std::string root) {
  // The slash is added before storing, so RootFolder can return the override unchanged; empty text
  // stays empty and so clears the override.
  if (!root.empty() && root.back() != '/') root += '/';
  Overrides& o = TheOverrides();
  std::lock_guard lock(o.mutex);
  o.root = std::move(root);
}

std::string HostCfgPath() { return RootFolder() + "Conf/Host.cfg"; }

IniFile HostCfg() { return IniFile(HostCfgPath()); }

std::string ConfiguredServerAddress() { return HostCfg().ReadString(kHostSection, "IP", ""); }

int32_t ReadIsTest() { return HostCfg().ReadInteger(kHostSection, "IsTest", 0); }

std::string ReadIsTestText() { return HostCfg().ReadString(kHostSection, "IsTest", ""); }

std::string ReadDanwei() { return HostCfg().ReadString(kHostSection, "Danwei", ""); }

bool WriteDanwei(std::string_view enterprise_number) {
  return HostCfg().WriteString(kHostSection, "Danwei", enterprise_number);
}

std::string ReadUser() { return HostCfg().ReadString(kHostSection, "User", ""); }

bool WriteUser(std::string_view user_name) {
  return HostCfg().WriteString(kHostSection, "User", user_name);
}

int32_t ReadModelCount() { return HostCfg().ReadInteger(kModelSection, "count", 0); }

std::string ReadModelName(int32_t index) {
  // Model keys are the decimal index itself, so index 3 reads the key "3" of the model section.
  return HostCfg().ReadString(kModelSection, std::to_string(index), "");
}

// Searches the fixed table of ports 4001 to 4006. The key is compared without case, so "ip" also
// selects the primary host; a port missing from the table gives an empty view.
std::string_view DefaultHostForPortGroup(int port, std::string_view key) {
  for (const PortGroup& g : kPortGroups)
    if (g.port == port) return EqualsNoCase(key, "IP") ? g.primary : g.secondary;
  return {};
}

std::string HostForPortGroup(int port, std::string_view key) {
  // The port group's built-in host is passed as ReadString's default for this key.
  return HostCfg().ReadString(kHostSection, key, DefaultHostForPortGroup(port, key));
}

Endpoints ReadEndpoints(const IniFile& file) {
  Endpoints e;
  Override(file, "Web", e.Web);
  Override(file, "Api", e.Api);
  Override(file, "TestWeb", e.TestWeb);
  Override(file, "TestApi", e.TestApi);
  Override(file, "Update", e.Update);
  Override(file, "TestUpdate", e.TestUpdate);
  Override(file, "CustomerService", e.CustomerService);
  return e;
}

Endpoints ReadEndpoints() { return ReadEndpoints(HostCfg()); }

PlatformHosts SelectPlatformHosts(const Endpoints& endpoints, int32_t is_test) {
  // Only exactly 10 selects the test pair; 0, 1 or any other value selects production.
  if (is_test == kTestPlatform) return {endpoints.TestWeb, endpoints.TestApi};
  return {endpoints.Web, endpoints.Api};
}

PlatformHosts ConfiguredPlatformHosts() {
  // One IniFile is read for both the endpoints and IsTest, instead of two HostCfg calls.
  IniFile file = HostCfg();
  return SelectPlatformHosts(ReadEndpoints(file), file.ReadInteger(kHostSection, "IsTest", 0));
}

}  // namespace kx
