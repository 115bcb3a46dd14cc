// The update hooks and both updater windows offscreen against the sandbox:
// the forced-update window and the background download of the start-up
// check, the installer already present, and the client-update window after
// the login. Installers are real scripts that record their runs; ending the
// program goes through the recorded process end.
#include <QApplication>
#include <QTimer>

#include "site/update/form_update.h"
#include "site/update/form_update_progress.h"
#include "site/update/update_check.h"
#include "site/update/update_hooks.h"
#include "tests/support/qt/ui_recorder.h"
#include "tests/support/qt/wait.h"
#include "tests/update/update_fixture.h"
#include "uicommon/process_hooks.h"

namespace kx::update::test {
namespace {

namespace fs = std::filesystem;

// Returns the first visible top-level window of type T, or null when none is shown.
template <typename T>
T* OpenWindow() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* t = qobject_cast<T*>(w); t && t->isVisible()) return t;
  return nullptr;
}

// Each test installs the recording hand-over with the fake process table. TearDown in the base
// fixture restores the default platform.
class UpdateWindows : public UpdateTest {
 protected:
  void SetUp() override {
    UpdateTest::SetUp();
    hand_.Install(FakeTable());
    // Ending the program by its own name: the recorded end, and the open
    // update window goes as the process would.
    Platform().Killer.EndSelf = [] {
      // Closing is deferred to the event loop, so the modal loop or window that asked for the end
      // can unwind first. Only then does the code close as the ending process would.
      TerminateProcess();
      QTimer::singleShot(0, [] {
        if (QWidget* w = QApplication::activeModalWidget()) w->close();
        if (auto* f = OpenWindow<TFormUpdate>()) f->close();
      });
    };
  }

  // This is the installer folder the start-up check derives for the own file name "ZIReze_ZENTA"
  // under the test's HOME.
  fs::path InstallerFolder() { return home_ / ".local/share/Kestrix/ZIReze_ZENTA/Update"; }

  HandOver hand_;
  kx::test::UiRecorder ui_;
};

// Force 2 opens the forced window, which downloads in ten segments and starts the installer
// unelevated. It then ends the program once. StartUpUpdateCheck returns only after that window is
// gone.
TEST_F(UpdateWindows, ForcedUpdateDownloadsTenSegmentsStartsTheInstallerAndEnds) {
  const std::string installer = TestInstaller(marker_, 5 * 1024 * 1024);
  Box().PublishUpdate("ZIReze_ZENTA", "1.0.5", 2, "setup.sh", installer);
  StartUpUpdateCheck();
  EXPECT_EQ(ui_.terminations, 1);
  ASSERT_EQ(hand_.started.size(), 1u);
  EXPECT_EQ(hand_.started[0].first, (InstallerFolder() / "setup.sh").string());
  EXPECT_FALSE(hand_.started[0].second);
  EXPECT_TRUE(ReadAll(InstallerFolder() / "setup.sh") == installer);
  EXPECT_TRUE(WaitUntil([&] { return Ran() == "ran \n"; }, 5000)) << Ran();
  EXPECT_EQ(StartUpSegmentState().Finished.load(), kSegmentCount);
}

// The fault targets the first byte of segment 5 (4 * z). Three failures use up its attempts, so
// nothing is started, the folder is left empty, and the program still ends once.
TEST_F(UpdateWindows, ForcedUpdateWithASegmentLostThreeTimesEndsWithoutStarting) {
  const std::string installer = TestInstaller(marker_, 100000);
  Box().PublishUpdate("ZIReze_ZENTA", "1.0.5", 2, "setup.sh", installer);
  Box().update_files().ArmFault("/dl/pc/ZIReze_ZENTA/setup.sh", "fail_range", 3,
                                4 * SegmentSize(int64_t(installer.size())), 0);
  StartUpUpdateCheck();
  EXPECT_EQ(ui_.terminations, 1);
  EXPECT_TRUE(hand_.started.empty());
  EXPECT_TRUE(fs::is_empty(InstallerFolder()));
}

// Force 1 returns at once and downloads on a thread, with no window and no end.
TEST_F(UpdateWindows, BackgroundDownloadPreparesTheNextStartWhichRunsTheInstaller) {
  const std::string installer = TestInstaller(marker_, 300000);
  Box().PublishUpdate("ZIReze_ZENTA", "1.0.5", 1, "setup.sh", installer);
  StartUpUpdateCheck();  // returns at once, the download goes on
  EXPECT_EQ(ui_.terminations, 0);
  const fs::path file = InstallerFolder() / "setup.sh";
  ASSERT_TRUE(WaitUntil([&] {
    std::error_code ec;
    // The tenth part is named by appending "10" to the file path, so its disappearance together
    // with the full size shows the merge has finished.
    return fs::file_size(file, ec) == installer.size() && !fs::exists(file.string() + "10");
  }, 20000));
  EXPECT_TRUE(ReadAll(file) == installer);
  EXPECT_TRUE(hand_.started.empty());

  // The next start finds it and hands over before any login.
  StartUpUpdateCheck();
  EXPECT_EQ(ui_.terminations, 1);
  ASSERT_EQ(hand_.started.size(), 1u);
  EXPECT_EQ(hand_.started[0].first, file.string());
  EXPECT_TRUE(WaitUntil([&] { return Ran() == "ran \n"; }, 5000));
}

// The fault hits segment 1, starting at byte 0. The thread reports SegmentMissing through the
// callback, deletes its files, and leaves the program running.
TEST_F(UpdateWindows, BackgroundDownloadThatLosesASegmentEndsOnlyItself) {
  const std::string installer = TestInstaller(marker_, 100000);
  Box().PublishUpdate("ZIReze_ZENTA", "1.0.5", 1, "setup.sh", installer);
  Box().update_files().ArmFault("/dl/pc/ZIReze_ZENTA/setup.sh", "fail_range", 3, 0, 0);
  std::atomic<bool> done{false};
  DownloadResult result;
  BackGroundDownloadThread::Start(Box().UpdateUrl("/dl/pc/ZIReze_ZENTA/setup.sh"),
                                  InstallerFolder().string(), [&](const DownloadResult& r) {
                                    result = r;
                                    done = true;
                                  });
  ASSERT_TRUE(WaitUntil([&] { return done.load(); }, 20000));
  EXPECT_EQ(int(result.Status), int(DownloadStatus::SegmentMissing));
  EXPECT_EQ(ui_.terminations, 0);
  EXPECT_TRUE(fs::is_empty(InstallerFolder()));
}

class ClientUpdateWindow : public UpdateWindows {
 protected:
  // The local Conf/Product.conf always reads version 1.0, so any higher offered version triggers
  // an update. An empty file_name publishes no installer.
  void Offer(const std::string& product, const std::string& file_name, size_t size) {
    Box().update_files().Put(sandbox::kProductFilePath, product);
    if (!file_name.empty()) {
      Box().update_files().Put("/dl/pc/ZENTAZIReze/" + file_name, TestInstaller(marker_, size));
    }
    WriteAll(env_->Root() / "Conf/Product.conf", "[Default]\nVer=1.0\n");
  }
  fs::path DownloadFolder() { return home_ / "Documents/Kestrix Update/ZENTAZIReze"; }
};

// Version 2.0 for enterprise 1001 beats the local 1.0. The window downloads site1001.sh, starts it
// elevated and ends the three companions from the fake table.
TEST_F(ClientUpdateWindow, NewerVersionIsDownloadedStartedElevatedAndTheCompanionsEnd) {
  Offer("[Default]\nVer=1.0\nVer1001=2.0\nFile1001=site1001.sh\n", "site1001.sh", 2 * 1024 * 1024);
  bool closed = false;
  QTimer poll;
  // The timer runs inside the window's modal loop and waits until the start and three kills are
  // recorded. It then checks the finished face once.
  QObject::connect(&poll, &QTimer::timeout, [&] {
    auto* form = OpenWindow<TFormUpdateProgress>();
    std::lock_guard lock(hand_.mutex);
    // The mutex is held because Start and Kill record from other threads. The closed flag keeps
    // the checks to a single pass.
    if (!form || hand_.started.empty() || hand_.killed.size() < 3 || closed) return;
    EXPECT_EQ(form->LabelDownLoad->text(), QStringLiteral("Zenta智慧考场平台 - 开始下载"));
    EXPECT_TRUE(form->LabelDownLoad->isVisible());
    EXPECT_EQ(form->LabelTime->text(), QStringLiteral("正在下载更新文件，请稍后..."));
    EXPECT_EQ(form->ProgressBar->value(), kSegmentCount);
    EXPECT_FALSE(form->PanelStep->isVisible());
    closed = true;
    form->ImageCloseClick();  // ends the program
    form->close();
  });
  poll.start(20);
  // This blocks while the window runs, until the poll closes it.
  ClientUpdateCheck(nullptr, kSiteProductCode);
  EXPECT_TRUE(closed);
  // The close image, then the check itself ends the program.
  EXPECT_EQ(ui_.terminations, 2);
  ASSERT_EQ(hand_.started.size(), 1u);
  EXPECT_EQ(hand_.started[0].first, (DownloadFolder() / "site1001.sh").string());
  EXPECT_TRUE(hand_.started[0].second) << "started elevated";
  // The kills follow the table order. Neither systemd nor this process's own entry is ended.
  EXPECT_EQ(hand_.killed, (std::vector<int>{900001, 900002, 900003}));
  EXPECT_TRUE(WaitUntil([&] { return Ran() == "ran \n"; }, 5000));
  EXPECT_TRUE(ui_.boxes.empty());
}

// Equal versions return quietly. A missing product file shows a warning that ends with the status
// number, then ends the program.
TEST_F(ClientUpdateWindow, EqualVersionsOpenNoWindowAndAFailedProductFileEndsTheProgram) {
  Offer("[Default]\nVer=1.0\n", "", 0);
  ClientUpdateCheck(nullptr, kSiteProductCode);
  EXPECT_EQ(ui_.terminations, 0);
  EXPECT_TRUE(ui_.boxes.empty());

  Box().update_files().Remove(sandbox::kProductFilePath);
  ClientUpdateCheck(nullptr, kSiteProductCode);
  ASSERT_EQ(ui_.boxes.size(), 1u);
  EXPECT_EQ(ui_.boxes[0].caption, QStringLiteral("客户端更新失败"));
  EXPECT_EQ(ui_.boxes[0].text,
            QStringLiteral("自动更新错误！可能原因是网络通信出现故障，请重新连接。404"));
  EXPECT_EQ(ui_.boxes[0].icon, QMessageBox::Warning);
  EXPECT_EQ(ui_.terminations, 1);
}

// Segment 1 fails three times, so the error box appears and the program ends. The recorded end
// does not exit, so the closer timer must close the window for ClientUpdateCheck to return.
TEST_F(ClientUpdateWindow, LostSegmentShowsTheErrorThenEnds) {
  Offer("[Default]\nVer=2.0\n", "setupvms_zenta.exe", 100000);
  Box().update_files().ArmFault("/dl/pc/ZENTAZIReze/setupvms_zenta.exe", "fail_range", 3, 0, 0);
  QTimer closer;
  QObject::connect(&closer, &QTimer::timeout, [&] {
    if (ui_.terminations > 0)
      if (auto* f = OpenWindow<TFormUpdateProgress>()) f->close();
  });
  closer.start(20);
  ClientUpdateCheck(nullptr, kSiteProductCode);
  ASSERT_EQ(ui_.boxes.size(), 1u);
  EXPECT_EQ(ui_.boxes[0].caption, QStringLiteral("客户端更新程序错误"));
  EXPECT_EQ(ui_.boxes[0].text, QStringLiteral("自动更新错误！可能原因是网络通信出现故障，请重新连接。"));
  EXPECT_GE(ui_.terminations, 1);
  EXPECT_TRUE(hand_.started.empty());
}

// With each connection throttled, the close click at 400 ms falls mid-download. The recorded end
// returns instead of exiting, so the segments run on to completion and the installer still starts.
TEST_F(ClientUpdateWindow, ClosingWhileSegmentsDownloadEndsAtOnce) {
  Offer("[Default]\nVer=2.0\n", "setupvms_zenta.exe", 1000000);
  // 20 KB/s per connection: the ten segments take seconds.
  Box().update_files().ArmFault("/dl/pc/ZENTAZIReze/setupvms_zenta.exe", "rate", 0, -1, 20000);
  TFormUpdateProgress form(nullptr, "setupvms_zenta.exe",
                           QString::fromStdString(Box().UpdateUrl("/dl/pc/ZENTAZIReze/")),
                           QString::fromStdString(DownloadFolder().string() + "/"), 1, 1);
  int value_at_close = -1;
  QTimer::singleShot(400, [&] {
    value_at_close = form.ProgressBar->value();
    form.ImageCloseClick();
    // The test's process end returns: let the download go quickly now.
    Box().update_files().ClearFaults();
  });
  form.show();
  ASSERT_TRUE(kx::test::WaitFor([&] { return value_at_close >= 0; }, 10000));
  // At the click fewer than all ten segments had finished.
  EXPECT_LT(value_at_close, kSegmentCount);
  EXPECT_EQ(ui_.terminations, 1);
  // The window's progress came from the segment threads through its own thread.
  ASSERT_TRUE(kx::test::WaitFor([&] { return !hand_.started.empty(); }, 60000));
  // The bar reached ten after the close, fed by the segment threads through the window's own
  // thread.
  EXPECT_EQ(form.ProgressBar->value(), kSegmentCount);
}

// The forced window is built only to check its face, and the progress window with kind 2 downloads
// nothing. Neither may start an installer or end the program, minimising included.
TEST_F(UpdateWindows, WindowsShowTheirFacesAndTheMinimiseImageMinimises) {
  TFormUpdate forced("ZIReze_ZENTA", "http://127.0.0.181:1/none.exe",
                     QString::fromStdString(InstallerFolder().string()));
  EXPECT_EQ(forced.windowTitle(), QStringLiteral("系统更新"));
  EXPECT_EQ(forced.size(), QSize(600, 430));
  EXPECT_EQ(forced.Label1->text(), QStringLiteral("系统升级中....."));
  EXPECT_EQ(forced.pb1->maximum(), kSegmentCount);
  EXPECT_EQ(forced.tmr1->interval(), 50);
  EXPECT_TRUE(forced.windowFlags() & Qt::FramelessWindowHint);

  // Another updater kind: the window downloads nothing.
  TFormUpdateProgress progress(nullptr, "", "http://127.0.0.181:1/", "/nonexistent/", 2, 1);
  EXPECT_EQ(progress.windowTitle(), QStringLiteral("Kestrix客户端更新程序"));
  EXPECT_EQ(progress.size(), QSize(470, 270));
  EXPECT_TRUE(progress.windowFlags() & Qt::WindowStaysOnTopHint);
  EXPECT_EQ(progress.LabelTime->text(), QStringLiteral("正在下载文件..."));
  EXPECT_EQ(progress.PanelStep->text(), QStringLiteral("加载中"));
  progress.show();
  ASSERT_TRUE(kx::test::WaitFor([&] { return progress.isVisible(); }, 5000));
  // Once shown, the step panel is centred horizontally in the window.
  EXPECT_EQ(progress.PanelStep->x(), (progress.width() - progress.PanelStep->width()) / 2);
  EXPECT_FALSE(progress.LabelDownLoad->isVisible());
  progress.ImageMinClick();
  EXPECT_TRUE(kx::test::WaitFor([&] { return progress.isMinimized(); }, 5000));
  EXPECT_EQ(ui_.terminations, 0);
  EXPECT_TRUE(hand_.started.empty());
}

}  // namespace
}  // namespace kx::update::test
