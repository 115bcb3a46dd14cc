/*
 * Starts installers and holds the process-wide UpdatePlatform. Each of its fields, when set,
 * replaces the start, the process killer or the program's own file name. Each wrapper below falls
 * back to the real step when its field is empty.
 */
#include "site/update/installer_start.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "platform/process_start.h"
#include "platform/program_path.h"

namespace kx::update {

bool StartInstaller(const std::string& path, bool elevated, std::string* error) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    if (error) *error = path + ": " + std::strerror(errno);
    return false;
  }
  // Keeps the existing permission bits and adds owner read and execute: 0644 becomes 0744.
  if (::chmod(path.c_str(), (st.st_mode & 07777) | S_IRUSR | S_IXUSR) != 0) {
    if (error) *error = path + ": " + std::strerror(errno);
    return false;
  }
  if (elevated) {
    platform::ProcessOptions through_pkexec;
    through_pkexec.search_path = true;
    // Without pkexec on the PATH the installer starts as this user.
    if (platform::StartProcess("pkexec", {path}, through_pkexec)) return true;
  }
  // Also reached when pkexec could not be started.
  return platform::StartProcess(path, {}, error);
}

UpdatePlatform& Platform() {
  static UpdatePlatform p;
  return p;
}

std::string OwnFileName() {
  if (!Platform().OwnFileName.empty()) return Platform().OwnFileName;
  return std::filesystem::path(platform::ProgramPath()).filename().string();
}

bool StartInstallerFile(const std::string& path, bool elevated) {
  if (Platform().Start) return Platform().Start(path, elevated);
  return StartInstaller(path, elevated);
}

void TerminateByName(const std::string& name) { TerminateProcessesByName(name, Platform().Killer); }

}  // namespace kx::update
