/*
 * Connects the update checks to the shell's hooks and acts on their decisions. StartUpUpdateCheck
 * and ClientUpdateCheck each take a decision from update_check and then log, start an installer,
 * open a window or start a detached download thread; several of these paths end the program
 * afterwards. The forced-update window may run before any application object exists and then
 * creates its own.
 */
#include "site/update/update_hooks.h"

#include <QApplication>
#include <QString>
#include <filesystem>
#include <memory>
#include <thread>

#include "clientlib/log.h"
#include "site/shell/site_hooks.h"
#include "site/update/form_update.h"
#include "site/update/form_update_progress.h"
#include "site/update/installer_start.h"
#include "site/update/update_check.h"
#include "uicommon/process_hooks.h"

namespace kx::update {

namespace {

void RunForcedUpdateWindow(const StartUpDecision& d) {
  // The check runs before the application object exists: the window then
  // gets one of its own for its life.
  std::unique_ptr<QApplication> own_app;
  // QApplication keeps references to argc and argv for its whole life, so they are static rather
  // than locals.
  static int argc = 1;
  static char name[] = "ZIReze_ZENTA";
  static char* argv[] = {name, nullptr};
  if (!QCoreApplication::instance()) own_app = std::make_unique<QApplication>(argc, argv);
  {
    TFormUpdate form(QString::fromStdString(OwnFileName()), QString::fromStdString(d.DownloadUrl),
                     QString::fromStdString(d.InstallerFolder));
    form.exec();
  }
}

}  // namespace

void StartUpUpdateCheck() {
  const StartUpDecision d = CheckStartUpUpdate(DefaultStartUpInputs());
  switch (d.Action) {
    case StartUpAction::None:
      if (!d.Reason.empty()) WriteLog(nullptr, "Update", "StartUpUpdateCheck", d.Reason);
      return;
    case StartUpAction::RunInstaller:
      // The installer is started first; the program then ends itself by its own file name.
      StartInstallerFile(d.InstallerPath, false);
      TerminateByName(OwnFileName());
      return;
    case StartUpAction::ForcedUpdate:
      RunForcedUpdateWindow(d);
      return;
    case StartUpAction::BackgroundDownload:
      BackGroundDownloadThread::Start(d.DownloadUrl, d.InstallerFolder);
      return;
  }
}

void BackGroundDownloadThread::Start(std::string url, std::string folder,
                                     std::function<void(const DownloadResult&)> done) {
  // The arguments are moved into the detached thread, which owns them; nothing joins it, so done
  // is the only sign that it has ended.
  std::thread([url = std::move(url), folder = std::move(folder), done = std::move(done)] {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    const DownloadResult r =
        SegmentedDownload(url, folder, DefaultDownloadOptions(StartUpSegmentState()));
    if (!r.Ok()) {
      WriteLog(nullptr, "Update", "BackGroundDownloadThread",
               std::string(DownloadStatusText(r.Status)) + ": " + r.Error);
    }
    if (done) done(r);
  }).detach();
}

void ClientUpdateCheck(QWidget* main_window, int product_code) {
  // Other product codes return without any check.
  if (product_code != kSiteProductCode) return;
  const ClientUpdateDecision d = CheckClientUpdate(DefaultClientUpdateInputs());
  switch (d.Action) {
    case ClientUpdateAction::None:
      return;
    case ClientUpdateAction::Failed:
      WriteLog(nullptr, "Update", "ClientUpdateCheck", d.Error);
      ShowMessageBox(nullptr,
                     QStringLiteral("自动更新错误！可能原因是网络通信出现故障，请重新连接。") +
                         QString::number(d.ErrorNumber),
                     QStringLiteral("客户端更新失败"), QMessageBox::Warning);
      TerminateByName(OwnFileName());
      return;
    case ClientUpdateAction::Update: {
      {
        TFormUpdateProgress form(main_window, QString::fromStdString(d.InstallerName),
                                 QString::fromStdString(d.ServerFolder),
                                 QString::fromStdString(d.DownloadFolder), kUpdaterKind,
                                 kSiteProductLine);
        form.exec();
      }
      TerminateProcess();
      return;
    }
  }
}

void InstallUpdateHooks() {
  // An EndSelf that was already set, such as a test's, is kept.
  if (!Platform().Killer.EndSelf) Platform().Killer.EndSelf = [] { TerminateProcess(); };
  Hooks().StartUpUpdateCheck = [] { StartUpUpdateCheck(); };
  Hooks().ClientUpdateCheck = [](QWidget* main_window, int product_code) {
    ClientUpdateCheck(main_window, product_code);
  };
}

}  // namespace kx::update
