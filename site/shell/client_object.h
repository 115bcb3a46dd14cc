// The host's side of the client object: the TClientObject record handed to
// module libraries, together with the texts it points at.
#pragma once

#include <cstdint>
#include <string>

#include "kx_module.h"  // modules/include

namespace kx {

struct ClientObjectValues {
  void* Application = nullptr;
  void* MainWindow = nullptr;
  void* DataModule = nullptr;
  void* ResourceLibrary = nullptr;
  int32_t UserId = 0;
  std::string UserName;
  std::string TrueName;
  std::string SiteName;
  std::string SpareText;
  std::string WindowsXp;
};

// Owns the texts; the record's pointers stay valid as long as this object.
class ClientObject {
 public:
  explicit ClientObject(ClientObjectValues values);
  ClientObject(const ClientObject&) = delete;
  ClientObject& operator=(const ClientObject&) = delete;

  const TClientObject* Record() const { return &record_; }
  const ClientObjectValues& Values() const { return values_; }

 private:
  ClientObjectValues values_;
  TClientObject record_{};
};

}  // namespace kx
