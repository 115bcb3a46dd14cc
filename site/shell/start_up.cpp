#include "site/shell/start_up.h"

#include <algorithm>
#include <optional>

#include "clientlib/text_codec.h"
#include "platform/os_version.h"
#include "platform/program_path.h"
#include "site/shell/site_hooks.h"

namespace kx {
namespace {

bool IsShell(std::string_view exe_file) {
  const std::string name = AsciiLower(exe_file);
  return std::find(kDesktopShells.begin(), kDesktopShells.end(), name) != kDesktopShells.end();
}

std::string FileNamePart(std::string_view path) {
  const size_t slash = path.find_last_of('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

}  // namespace

bool LaunchPathCheck(const std::vector<platform::ProcessEntry>& table,
                     std::string_view own_exe_file) {
  const std::string own = AsciiLower(own_exe_file);
  std::optional<int32_t> shell_id;
  std::optional<int32_t> parent_id;
  for (const platform::ProcessEntry& e : table) {
    if (IsShell(e.ExeFile)) shell_id = e.ProcessId;
    if (AsciiLower(e.ExeFile) == own) parent_id = e.ParentProcessId;
  }
  // Both ids start out as "not found", which counts as equal. A found parent
  // id of 0 (a program started from outside this PID namespace) is a real id
  // here and never matches a missing shell.
  return shell_id != parent_id;
}

StartUpOutcome RunStartUpChecks(const StartUpSteps& steps) {
  StartUpOutcome out;
  out.WindowsXp = platform::WindowsXpMarker();
  if (out.WindowsXp.empty()) {
    auto runtime = steps.StartBrowserRuntime ? steps.StartBrowserRuntime : Hooks().StartBrowserRuntime;
    if (runtime && !runtime(steps.argc, steps.argv)) return out;
    auto update = steps.StartUpUpdateCheck ? steps.StartUpUpdateCheck : Hooks().StartUpUpdateCheck;
    if (update) update();
  }
  const auto table = steps.ProcessTable ? steps.ProcessTable() : platform::ProcessSnapshot();
  const std::string own =
      steps.OwnExeFile.empty() ? FileNamePart(platform::ProgramPath()) : steps.OwnExeFile;
  out.Run = LaunchPathCheck(table, own);
  return out;
}

}  // namespace kx
