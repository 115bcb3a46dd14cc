// The user's shell folders, the stand-in for SHGetSpecialFolderPath: My
// Documents (folder id 5) and the local application data folder (id 28).
#pragma once

#include <string>

namespace kx::platform {

// The documents folder of the XDG user directories (XDG_DOCUMENTS_DIR in
// $XDG_CONFIG_HOME/user-dirs.dirs, as xdg-user-dir reads it), else
// $HOME/Documents. No trailing "/".
std::string MyDocumentsFolder();
// $XDG_DATA_HOME when it is an absolute path, else $HOME/.local/share. No
// trailing "/".
std::string LocalAppDataFolder();
// $XDG_CONFIG_HOME when it is an absolute path, else $HOME/.config.
std::string ConfigFolder();

}  // namespace kx::platform
