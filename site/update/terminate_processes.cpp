#include "site/update/terminate_processes.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace kx::update {

namespace {

bool SameText(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace

int TerminateProcessesByName(std::string_view name, const ProcessKiller& killer) {
  if (name.empty()) return 0;
  const auto table = killer.Snapshot ? killer.Snapshot() : platform::ProcessSnapshot();
  const int self = int(getpid());
  int ended = 0;
  for (const platform::ProcessEntry& p : table) {
    if (!SameText(p.ExeFile, name) && !(!p.ExePath.empty() && SameText(p.ExePath, name))) continue;
    if (p.ProcessId == self) {
      if (killer.EndSelf) {
        killer.EndSelf();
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
