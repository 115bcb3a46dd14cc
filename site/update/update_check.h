// The two update checks as decisions without windows: the start-up check
// (update descriptor from the web host) and the client update check after the
// login (product file of the update server). The hooks act on the decision:
// start an installer, open a window, start the background download.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "clientlib/settings.h"

namespace kx::update {

// --- start-up update check -------------------------------------------------------

struct UpdateDescriptor {
  std::string Ver;
  int IsForce = 0;
  std::string DownloadUrl;
  std::string FileName;
};
// The JSON update descriptor; each key optional. Nothing (and the reason in
// `error`) when the text is no JSON object or "IsForce" holds no integer.
std::optional<UpdateDescriptor> ParseUpdateDescriptor(std::string_view text, std::string* error);

// "major.minor.build" from a file version "a.b.c.d" (the third number left
// out); "0.0.0.0" when there is no version.
std::string VersionText(std::string_view file_version);
// The file name of a program path up to its first ".".
std::string ProgramBaseName(std::string_view program_path);

struct StartUpInputs {
  std::string WebHost;          // by IsTest: 10 the test web host
  std::string BaseName;         // "ZIReze_ZENTA"
  std::string Version;          // VersionText of the program
  std::string InstallerFolder;  // with a trailing "/"
};
// From Host.cfg, the running program and the local application data folder
// ($XDG_DATA_HOME/Kestrix/<base name>/Update/).
StartUpInputs DefaultStartUpInputs();
std::string DescriptorUrl(const StartUpInputs& in);

enum class StartUpAction {
  None,                // nothing offered, an equal version, an error
  RunInstaller,        // the offered installer already lies in the folder
  ForcedUpdate,        // the forced-update window downloads it
  BackgroundDownload,  // downloaded in the background for the next start
};
struct StartUpDecision {
  StartUpAction Action = StartUpAction::None;
  std::string InstallerPath;  // RunInstaller
  std::string DownloadUrl;
  std::string InstallerFolder;
  std::string Reason;  // why nothing happens (for the debug log), or empty
};
// Fetches the descriptor (GET, redirects followed, read time-out 30 s) and
// decides. Never throws.
StartUpDecision CheckStartUpUpdate(const StartUpInputs& in);
// The decision for a descriptor text already fetched.
StartUpDecision DecideStartUpUpdate(const StartUpInputs& in, std::string_view descriptor_text);

// --- client update check -----------------------------------------------------------

inline constexpr int kSiteProductCode = 4002;
inline constexpr int kSiteProductLine = 1;
inline constexpr int kUpdaterKind = 1;
inline constexpr std::string_view kProductRegistryKey = "SOFTWARE\\Kestrix\\ZENTAZIReze";
inline constexpr std::string_view kProductAppId = "{5D0B8C7A-3E41-4F2B-9A6C-1E7D2F40B35C}";
inline constexpr std::string_view kProductFolder = "ZENTAZIReze";
inline constexpr std::string_view kDefaultInstaller = "setupvms_zenta.exe";
inline constexpr std::string_view kEmptyInstallerName = "setupvms.exe";
inline constexpr std::string_view kUpdateFolderName = "Kestrix Update";
inline constexpr int kUpdatePort = 8028;

struct ClientUpdateInputs {
  std::string DanWei;
  std::string IsTestText;
  Endpoints Hosts;
  std::string RootFolder;       // the installation root, trailing "/"
  std::string DocumentsFolder;  // My Documents, no trailing "/"
  std::string RegistryFile;     // the registry stand-in
};
// From Host.cfg, the installation root, the shell folders and the registry.
ClientUpdateInputs DefaultClientUpdateInputs();

// "http://" + update host + ":8028/dl/pc/": the test update host whenever
// IsTest has a value ("0" included).
std::string UpdateServer(const ClientUpdateInputs& in);

enum class ClientUpdateAction {
  None,    // no offered version, or the installed one
  Failed,  // the product file could not be fetched: message, then the end
  Update,  // the client-update window downloads and starts the installer
};
struct ClientUpdateDecision {
  ClientUpdateAction Action = ClientUpdateAction::None;
  int ErrorNumber = 0;        // Failed: the curl code, else the HTTP status
  std::string Error;          // Failed: the reason, for the debug log
  std::string InstallerName;  // Update: may be empty ("setupvms.exe" then)
  std::string ServerFolder;   // update server + product folder + "/"
  std::string DownloadFolder;  // My Documents/Kestrix Update/ZENTAZIReze/
  std::string Installed;
  std::string Offered;
};
// Steps 1 to 6: the registry values, the installed version, the product file
// fetched into its cache (read time-out 5 s), the offered version. Never
// throws.
ClientUpdateDecision CheckClientUpdate(const ClientUpdateInputs& in);

}  // namespace kx::update
