#include "site/shell/exports.h"

namespace kx {
void* ApplicationWindowHandle = nullptr;
}  // namespace kx

extern "C" {

// The application object's window here is the host's main window: the main
// form, not a hidden application window, owns the task-bar entry.
KX_EXPORT void VMSSetGlobal(const TClientObject* client) {
  if (!client) return;
  kx::ApplicationWindowHandle = client->MainWindow;
  kx::DM = static_cast<kx::TDM*>(client->DataModule);
}

KX_EXPORT void VMSFreeGlobal(void) {
  kx::DM = nullptr;
  kx::ApplicationWindowHandle = nullptr;
}

}  // extern "C"
