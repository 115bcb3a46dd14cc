#include "site/shell/shell_hooks.h"

#include <QApplication>
#include <QCoreApplication>
#include <cstdio>
#include <cstdlib>

#include "platform/process_start.h"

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
std::function<void()>& QuitHook() {
  static std::function<void()> hook;
  return hook;
}
ProcessStarter& Starter() {
  static ProcessStarter starter;
  return starter;
}

}  // namespace

QMessageBox::StandardButton SiteMessageBox(QWidget* parent, const QString& text,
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

void SetSiteMessageBoxHook(MessageBoxHook hook) { BoxHook() = std::move(hook); }

void TerminateSiteProcess() {
  if (EndHook()) {
    EndHook()();
    return;
  }
  std::fflush(nullptr);
  std::_Exit(0);
}

void SetSiteTerminateHook(std::function<void()> hook) { EndHook() = std::move(hook); }

void TerminateApplication() {
  if (QuitHook()) {
    QuitHook()();
    return;
  }
  QCoreApplication::exit(0);
}

void SetApplicationTerminateHook(std::function<void()> hook) { QuitHook() = std::move(hook); }

bool StartSiteProcess(const std::string& program, const std::vector<std::string>& arguments) {
  if (Starter()) return Starter()(program, arguments);
  return platform::StartProcess(program, arguments);
}

void SetProcessStarter(ProcessStarter starter) { Starter() = std::move(starter); }

HourglassCursor::HourglassCursor() {
  if (qobject_cast<QApplication*>(QCoreApplication::instance()))
    QApplication::setOverrideCursor(Qt::WaitCursor);
}

HourglassCursor::~HourglassCursor() {
  if (qobject_cast<QApplication*>(QCoreApplication::instance()))
    QApplication::restoreOverrideCursor();
}

}  // namespace kx
