// Ending every process of a name, the way the updater hands over to an
// installer: the program's own file name ends the program itself.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process_table.h"

namespace kx::update {

struct ProcessKiller {
  // The process table; default: /proc.
  std::function<std::vector<platform::ProcessEntry>()> Snapshot;
  // Ends another process at once; default: SIGKILL.
  std::function<void(int pid)> Kill;
  // Ends this process; default: std::_Exit(0).
  std::function<void()> EndSelf;
};

// Walks the process table from first to last and ends each process whose
// executable file name, or whose full executable path, equals `name` (ASCII
// case ignored). Reaching this process's own entry ends it (EndSelf), so the
// processes listed after it live on. Answers how many other processes were
// ended (when EndSelf returns, as a test's does).
int TerminateProcessesByName(std::string_view name, const ProcessKiller& killer = {});

}  // namespace kx::update
