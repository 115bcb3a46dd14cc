/*
 * Walks a process snapshot and kills each process whose file name or full path matches, counting
 * them; reaching this process's own entry ends it at once, so later entries are never visited.
 */
#include "site/update/terminate_processes.h"

#include <signal.h>
#include <unistd.h>

#include <cstdlib>

#include "clientlib/text_codec.h"

namespace kx::update {

int TerminateProcessesByName(std::string_view name, const ProcessKiller& killer) {
  if (name.empty()) return 0;
  const auto table = killer.Snapshot ? killer.Snapshot() : platform::ProcessSnapshot();
  const int self = int(getpid());
  int ended = 0;
  for (const platform::ProcessEntry& p : table) {
    if (!EqualsNoCase(p.ExeFile, name) && !(!p.ExePath.empty() && EqualsNoCase(p.ExePath, name))) continue;
    if (p.ProcessId == self) {
      if (killer.EndSelf) {
        killer.EndSelf();
        // Returns only when a replaced EndSelf returns; the count then leaves this process out.
        return ended;
      }
      std::_Exit(0);
    }
    if (killer.Kill) {
      killer.Kill(p.ProcessId);
    } else {
      ::kill(p.ProcessId, SIGKILL);
    }
    ++ended;
  }
  return ended;
}

}  // namespace kx::update
