/*
 * Keeps the process-wide hooks and the termination steps in function-local statics, so they exist
 * on first use whatever the order of static initialisation. ShowMessageBox and TerminateProcess
 * each run the installed hook instead of their own work when one is set. AddTerminationStep and
 * RemoveTerminationStep edit a mutex-guarded map, which TerminateProcess empties and runs before
 * it ends the process.
 */
#include "uicommon/process_hooks.h"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>

namespace kx {
namespace {

MessageBoxHook& BoxHook() {
  static MessageBoxHook hook;
  return hook;
}

std::function<void()>& EndHook() {
  static std::function<void()> hook;
  return hook;
}

struct TerminationSteps {
  std::mutex mutex;
  std::map<int, std::function<void()>> steps;
  int next_id = 1;
};

TerminationSteps& Steps() {
  static TerminationSteps steps;
  return steps;
}

}  // namespace

QMessageBox::StandardButton ShowMessageBox(QWidget* parent, const QString& text,
                                           const QString& caption, QMessageBox::Icon icon,
                                           QMessageBox::StandardButtons buttons,
                                           MessageBoxOptions options) {
  if (BoxHook()) return BoxHook()(parent, text, caption, icon, buttons);
  QString shown = text;
  shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  QMessageBox box(icon, caption, shown, buttons, parent);
  if (options.TopMost) box.setWindowFlag(Qt::WindowStaysOnTopHint);
  if (options.SystemModal) box.setWindowModality(Qt::ApplicationModal);
  return static_cast<QMessageBox::StandardButton>(box.exec());
}

void SetMessageBoxHook(MessageBoxHook hook) { BoxHook() = std::move(hook); }

void TerminateProcess() {
  if (EndHook()) {
    EndHook()();
    return;
  }
  std::map<int, std::function<void()>> steps;
  {
    std::lock_guard lock(Steps().mutex);
    // The steps are swapped out under the lock and run without it, so a step may add or remove
    // steps without deadlocking. They run in id order, which is the order they were added.
    steps.swap(Steps().steps);
  }
  for (auto& [id, step] : steps) step();
  std::fflush(nullptr);
  std::_Exit(0);
}

void SetTerminateHook(std::function<void()> hook) { EndHook() = std::move(hook); }

int AddTerminationStep(std::function<void()> step) {
  std::lock_guard lock(Steps().mutex);
  const int id = Steps().next_id++;
  Steps().steps.emplace(id, std::move(step));
  return id;
}

void RemoveTerminationStep(int id) {
  std::lock_guard lock(Steps().mutex);
  Steps().steps.erase(id);
}

}  // namespace kx
