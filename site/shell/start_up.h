// The site client's start-up checks, in their fixed order: the Windows XP
// marker, the browser runtime and the start-up update check (not on XP), and
// the launch-path check, which refuses a program started straight from the
// desktop shell.
#pragma once

#include <array>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process_table.h"

namespace kx {

// Programs of the desktop that start a program on a double click: the
// Windows shell and this platform's desktop shells and file managers.
inline constexpr std::array<std::string_view, 14> kDesktopShells = {
    "explorer.exe", "nautilus", "nemo",       "caja",        "dolphin",     "konqueror", "thunar",
    "pcmanfm",      "pcmanfm-qt", "spacefm",  "xfdesktop",   "plasmashell", "gnome-shell",
    "xdg-desktop-icons"};

// Walks the table from first to last: a desktop shell's entry remembers its
// process id, an entry of the program's own file name its parent's id (later
// entries overwrite earlier ones; names compared without regard to ASCII
// case). Fails when the two are equal, which includes the case that neither
// was found; a parent id of 0 counts as found.
bool LaunchPathCheck(const std::vector<platform::ProcessEntry>& table,
                     std::string_view own_exe_file);

struct StartUpSteps {
  int argc = 0;
  char** argv = nullptr;
  // Each step defaults to the real one when empty.
  std::function<bool(int argc, char** argv)> StartBrowserRuntime;
  std::function<void()> StartUpUpdateCheck;
  std::function<std::vector<platform::ProcessEntry>()> ProcessTable;
  std::string OwnExeFile;  // default: file name of the running program
};

struct StartUpOutcome {
  bool Run = false;       // false: end the process now, silently
  std::string WindowsXp;  // the Windows XP marker
};

// Steps 2 to 4 of the start-up: the XP marker from the OS-version provider;
// not on XP the browser runtime (a subprocess or a failed start ends here)
// and the update check; then the launch-path check.
StartUpOutcome RunStartUpChecks(const StartUpSteps& steps);

}  // namespace kx
