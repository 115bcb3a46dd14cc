#include "site/shell/site_hooks.h"

namespace kx {
namespace {
TBrowserWindowFactory* g_factory = nullptr;
}  // namespace

SiteHooks& Hooks() {
  static SiteHooks hooks;
  return hooks;
}

void RegisterBrowserWindowFactory(TBrowserWindowFactory* factory) { g_factory = factory; }

TBrowserWindowFactory* BrowserWindowFactory() { return g_factory; }

}  // namespace kx
