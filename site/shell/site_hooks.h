// Steps of the start-up and of the main window that other parts of the site
// client provide: the browser runtime, the update checks, the due-bill check
// and the browser windows. An empty hook does nothing (the start-up then
// carries on as the main process).
#pragma once

#include <functional>
#include <string>

#include "kx_module.h"  // modules/include

class QString;
class QWidget;

namespace kx {

struct SiteHooks {
  // Configures and starts the browser runtime as the main process. False
  // when this process was one of the runtime's subprocesses (its work is
  // done) or the runtime could not start: the program then ends.
  std::function<bool(int argc, char** argv)> StartBrowserRuntime;
  // The start-up update check; it may hand over to an installer and end the
  // process.
  std::function<void()> StartUpUpdateCheck;
  // The client update check after the login, for a product code.
  std::function<void(QWidget* main_window, int product_code)> ClientUpdateCheck;
  // The due-bill check (ShowFormPayBill) with the client object and a mode.
  std::function<void(const TClientObject* client, int mode)> ShowFormPayBill;
  // Makes a new embedded browser window owned by the application.
  std::function<QWidget*()> NewBrowserWindow;
  // Opens the settings drop-down's companion page "联系我们", "意见反馈" or
  // "网络检测" over `owner`, with the drop-down's base address.
  std::function<void(QWidget* owner, const QString& base_url, const QString& title)>
      OpenCompanionPage;
};

// The login window's current texts, which the companion programs' greetings
// carry. The login window registers them for its lifetime.
struct LoginWindowTexts {
  std::string enterprise;
  std::string user_name;
  std::string password;
};
void RegisterLoginWindowTexts(std::function<LoginWindowTexts()> provider);
// Empty texts when no login window is registered.
LoginWindowTexts CurrentLoginWindowTexts();

SiteHooks& Hooks();

// The browser-window factory the main window registers after the login
// (never on Windows XP). Other windows borrow browser windows through it.
class TBrowserWindowFactory {
 public:
  virtual ~TBrowserWindowFactory() = default;
  // A new browser window, kept in the owner's list; null when there is no
  // browser here.
  virtual QWidget* CreateBrowserWindow() = 0;
  // Frees one browser window and drops it from the list; null frees them all.
  virtual void ReleaseBrowserWindow(QWidget* window) = 0;
};

void RegisterBrowserWindowFactory(TBrowserWindowFactory* factory);
// The registered factory, null when none is.
TBrowserWindowFactory* BrowserWindowFactory();

}  // namespace kx
