// Where the stand-in for the registry under HKEY_CURRENT_USER lies: one ini
// file, each key path a section ("SOFTWARE\Kestrix\ZENTAZIReze"), each value a
// key of it. Read and written with the ini rules of the client library.
#pragma once

#include <string>

namespace kx::platform {

// $XDG_CONFIG_HOME/Kestrix/registry.ini (see ConfigFolder).
std::string CurrentUserRegistryFile();

}  // namespace kx::platform
