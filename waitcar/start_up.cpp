/*
 * Reads the display settings when the configuration file exists and tries the login with its
 * Danwei value, where an exception counts as failure. Otherwise the modal TFormMain runs, and the
 * LoggedIn flag it leaves decides the result.
 */
#include "waitcar/start_up.h"

#include <filesystem>

#include "clientlib/global_context.h"
#include "clientlib/ini_file.h"
#include "waitcar/logic/connection_watch.h"
#include "waitcar/base_form.h"
#include "waitcar/board/display_settings.h"
#include "waitcar/form_main.h"

namespace kx {

bool InitClientInfo() {
  bool result = false;
  const std::filesystem::path path = VMSWaitCarConfPath();
  std::error_code ec;
  const bool exists = std::filesystem::exists(path, ec);
  if (exists) {
    const QSize screen = PrimaryScreenSize();
    ClientInfo = ReadDisplaySettings(IniFile(path), screen.width(), screen.height());
    try {
      result = CheckLogin(ClientInfo.Danwei);
    } catch (...) {
    }
  }
  if (!exists || !result) {
    // Cleared first, so closing the window without logging in yields false.
    LoggedIn.store(false);
    {
      TFormMain form;
      form.exec();
    }
    result = LoggedIn.load();
  }
  return result;
}

}  // namespace kx
