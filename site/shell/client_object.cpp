/*
 * Moves the caller's values into the object, then fills the TClientObject record and points its
 * text fields at the stored strings, so those pointers stay valid for as long as this object
 * lives.
 */
#include "site/shell/client_object.h"

namespace kx {

ClientObject::ClientObject(ClientObjectValues values) : values_(std::move(values)) {
  record_.Application = values_.Application;
  record_.MainWindow = values_.MainWindow;
  record_.DataModule = values_.DataModule;
  record_.ResourceLibrary = values_.ResourceLibrary;
  record_.UserId = values_.UserId;
  record_.UserName = values_.UserName.c_str();
  record_.TrueName = values_.TrueName.c_str();
  record_.SiteName = values_.SiteName.c_str();
  record_.SpareText = values_.SpareText.c_str();
  record_.WindowsXp = values_.WindowsXp.c_str();
}

}  // namespace kx
