/*
 * Turns two server answers into update decisions. The start-up path fetches a JSON descriptor,
 * parses it with ParseUpdateDescriptor and lets DecideStartUpUpdate choose between a stored
 * installer, the forced window and a background download. The client path fills two registry
 * values, reads the installed version, caches the product file from the update server and compares
 * its offered version. Both return a decision value for the hooks to act on.
 */
#include "site/update/update_check.h"

#include <cctype>
#include <charconv>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <limits>

#include <nlohmann/json.hpp>

#include "clientlib/dm.h"
#include "clientlib/ini_file.h"
#include "kxhttp/http.h"
#include "platform/guid.h"
#include "platform/registry_file.h"
#include "platform/shell_folders.h"
#include "site/update/installer_start.h"
#include "site/update/segmented_download.h"

namespace kx::update {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Whole-text integer with an optional leading '+': "+2" gives 2, while "", "+", " 2" and "2x" give
// nothing, since from_chars must consume every character.
std::optional<int> IntegerText(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  int v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (s.empty() || ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// Strings come back as they are, null or absent keys as empty, any other value as its JSON text
// (12 gives "12", true gives "true").
std::string Text(const nlohmann::json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return {};
  if (it->is_string()) return it->get<std::string>();
  return it->dump();
}

}  // namespace

std::optional<UpdateDescriptor> ParseUpdateDescriptor(std::string_view text, std::string* error) {
  // Parses without exceptions: a syntax error yields a discarded value, which is rejected below
  // together with arrays and scalars.
  const auto j = nlohmann::json::parse(text, nullptr, false);
  if (j.is_discarded() || !j.is_object()) {
    if (error) *error = "the update descriptor is no JSON object";
    return std::nullopt;
  }
  UpdateDescriptor d;
  d.Ver = Text(j, "Ver");
  d.DownloadUrl = Text(j, "DownloadUrl");
  d.FileName = Text(j, "FileName");
  auto force = j.find("IsForce");
  if (force != j.end() && !force->is_null()) {
    std::optional<int> v;
    // Only JSON integers in int range or integer strings count; 2.0, true or "two" reject the
    // whole descriptor.
    if (force->is_number_integer()) {
      const auto n = force->get<int64_t>();
      if (n >= std::numeric_limits<int>::min() && n <= std::numeric_limits<int>::max()) v = int(n);
    } else if (force->is_string()) {
      v = IntegerText(force->get<std::string>());
    }
    if (!v) {
      if (error) *error = "IsForce is no integer: " + force->dump();
      return std::nullopt;
    }
    d.IsForce = *v;
  }
  return d;
}

std::string VersionText(std::string_view file_version) {
  std::string parts[4];
  int n = 0;
  size_t start = 0;
  while (n < 4 && start <= file_version.size()) {
    const size_t dot = file_version.find('.', start);
    parts[n++] = std::string(file_version.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (file_version.empty() || n < 4) return "0.0.0.0";
  return parts[0] + "." + parts[1] + "." + parts[3];
}

std::string ProgramBaseName(std::string_view program_path) {
  std::string name = fs::path(program_path).filename().string();
  // Cuts at the first dot, not at the extension: "ZIReze_ZENTA.bin.old" gives "ZIReze_ZENTA".
  const size_t dot = name.find('.');
  return dot == std::string::npos ? name : name.substr(0, dot);
}

StartUpInputs DefaultStartUpInputs() {
  StartUpInputs in;
  in.WebHost = SelectPlatformHosts(ReadEndpoints(), ReadIsTest()).WebHost;
  in.BaseName = ProgramBaseName(OwnFileName());
  in.Version = VersionText(TDM::ProgramVersion());
  in.InstallerFolder = platform::LocalAppDataFolder() + "/Kestrix/" + in.BaseName + "/Update/";
  return in;
}

std::string DescriptorUrl(const StartUpInputs& in) {
  return "http://" + in.WebHost + "/dl/pc/" + in.BaseName + "/update.txt";
}

StartUpDecision DecideStartUpUpdate(const StartUpInputs& in, std::string_view descriptor_text) {
  StartUpDecision out;
  std::string error;
  const auto d = ParseUpdateDescriptor(descriptor_text, &error);
  if (!d) {
    out.Reason = error;
    return out;
  }
  // A missing IsForce stays 0, so a descriptor without it never leads to an update.
  if (d->Ver.empty() || d->Ver == in.Version || d->IsForce == 0) {
    out.Reason = "no update (offered \"" + d->Ver + "\", running " + in.Version + ")";
    return out;
  }
  // The installer is stored and started under these names: a name that
  // leaves the folder is refused.
  if (!SafeFileName(d->FileName) || !SafeFileName(LastUrlSegment(d->DownloadUrl))) {
    out.Reason = "unsafe installer name \"" + d->FileName + "\" / \"" + d->DownloadUrl + "\"";
    return out;
  }
  out.DownloadUrl = d->DownloadUrl;
  out.InstallerFolder = in.InstallerFolder;
  // The existence check uses FileName, while the download stores under the address's last segment;
  // both names passed the check above.
  const std::string installer = in.InstallerFolder + d->FileName;
  std::error_code ec;
  // A failed existence check counts as absent and leads to a download.
  if (fs::exists(installer, ec)) {
    out.Action = StartUpAction::RunInstaller;
    out.InstallerPath = installer;
  } else if (d->IsForce == 2) {
    out.Action = StartUpAction::ForcedUpdate;
  } else {
    out.Action = StartUpAction::BackgroundDownload;
  }
  return out;
}

StartUpDecision CheckStartUpUpdate(const StartUpInputs& in) {
  http::Request r;
  r.Url = DescriptorUrl(in);
  r.UserAgent = std::string(kUpdateUserAgent);
  r.FollowRedirects = true;
  r.ReadTimeout = 30000ms;
  const http::Result res = http::Perform(r);
  // A transport failure and any non-2xx status both give None with the reason, so no decision is
  // made from an error page.
  if (!res.Ok() || res.Status < 200 || res.Status >= 300) {
    StartUpDecision out;
    out.Reason = "update descriptor " + r.Url + ": " + res.Describe();
    return out;
  }
  return DecideStartUpUpdate(in, res.Body);
}

// --- client update check -----------------------------------------------------------

ClientUpdateInputs DefaultClientUpdateInputs() {
  ClientUpdateInputs in;
  in.DanWei = ReadDanwei();
  in.IsTestText = ReadIsTestText();
  in.Hosts = ReadEndpoints();
  in.RootFolder = RootFolder();
  in.DocumentsFolder = platform::MyDocumentsFolder();
  in.RegistryFile = platform::CurrentUserRegistryFile();
  return in;
}

std::string UpdateServer(const ClientUpdateInputs& in) {
  const std::string& host = in.IsTestText.empty() ? in.Hosts.Update : in.Hosts.TestUpdate;
  return "http://" + host + ":" + std::to_string(kUpdatePort) + "/dl/pc/";
}

ClientUpdateDecision CheckClientUpdate(const ClientUpdateInputs& in) {
  ClientUpdateDecision out;
  out.ServerFolder = UpdateServer(in) + std::string(kProductFolder) + "/";
  const std::string cache_folder =
      in.DocumentsFolder + "/" + std::string(kUpdateFolderName) + "/" + std::string(kProductFolder);
  out.DownloadFolder = cache_folder + "/";

  // The product entry's values; a missing registry folder is created.
  {
    std::error_code ec;
    // The folder is created before IniFile opens the file; a creation error is not checked.
    fs::create_directories(fs::path(in.RegistryFile).parent_path(), ec);
    IniFile registry(in.RegistryFile);
    const std::string key(kProductRegistryKey);
    // Existing values are kept and only empty or missing ones are filled, so USERID is generated
    // once per registry file.
    if (registry.ReadString(key, "APPID", "").empty()) {
      registry.WriteString(key, "APPID", kProductAppId);
    }
    if (registry.ReadString(key, "USERID", "").empty()) {
      registry.WriteString(key, "USERID", platform::NewGuidText());
    }
  }

  // A missing file or key reads as "1.0".
  out.Installed = IniFile(in.RootFolder + "Conf/Product.conf").ReadString("Default", "Ver", "1.0");

  const std::string cached = cache_folder + "/Product.conf";
  std::error_code ec;
  fs::create_directories(cache_folder, ec);
  http::Request r;
  r.Url = out.ServerFolder + "Product.conf";
  r.UserAgent = std::string(kUpdateUserAgent);
  r.FollowRedirects = true;
  r.ReadTimeout = 5000ms;
  const http::Result res = http::Perform(r);
  bool stored = false;
  if (res.Ok() && res.Status >= 200 && res.Status < 300) {
    std::ofstream f(cached, std::ios::binary | std::ios::trunc);
    f.write(res.Body.data(), std::streamsize(res.Body.size()));
    f.close();
    // Success is judged after close, so a failed final flush also counts as a failed write.
    stored = !f.fail();
  }
  if (!stored) {
    // Drops any older cached copy, so a failed fetch leaves no stale product file behind.
    fs::remove(cached, ec);
    out.Action = ClientUpdateAction::Failed;
    // A transport failure gives the curl code, a non-2xx status the status itself (404 gives 404),
    // and a failed write 0.
    out.ErrorNumber = !res.Ok() ? res.CurlCode : res.Status >= 300 || res.Status < 200 ? int(res.Status) : 0;
    out.Error = r.Url + ": " + (!res.Ok() || res.Status >= 300 ? res.Describe() : "cannot write " + cached);
    return out;
  }

  IniFile product(cached);
  // A DanWei-specific version wins, with its installer from File<DanWei>, which may be empty;
  // without one, the plain Ver and the default installer apply.
  if (!in.DanWei.empty()) {
    out.Offered = product.ReadString("Default", "Ver" + in.DanWei, "");
    if (!out.Offered.empty()) out.InstallerName = product.ReadString("Default", "File" + in.DanWei, "");
  }
  if (out.Offered.empty()) {
    out.Offered = product.ReadString("Default", "Ver", "");
    out.InstallerName = std::string(kDefaultInstaller);
  }
  if (out.Offered.empty() || out.Offered == out.Installed) return out;
  out.Action = ClientUpdateAction::Update;
  return out;
}

}  // namespace kx::update
