/*
 * Places the registry ini file under the user's configuration folder.
 */
#include "platform/registry_file.h"

#include "platform/shell_folders.h"

namespace kx::platform {

std::string CurrentUserRegistryFile() { return ConfigFolder() + "/Kestrix/registry.ini"; }

}  // namespace kx::platform
