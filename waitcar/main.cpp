// VMSWaitCar: the waiting-car display of a training place.
//
//   VMSWaitCar [--screenshots DIR] [--quit-after SECONDS]
//
// Without options it runs until it is closed. --screenshots writes a PNG of
// the whole board into DIR after every table page; --quit-after ends the
// program after that many seconds (both for unattended demonstrations).
#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QTimer>
#include <cstdio>

#include "clientlib/dm.h"
#include "clientlib/global_context.h"
#include "clientlib/log.h"
#include "waitcar/base_form.h"
#include "waitcar/board/display_settings.h"
#include "uicommon/cjk_fonts.h"
#include "uicommon/hourglass_cursor.h"
#include "uicommon/translations.h"
#include "waitcar/form_wait.h"
#include "waitcar/start_up.h"
#include "uicommon/process_hooks.h"

// The program exports the entries through which a host hands over its global
// context; keep them in the executable even though nothing here calls them.
__attribute__((used)) static void* const kExportedEntries[] = {
    reinterpret_cast<void*>(&SetGlobal), reinterpret_cast<void*>(&FreeGlobal),
    reinterpret_cast<void*>(&VMSvrSetGlobal), reinterpret_cast<void*>(&VMSvrFreeGlobal)};

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("VMSWaitCar"));
  kx::InstallFontSubstitutions();
  kx::InstallChineseTranslations();
  kx::InstallHourglassCursor();
  kx::SetApplicationObject(&app);

  QCommandLineParser parser;
  parser.setApplicationDescription(QStringLiteral("Waiting-car display"));
  parser.addHelpOption();
  QCommandLineOption shots(QStringLiteral("screenshots"),
                           QStringLiteral("Write a PNG of the board after every page into <dir>."),
                           QStringLiteral("dir"));
  QCommandLineOption quit_after(QStringLiteral("quit-after"),
                                QStringLiteral("End the program after <seconds>."),
                                QStringLiteral("seconds"));
  parser.addOption(shots);
  parser.addOption(quit_after);
  parser.process(app);

  kx::TDM dm;
  kx::DM = &dm;
  if (!kx::InitClientInfo()) {
    kx::TerminateProcess();
    return 0;
  }

  kx::TFormVMSWait board;
  if (parser.isSet(shots)) {
    const QString dir = parser.value(shots);
    QDir().mkpath(dir);
    QObject::connect(&board, &kx::TFormVMSWait::PageDrawn, &board, [&board, dir] {
      // After the repaint, so the picture shows the page just drawn.
      QTimer::singleShot(0, &board, [&board, dir] {
        static int n = 0;
        const QString file = QDir(dir).filePath(QStringLiteral("page-%1.png").arg(++n, 4, 10, QLatin1Char('0')));
        if (board.grab().save(file)) {
          std::printf("screenshot %s\n", file.toLocal8Bit().constData());
          std::fflush(stdout);
        }
      });
    });
  }
  if (parser.isSet(quit_after)) {
    bool ok = false;
    const double seconds = parser.value(quit_after).toDouble(&ok);
    if (ok && seconds > 0)
      QTimer::singleShot(static_cast<int>(seconds * 1000), &board, [] {
        kx::WriteLog(nullptr, "VMSWaitCar", "main", "run time over, ending");
        kx::TerminateProcess();
      });
  }
  const QSize screen = kx::PrimaryScreenSize();
  if (kx::ClientInfo.W == screen.width() && kx::ClientInfo.H == screen.height())
    board.showFullScreen();
  else
    board.show();
  return app.exec();
}
