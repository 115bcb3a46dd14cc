// Where the installation lies, the client configuration file Host.cfg, the
// built-in host names of the address service and the platform's endpoints.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "clientlib/ini_file.h"

namespace kx {

// --- Installation root -------------------------------------------------------

// The parent of the folder that holds the running program, with a trailing
// "/": "/opt/app/Bin/VMSWaitCar" gives "/opt/app/", "/Bin/P" gives "/".
// Empty when the program's path cannot be read (paths below it are then
// relative to the working folder).
std::string RootFolder();
// The same rule for any program path.
std::string RootFolderOf(std::string_view program_path);

// For tests and tools: the program path the root is computed from, or the
// root itself (a trailing "/" is added when missing). Empty text restores the
// running program's own path.
void SetProgramPathOverride(std::string program_path);
void SetRootFolderOverride(std::string root);

// RootFolder() + "Conf/Host.cfg".
std::string HostCfgPath();
IniFile HostCfg();

// --- Host.cfg ------------------------------------------------------------------

inline constexpr std::string_view kHostSection = "Host";
inline constexpr std::string_view kModelSection = "model";
inline constexpr std::string_view kEndpointsSection = "Endpoints";

// Host/IP, default empty: the address both connections are preset with.
std::string ConfiguredServerAddress();
// Host/IsTest, default 0; 10 selects the test platform.
int32_t ReadIsTest();
// Host/IsTest as text, default empty (the client update check only asks
// whether the key has a value).
std::string ReadIsTestText();
// Host/Danwei (also spelled "DanWei": the same key), default empty.
std::string ReadDanwei();
bool WriteDanwei(std::string_view enterprise_number);
// Host/User, default empty.
std::string ReadUser();
bool WriteUser(std::string_view user_name);
// model/count, default 0, and model/1 ... model/count, default empty.
int32_t ReadModelCount();
std::string ReadModelName(int32_t index);

// --- Port groups of the address service ----------------------------------------

inline constexpr int kFirstPortGroup = 4001;
inline constexpr int kLastPortGroup = 4006;
inline constexpr int kDispatchPort = 4002;

// The built-in default of a port group: the primary host for the key "IP",
// the secondary host for any other key; empty for a port outside 4001-4006.
std::string_view DefaultHostForPortGroup(int port, std::string_view key);
// Host/key of Host.cfg with the port group's built-in default.
std::string HostForPortGroup(int port, std::string_view key);

// --- Endpoints ----------------------------------------------------------------

inline constexpr std::string_view kWebHost = "www.kestrix.invalid";
inline constexpr std::string_view kApiHost = "api.kestrix.invalid";
inline constexpr std::string_view kTestWebHost = "test-www.kestrix.invalid";
inline constexpr std::string_view kTestApiHost = "test-api.kestrix.invalid";
inline constexpr std::string_view kUpdateHost = "update.kestrix.invalid";
inline constexpr std::string_view kTestUpdateHost = "test-update.kestrix.invalid";
inline constexpr std::string_view kCustomerServiceAddress = "https://service.kestrix.invalid/chat";
inline constexpr std::string_view kAgreementPath = "/agreement/agreement_kx.html";
inline constexpr std::string_view kPrivacyPath = "/agreement/private_policy_kx.html";
inline constexpr std::string_view kPurchaseAgreementPath = "/agreement/agreement_buy.html";

// The value of IsTest that selects the test platform.
inline constexpr int32_t kTestPlatform = 10;

struct Endpoints {
  std::string Web{kWebHost};
  std::string Api{kApiHost};
  std::string TestWeb{kTestWebHost};
  std::string TestApi{kTestApiHost};
  std::string Update{kUpdateHost};
  std::string TestUpdate{kTestUpdateHost};
  std::string CustomerService{kCustomerServiceAddress};
};

// The constants with the overrides of the [Endpoints] section of the file
// (keys Web, Api, TestWeb, TestApi, Update, TestUpdate, CustomerService; a
// missing or empty key keeps the constant). A web host may carry ":port".
Endpoints ReadEndpoints(const IniFile& file);
Endpoints ReadEndpoints();  // from Host.cfg

struct PlatformHosts {
  std::string WebHost;
  std::string ApiHost;
};

// IsTest 10 selects the test hosts, any other value the production hosts.
PlatformHosts SelectPlatformHosts(const Endpoints& endpoints, int32_t is_test);
// Both read from Host.cfg.
PlatformHosts ConfiguredPlatformHosts();

}  // namespace kx
