// ZIReze_ZENTA: the site client.
//
//   ZIReze_ZENTA [USER PASSWORD]
//
// With exactly two parameters the login window logs in by itself with the
// enterprise number saved in Conf/Host.cfg (the program restarts itself that
// way after a network failure). The program refuses to run when it was
// started straight from the desktop shell: a launcher starts it.
#include <QApplication>

#include "clientlib/dm.h"
#include "clientlib/global_context.h"
#include "site/shell/exports.h"
#include "site/shell/form_main.h"
#include "site/shell/site_ui.h"
#include "site/shell/start_up.h"
#include "uicommon/cjk_fonts.h"

// The exported entries stay in the executable although nothing here calls
// them: module libraries and hosts find them by name.
__attribute__((used)) static void* const kExportedEntries[] = {
    reinterpret_cast<void*>(&SetGlobal),     reinterpret_cast<void*>(&FreeGlobal),
    reinterpret_cast<void*>(&VMSvrSetGlobal), reinterpret_cast<void*>(&VMSvrFreeGlobal),
    reinterpret_cast<void*>(&VMSSetGlobal),  reinterpret_cast<void*>(&VMSFreeGlobal)};

int main(int argc, char** argv) {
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
  kx::SetApplicationObject(&app);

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
