// The update checks as the site client runs them: the start-up update check
// before any window, the background download thread, and the client update
// check after the login. InstallUpdateHooks connects them to the shell.
#pragma once

#include <functional>
#include <string>

#include "site/update/segmented_download.h"

class QWidget;

namespace kx::update {

// The start-up update check: may start an installer that an earlier run
// downloaded and end the program, show the forced-update window, or start the
// background download and return at once. Errors end it silently (a debug-log
// line).
void StartUpUpdateCheck();

// Downloads the installer into the folder (created when missing) on a thread
// of its own that ends by itself. A failed download leaves nothing behind and
// writes a debug-log line; it does not end the program. `done`, when given,
// runs on that thread at the end (tests wait on it).
class BackGroundDownloadThread {
 public:
  static void Start(std::string url, std::string folder,
                    std::function<void(const DownloadResult&)> done = {});
};

// The client update check after the login, for a product code: nothing when
// the installed version is the offered one; a message and the end of the
// program when the product file cannot be fetched; otherwise the client-update
// window, then the end of the program.
void ClientUpdateCheck(QWidget* main_window, int product_code);

// Fills the shell's StartUpUpdateCheck and ClientUpdateCheck hooks and lets
// ending the program by its own name go through the shell's process end.
void InstallUpdateHooks();

}  // namespace kx::update
