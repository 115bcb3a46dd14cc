/*
 * Stores the process-wide hooks and the login-text provider in function-local statics built on
 * first use. The browser-window factory is kept as a plain pointer that each registration
 * overwrites.
 */
#include "site/shell/site_hooks.h"

namespace kx {
namespace {
TBrowserWindowFactory* g_factory = nullptr;
std::function<LoginWindowTexts()>& LoginTextsProvider() {
  static std::function<LoginWindowTexts()> provider;
  return provider;
}
}  // namespace

SiteHooks& Hooks() {
  static SiteHooks hooks;
  return hooks;
}

// The factory is not owned here. Registering null makes BrowserWindowFactory() answer null again.
void RegisterBrowserWindowFactory(TBrowserWindowFactory* factory) { g_factory = factory; }

TBrowserWindowFactory* BrowserWindowFactory() { return g_factory; }

void RegisterLoginWindowTexts(std::function<LoginWindowTexts()> provider) {
  LoginTextsProvider() = std::move(provider);
}

LoginWindowTexts CurrentLoginWindowTexts() {
  return LoginTextsProvider() ? LoginTextsProvider()() : LoginWindowTexts{};
}

}  // namespace kx
