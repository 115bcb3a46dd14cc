// What the site client's windows do that tests must be able to intercept,
// beyond the message boxes and the process ending of uicommon/process_hooks.h:
// telling the application to end, and starting another program.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "uicommon/process_hooks.h"

namespace kx {

// Tells the application to end its message loop (the main window's start
// after a failed login).
void TerminateApplication();
void SetApplicationTerminateHook(std::function<void()> hook);

// Starts a program with an argument vector and NAME=VALUE entries set on top
// of this process's environment; the default is platform::StartProcess.
using ProcessStarter =
    std::function<bool(const std::string& program, const std::vector<std::string>& arguments,
                       const std::vector<std::string>& environment)>;
bool StartSiteProcess(const std::string& program, const std::vector<std::string>& arguments,
                      const std::vector<std::string>& environment = {});
void SetProcessStarter(ProcessStarter starter);

}  // namespace kx
