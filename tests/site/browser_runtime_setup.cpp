// The browser tests configure the browser runtime as the program does, before
// the application object exists: the shared test main creates that object
// first thing, so this runs while the program's statics are initialised.
#include <cstdlib>

#include "site/web/browser_runtime.h"

namespace {

const bool kRuntimeStarted = [] {
  if (!kx::web::StartBrowserRuntime(0, nullptr)) std::abort();
  return true;
}();

}  // namespace
