#include "uicommon/process_hooks.h"

#include <cstdio>
#include <cstdlib>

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
  std::fflush(nullptr);
  std::_Exit(0);
}

void SetTerminateHook(std::function<void()> hook) { EndHook() = std::move(hook); }

}  // namespace kx
