/*
 * Finds the user's configuration, documents and local data folders from XDG variables and
 * user-dirs.dirs, each falling back to a folder below the home folder. The home folder comes from
 * $HOME, else the password database, else /tmp.
 */
#include "platform/shell_folders.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string_view>

namespace kx::platform {

namespace {

std::string Home() {
  if (const char* h = std::getenv("HOME"); h && *h) return h;
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return "/tmp";
}

std::string AbsoluteEnv(const char* name) {
  const char* v = std::getenv(name);
  // Unset or relative values count as unset, so the caller falls back; trailing slashes are
  // removed, keeping a lone "/".
  if (!v || v[0] != '/') return {};
  std::string s = v;
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

// XDG_DOCUMENTS_DIR="$HOME/Documents" in user-dirs.dirs: a quoted path,
// absolute or starting with $HOME.
std::string DocumentsFromUserDirs(const std::string& file) {
  std::ifstream in(file);
  std::string line;
  constexpr std::string_view kKey = "XDG_DOCUMENTS_DIR=";
  while (std::getline(in, line)) {
    std::string_view l(line);
    while (!l.empty() && (l.front() == ' ' || l.front() == '\t')) l.remove_prefix(1);
    if (l.substr(0, kKey.size()) != kKey) continue;
    l.remove_prefix(kKey.size());
    // Only the first XDG_DOCUMENTS_DIR line decides: an unquoted value returns empty without
    // looking at later lines.
    if (l.size() < 2 || l.front() != '"') return {};
    const size_t close = l.find('"', 1);
    if (close == std::string_view::npos) return {};
    std::string path(l.substr(1, close - 1));
    // With HOME=/home/u, "$HOME/Docs" becomes "/home/u/Docs"; substr(5) drops exactly the five
    // characters of "$HOME".
    if (path.rfind("$HOME", 0) == 0) path = Home() + path.substr(5);
    if (path.empty() || path[0] != '/') return {};
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    // A documents folder equal to the home folder means "not set".
    if (path == Home()) return {};
    return path;
  }
  return {};
}

}  // namespace

std::string ConfigFolder() {
  std::string c = AbsoluteEnv("XDG_CONFIG_HOME");
  return c.empty() ? Home() + "/.config" : c;
}

std::string MyDocumentsFolder() {
  std::string d = DocumentsFromUserDirs(ConfigFolder() + "/user-dirs.dirs");
  return d.empty() ? Home() + "/Documents" : d;
}

std::string LocalAppDataFolder() {
  std::string d = AbsoluteEnv("XDG_DATA_HOME");
  return d.empty() ? Home() + "/.local/share" : d;
}

}  // namespace kx::platform
