// Starting a downloaded installer (the stand-in for WinExec and the "runas"
// verb of ShellExecuteEx) and the process hand-over the updater needs, in one
// place that tests can swap.
#pragma once

#include <functional>
#include <string>

#include "site/update/terminate_processes.h"

namespace kx::update {

// Makes the file executable for its owner and starts it without waiting.
// `elevated` starts it through pkexec when pkexec is on the PATH, else
// directly. False when it could not be started (a missing file among them).
bool StartInstaller(const std::string& path, bool elevated, std::string* error = nullptr);

struct UpdatePlatform {
  // Default: StartInstaller.
  std::function<bool(const std::string& path, bool elevated)> Start;
  // How TerminateProcessesByName finds and ends processes.
  ProcessKiller Killer;
  // The program's own file name; default: that of the running program.
  std::string OwnFileName;
};

// The process-wide settings the update checks and windows use.
UpdatePlatform& Platform();
// The program's own file name (Platform().OwnFileName or the running one's).
std::string OwnFileName();
// Starts through Platform().Start.
bool StartInstallerFile(const std::string& path, bool elevated);
// TerminateProcessesByName with Platform().Killer.
void TerminateByName(const std::string& name);

}  // namespace kx::update
