// The embedded browser's one-time set-up: before the application object
// exists the "zenta" scheme is registered and Chromium's switches are set;
// once it exists the shared profile gets the scheme handler, the
// native_function script, the language and the content settings.
#pragma once

#include <QStringList>

class QWebEngineProfile;

namespace kx::web {

// Runtime files the browser cannot start without (the helper program that
// runs Chromium's subprocesses, the resource pack), each with its full path;
// empty when all are there. Honours QTWEBENGINEPROCESS_PATH and
// QTWEBENGINE_RESOURCES_PATH.
QStringList MissingRuntimeFiles();

// Configures the runtime; call once before QApplication. False, with a
// debug-log entry naming what is missing, when the runtime cannot start.
// Chromium's subprocesses are Qt's own helper program, so this process is
// never one of them.
bool StartBrowserRuntime(int argc, char** argv);
bool BrowserRuntimeStarted();

// The profile every browser page of the program uses (in memory only),
// configured on first use. Needs the application object.
QWebEngineProfile* BrowserProfile();

// Fills the shell's hooks: the runtime start and new browser windows.
void InstallWebHooks();

}  // namespace kx::web
