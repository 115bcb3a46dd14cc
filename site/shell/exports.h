// The entries the site client exports so that it can be hosted like a module
// library: VMSSetGlobal adopts a host's client object, VMSFreeGlobal lets it
// go. (SetGlobal, FreeGlobal, VMSvrSetGlobal and VMSvrFreeGlobal come from
// the client library.)
#pragma once

#include "clientlib/global_context.h"
#include "kx_module.h"  // modules/include

namespace kx {
// The window this program's own windows belong to: the host's main window
// while a host's client object is adopted, else none.
extern void* ApplicationWindowHandle;
}  // namespace kx

extern "C" {
KX_EXPORT void VMSSetGlobal(const TClientObject* client);
KX_EXPORT void VMSFreeGlobal(void);
}
