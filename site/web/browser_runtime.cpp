#include "site/web/browser_runtime.h"

#include <unistd.h>

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWebEngineUrlScheme>
#include <cstdlib>

#include "clientlib/log.h"
#include "site/shell/site_hooks.h"
#include "site/web/companion_pages.h"
#include "site/web/form_cef.h"
#include "site/web/native_bridge.h"
#include "site/web/vm_scheme.h"

namespace kx::web {
namespace {

constexpr char kLanguage[] = "zh-CN";
bool g_started = false;

QString EnvPath(const char* name) { return QString::fromLocal8Bit(qgetenv(name)); }

// Adds Chromium switches to what the environment already asks for.
void AddChromiumSwitches(const QByteArray& switches) {
  QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
  if (!flags.isEmpty()) flags += ' ';
  qputenv("QTWEBENGINE_CHROMIUM_FLAGS", flags + switches);
}

}  // namespace

QStringList MissingRuntimeFiles() {
  QStringList missing;
  QString helper = EnvPath("QTWEBENGINEPROCESS_PATH");
  if (helper.isEmpty())
    helper = QLibraryInfo::path(QLibraryInfo::LibraryExecutablesPath) +
             QStringLiteral("/QtWebEngineProcess");
  if (!QFileInfo(helper).isExecutable()) missing << helper;
  QString resources = EnvPath("QTWEBENGINE_RESOURCES_PATH");
  if (resources.isEmpty())
    resources = QLibraryInfo::path(QLibraryInfo::DataPath) + QStringLiteral("/resources");
  const QString pack = resources + QStringLiteral("/qtwebengine_resources.pak");
  if (!QFileInfo::exists(pack)) missing << pack;
  return missing;
}

bool StartBrowserRuntime(int, char**) {
  if (g_started) return true;
  const QStringList missing = MissingRuntimeFiles();
  if (!missing.isEmpty()) {
    WriteLog(nullptr, "ZIReze", "StartBrowserRuntime",
             ("browser runtime files missing: " + missing.join(QStringLiteral(", "))).toStdString());
    return false;
  }
  // A standard scheme parsed like http (host and path), with none of the
  // local, secure or CORS options.
  QWebEngineUrlScheme scheme(kScheme);
  scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
  scheme.setFlags({});
  QWebEngineUrlScheme::registerScheme(scheme);

  // GPU and extensions off, https pages may load http content, Chinese user
  // interface. Certificate errors are decided per host by the pages.
  AddChromiumSwitches(QByteArrayLiteral("--disable-gpu --disable-gpu-compositing "
                                        "--disable-extensions --allow-running-insecure-content "
                                        "--lang=zh-CN"));
  // Chromium's sandbox refuses to run as root.
  if (geteuid() == 0) qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
  g_started = true;
  return true;
}

bool BrowserRuntimeStarted() { return g_started; }

QWebEngineProfile* BrowserProfile() {
  static QWebEngineProfile* profile = [] {
    // The default profile is off the record: cache and cookies in memory.
    QWebEngineProfile* p = QWebEngineProfile::defaultProfile();
    p->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
    p->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);
    p->setHttpAcceptLanguage(QString::fromLatin1(kLanguage));
    p->settings()->setAttribute(QWebEngineSettings::AllowRunningInsecureContent, true);
    p->installUrlSchemeHandler(kScheme, new TVMScheme(p));
    p->scripts()->insert(NativeFunctionScript());
    return p;
  }();
  return profile;
}

void InstallWebHooks() {
  Hooks().StartBrowserRuntime = &StartBrowserRuntime;
  Hooks().NewBrowserWindow = []() -> QWidget* { return new TFormCEF(); };
  InstallCompanionHooks();
}

}  // namespace kx::web
