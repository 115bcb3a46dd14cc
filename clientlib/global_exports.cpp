// The C entries through which a host program hands its global context to a
// module library built with this library. The programs export them
// (ENABLE_EXPORTS); the work is done in global_context.cpp.
#include "clientlib/global_context.h"

extern "C" {

KX_EXPORT void SetGlobal(const kx::TGlobalContext* record) { kx::AdoptGlobalContext(record); }

KX_EXPORT void FreeGlobal(void) { kx::ReleaseGlobalContext(); }

KX_EXPORT void* VMSvrSetGlobal(void* server_module) {
  kx::ServerModule = server_module;
  return server_module;
}

KX_EXPORT void VMSvrFreeGlobal(void) { kx::ServerModule = nullptr; }

}  // extern "C"
