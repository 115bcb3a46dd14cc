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

// Under AddressSanitizer: the browser engine's own code (not instrumented,
// built with sized deallocation) frees some objects with a size that differs
// from the one they were made with, which the sanitizer reports as a
// new-delete type mismatch inside the engine. That check alone is off for
// these tests; ASAN_OPTIONS from the environment still decides every other
// flag.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KX_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define KX_ASAN 1
#endif
#ifdef KX_ASAN
extern "C" const char* __asan_default_options() { return "new_delete_type_mismatch=0"; }
#endif
