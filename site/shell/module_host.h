// The module host: loads the module libraries listed in Host.cfg (section
// "model") from the installation's model folder, hands them the client
// object, forwards server pushes to them, asks them to show their windows and
// unloads them in reverse order. Every step writes its debug-log lines with
// the source "ZIReze".
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "kx_module.h"  // modules/include
#include "clientlib/variant.h"

namespace kx {

class TModuleHost {
 public:
  // `client` must outlive every loaded module (UnloadAll runs first).
  // `process_messages` lets the user interface breathe before each library is
  // loaded; it may be empty.
  explicit TModuleHost(const TClientObject* client, std::function<void()> process_messages = {});
  ~TModuleHost();
  TModuleHost(const TModuleHost&) = delete;
  TModuleHost& operator=(const TModuleHost&) = delete;

  // Loads every entry of the list and calls its VMSSetGlobal.
  void LoadAll();
  // Hands one push to the listed modules in list order until one answers
  // false. A listed library that failed to load is not tried again.
  void BroadcastMessage(const std::vector<Variant>& values);
  // Loads model/<module_name>.so and calls its ShowForm with the code.
  void ShowModule(std::string_view module_name, int32_t function_code);
  // From the last entry to the first: VMSFreeGlobal, then unload.
  void UnloadAll();

  // The model folder: the installation root + "model/".
  static std::string ModelFolder();
  // File name of the library behind a module button.
  static std::string ModuleFileName(std::string_view module_name);

  // Libraries this host holds, by file name, and how often each was loaded.
  std::map<std::string, int> LoadedLibraries() const;

 private:
  struct Library {
    void* handle = nullptr;
    int loads = 0;
  };
  // dlopen of the full path; the library's entry in libraries_ counts it.
  void* Load(const std::string& path);
  void Free(const std::string& file_name);
  void* Find(const std::string& file_name) const;

  const TClientObject* client_;
  std::function<void()> process_messages_;
  std::map<std::string, Library> libraries_;
  // Full paths that failed to load in this run: pushes do not try them again
  // (a missing library would otherwise fill the log on a busy site); a
  // module button still does.
  std::set<std::string> failed_;
};

// "LoadLibrary 0x" + handle: the handle in upper-case hexadecimal, at least
// eight digits ("00000000" for a library that did not load).
std::string HandleText(const void* handle);

}  // namespace kx
