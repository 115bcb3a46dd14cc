#include "site/update/installer_start.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>

#include "platform/process_start.h"
#include "platform/program_path.h"

namespace kx::update {

namespace {

// The first executable "pkexec" on the PATH; empty when there is none.
std::string FindPkexec() {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    if (dir.empty()) continue;
    const std::string candidate = dir + "/pkexec";
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return {};
}

}  // namespace

bool StartInstaller(const std::string& path, bool elevated, std::string* error) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    if (error) *error = path + ": " + std::strerror(errno);
    return false;
  }
  if (::chmod(path.c_str(), (st.st_mode & 07777) | S_IRUSR | S_IXUSR) != 0) {
    if (error) *error = path + ": " + std::strerror(errno);
    return false;
  }
  if (elevated) {
    const std::string pkexec = FindPkexec();
    if (!pkexec.empty()) return platform::StartProcess(pkexec, {path}, error);
  }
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
