// ZIReze_ZENTA: the site client.
//
//   ZIReze_ZENTA [USER PASSWORD]
//   KX_SITE_PASSWORD=PASSWORD ZIReze_ZENTA USER
//
// With the user name and the password the login window logs in by itself
// with the enterprise number saved in Conf/Host.cfg. The program restarts
// itself after a network failure in the second form, which keeps the
// password out of the command line other users can read; in the first form
// the password is wiped from the command line as soon as it has been read.
// The program refuses to run when it was started straight from the desktop
// shell: a launcher starts it.
#include <QApplication>
#include <QStringList>
#include <string>
#include <vector>

#include "clientlib/dm.h"
#include "clientlib/global_context.h"
#include "site/shell/exports.h"
#include "site/shell/form_main.h"
#include "site/shell/site_ui.h"
#include "site/shell/start_parameters.h"
#include "site/shell/start_up.h"
#include "site/web/browser_runtime.h"
#include "site/update/update_hooks.h"
#include "uicommon/cjk_fonts.h"
#include "uicommon/hourglass_cursor.h"
#include "uicommon/translations.h"

// The exported entries stay in the executable although nothing here calls
// them: module libraries and hosts find them by name.
__attribute__((used)) static void* const kExportedEntries[] = {
    reinterpret_cast<void*>(&SetGlobal),     reinterpret_cast<void*>(&FreeGlobal),
    reinterpret_cast<void*>(&VMSvrSetGlobal), reinterpret_cast<void*>(&VMSvrFreeGlobal),
    reinterpret_cast<void*>(&VMSSetGlobal),  reinterpret_cast<void*>(&VMSFreeGlobal)};

int main(int argc, char** argv) {
  // Before anything else reads argv or starts a program: the password leaves
  // the command line and the environment here, and the windows read the
  // parameters from this copy.
  const std::vector<std::string> params = kx::TakeStartParameters(argc, argv);
  kx::web::InstallWebHooks();
  kx::update::InstallUpdateHooks();

  // The Windows XP marker, the browser runtime and the update check (not on
  // XP), then the launch-path check: any of them may end the process here.
  kx::StartUpSteps steps;
  steps.argc = argc;
  steps.argv = argv;
  if (!kx::RunStartUpChecks(steps).Run) return 0;

  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("ZIReze_ZENTA"));
  kx::InstallFontSubstitutions();
  kx::InstallChineseTranslations();
  kx::InstallHourglassCursor();
  // Every page of the program, the browser windows' and the others', gets
  // the zenta scheme and native_function.
  if (kx::web::BrowserRuntimeStarted()) kx::web::BrowserProfile();
  kx::SetApplicationObject(&app);
  QStringList start_params;
  for (const std::string& p : params) start_params << QString::fromStdString(p);
  kx::SetCommandLineParams(start_params);

  // The main window first, then the data module: the window's creation does
  // not use it, its first showing (the login) does.
  kx::TFormMain_ZENTA main_window;
  kx::TDM dm;
  kx::DM = &dm;
  main_window.show();
  int rc = 0;
  if (!main_window.Ended()) rc = app.exec();
  kx::DM = nullptr;
  return rc;
}
