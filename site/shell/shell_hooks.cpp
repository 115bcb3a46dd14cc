/*
 * Holds two replaceable behaviours in function-local statics: ending the application and starting
 * a program. Each entry point calls the installed function when one is set and the default
 * otherwise, so setting an empty function restores the default.
 */
#include "site/shell/shell_hooks.h"

#include <QCoreApplication>

#include "platform/process_start.h"

namespace kx {
namespace {

std::function<void()>& QuitHook() {
  static std::function<void()> hook;
  return hook;
}
ProcessStarter& Starter() {
  static ProcessStarter starter;
  return starter;
}

}  // namespace

void TerminateApplication() {
  // When a hook is installed, QCoreApplication::exit is not called at all.
  if (QuitHook()) {
    QuitHook()();
    return;
  }
  QCoreApplication::exit(0);
}

void SetApplicationTerminateHook(std::function<void()> hook) { QuitHook() = std::move(hook); }

bool StartSiteProcess(const std::string& program, const std::vector<std::string>& arguments,
                      const std::vector<std::string>& environment) {
  if (Starter()) return Starter()(program, arguments, environment);
  return platform::StartProcess(program, arguments, environment);
}

void SetProcessStarter(ProcessStarter starter) { Starter() = std::move(starter); }

}  // namespace kx
