/*
 * Keeps the dlopen handles of module libraries by file name, each with a load count, and drives
 * the libraries through the list from ReadModelCount and ReadModelName. LoadAll loads each entry
 * and hands it the client. BroadcastMessage converts a push once and offers it to each listed
 * library's DoMessage, loading any it does not hold unless that path already failed. UnloadAll
 * walks the list backwards and frees each library. Every module call runs inside Guarded, so an
 * exception from a module is logged and does not leave the host.
 */
#include "site/shell/module_host.h"

#include <dlfcn.h>

#include <cinttypes>
#include <cstdio>
#include <exception>

#include "clientlib/log.h"
#include "clientlib/settings.h"
#include "site/shell/push_values.h"

namespace kx {
namespace {

constexpr std::string_view kSource = "ZIReze";

void Log(std::string_view topic, std::string_view text) { WriteLog(nullptr, kSource, topic, text); }

// Keys of libraries_ are the part after the last '/': "/opt/app/model/a.so" gives "a.so". A path
// without a slash is returned whole.
std::string FileNamePart(std::string_view path) {
  const size_t slash = path.find_last_of('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// A null handle from a failed load gives a null entry without calling dlsym, so callers test one
// pointer for both failures.
template <typename Entry>
Entry Lookup(void* handle, const char* name) {
  if (!handle) return nullptr;
  return reinterpret_cast<Entry>(dlsym(handle, name));
}

// Runs a module's entry; what it throws is logged under `topic`.
template <typename Fn>
void Guarded(std::string_view topic, Fn&& fn) {
  try {
    fn();
  } catch (const std::exception& e) {
    Log(topic, e.what());
  } catch (...) {
    Log(topic, "unknown exception");
  }
}

}  // namespace

// A 64-bit pointer needs at most sixteen digits, well inside the 32-character buffer.
std::string HandleText(const void* handle) {
  char text[32];
  std::snprintf(text, sizeof text, "%08" PRIXPTR, reinterpret_cast<uintptr_t>(handle));
  return text;
}

TModuleHost::TModuleHost(const TClientObject* client, std::function<void()> process_messages)
    : client_(client), process_messages_(std::move(process_messages)) {}

TModuleHost::~TModuleHost() = default;

std::string TModuleHost::ModelFolder() { return RootFolder() + "model/"; }

std::string TModuleHost::ModuleFileName(std::string_view module_name) {
  return std::string(module_name) + ".so";
}

std::map<std::string, int> TModuleHost::LoadedLibraries() const {
  std::map<std::string, int> out;
  for (const auto& [name, lib] : libraries_) out[name] = lib.loads;
  return out;
}

// RTLD_NOW makes unresolved symbols fail here rather than at the first call. RTLD_LOCAL keeps one
// module's symbols from satisfying another module's references.
void* TModuleHost::Load(const std::string& path) {
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* why = dlerror();
    // A failure is logged in the same "LoadLibrary 0x" shape as a success, with the zero handle,
    // followed by dlerror's reason.
    Log("LoadDll", "LoadLibrary 0x" + HandleText(nullptr) + " " + path);
    Log("LoadDll", std::string("dlopen: ") + (why ? why : "unknown error"));
    failed_.insert(path);
    return nullptr;
  }
  // Erasing on success means a path that loads later, for example through ShowModule, gets pushes
  // again.
  failed_.erase(path);
  Log("LoadDll", "LoadLibrary 0x" + HandleText(handle) + " " + path);
  // loads rises on every successful dlopen, so each later Free (one dlclose) pairs with one Load.
  Library& lib = libraries_[FileNamePart(path)];
  lib.handle = handle;
  ++lib.loads;
  return handle;
}

void* TModuleHost::Find(const std::string& file_name) const {
  auto it = libraries_.find(file_name);
  return it == libraries_.end() ? nullptr : it->second.handle;
}

void TModuleHost::Free(const std::string& file_name) {
  auto it = libraries_.find(file_name);
  if (it == libraries_.end()) return;
  dlclose(it->second.handle);
  // The entry goes only when its count reaches zero: after two loads, Find still answers after the
  // first Free.
  if (--it->second.loads <= 0) libraries_.erase(it);
}

void TModuleHost::LoadAll() {
  const std::string folder = ModelFolder();
  const int32_t count = ReadModelCount();
  // Entries are numbered from 1 to count inclusive. A count of zero or less loads nothing.
  for (int32_t i = 1; i <= count; ++i) {
    if (process_messages_) process_messages_();
    const std::string entry = ReadModelName(i);
    if (entry.empty()) continue;
    void* handle = Load(folder + entry);
    // A null handle gives a null lookup, so a failed library's VMSSetGlobal is simply skipped.
    if (auto set_global = Lookup<TVMSSetGlobalEntry>(handle, "VMSSetGlobal"))
      Guarded("LoadDll", [&] { set_global(client_); });
  }
}

void TModuleHost::BroadcastMessage(const std::vector<Variant>& values) {
  // Built once before the loop: every module sees the same records, and their pointers stay valid
  // until the loop ends.
  const PushValues push(values);
  const std::string folder = ModelFolder();
  const int32_t count = ReadModelCount();
  for (int32_t i = 1; i <= count; ++i) {
    const std::string entry = ReadModelName(i);
    if (entry.empty()) continue;
    void* handle = Find(FileNamePart(entry));
    if (!handle) {
      // failed_ holds full paths, so the check uses folder + entry rather than the file name.
      if (failed_.contains(folder + entry)) continue;
      handle = Load(folder + entry);
    }
    auto do_message = Lookup<TDoMessageEntry>(handle, "DoMessage");
    if (!do_message) continue;
    bool pass_on = true;
    // pass_on starts true, so a module that throws does not stop the push. With modules A, B and
    // C, a false from B keeps the push from C.
    Guarded("OnReceiveDLL", [&] { pass_on = do_message(client_, push.First(), push.LastIndex()); });
    if (!pass_on) break;
  }
}

void TModuleHost::ShowModule(std::string_view module_name, int32_t function_code) {
  // This always loads, even when the library is held already, so each call raises its count.
  // failed_ is not consulted, so a button retries.
  void* handle = Load(ModelFolder() + ModuleFileName(module_name));
  if (auto show_form = Lookup<TShowFormEntry>(handle, "ShowForm"))
    Guarded("ShowForm", [&] { show_form(client_, function_code); });
}

void TModuleHost::UnloadAll() {
  const std::string folder = ModelFolder();
  const int32_t count = ReadModelCount();
  for (int32_t i = count; i >= 1; --i) {
    const std::string entry = ReadModelName(i);
    if (entry.empty()) continue;
    // The outer guard covers the lookup, the log line and Free. The inner one covers the module's
    // own VMSFreeGlobal, so a throw there still lets the library be freed.
    Guarded("FreeLibrary", [&] {
      const std::string name = FileNamePart(entry);
      void* handle = Find(name);
      if (auto free_global = Lookup<TVMSFreeGlobalEntry>(handle, "VMSFreeGlobal"))
        Guarded("FreeLibrary", [&] { free_global(); });
      // A listed library that was never loaded is logged with handle "00000000", and Free then
      // finds nothing to close.
      Log("FreeDll", "FreeLibrary 0x" + HandleText(handle) + " " + folder + entry);
      Free(name);
    });
  }
}

}  // namespace kx
