// The screen-saver inhibit over a private D-Bus session with a stand-in
// service (without a bus or without the service nothing is inhibited), and
// the X server's own saver and DPMS: held off while the board lives, put back
// when it goes or the process ends.
#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QProcess>
#include <QStandardPaths>
#include <fstream>
#include <optional>
#include <sstream>

#include "tests/support/qt/fake_screen_saver.h"
#include "tests/support/temp_dir.h"
#include "tests/waitcar/test_x_server.h"
#include "uicommon/process_hooks.h"
#include "waitcar/screen_saver.h"

namespace kx {
namespace {

// PrivateBus starts its own dbus-daemon session and takes the first non-empty line it prints on
// stdout as the bus address. Address() stays empty when the executable is not on the path, does
// not start within 5 s, or prints nothing before a 5 s read wait runs out. The tests skip or take
// the no-bus branch on an empty address.
class PrivateBus {
 public:
  PrivateBus() {
    const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
    if (daemon.isEmpty()) return;
    process_.start(daemon, {QStringLiteral("--session"), QStringLiteral("--nofork"),
                            QStringLiteral("--print-address=1")});
    if (!process_.waitForStarted(5000)) return;
    // --print-address=1 writes the address to file descriptor 1, which is what readLine reads
    // here. Empty lines are skipped, and each wait for more output lasts up to 5 s.
    while (address_.isEmpty() && process_.waitForReadyRead(5000))
      address_ = QString::fromUtf8(process_.readLine()).trimmed();
  }
  ~PrivateBus() {
    process_.terminate();
    process_.waitForFinished(5000);
  }
  const QString& Address() const { return address_; }

 private:
  QProcess process_;
  QString address_;
};

// The inhibitor lives only inside the inner block. Inside it, the service must have seen exactly
// one request carrying the application name and reason. After the block, the inhibitor's
// destruction must have lifted the inhibit again.
TEST(ScreenSaverTest, InhibitedWhileTheBoardLives) {
  PrivateBus bus;
  if (bus.Address().isEmpty()) GTEST_SKIP() << "no dbus-daemon here";
  test::FakeScreenSaverThread service(bus.Address());
  service.start();
  ASSERT_TRUE(service.WaitReady());
  // A named connection to the private bus lets the test remove it at the end with
  // disconnectFromBus under the same name.
  QDBusConnection client = QDBusConnection::connectToBus(bus.Address(), QStringLiteral("board"));
  ASSERT_TRUE(client.isConnected());
  {
    ScreenSaverInhibitor inhibitor(QStringLiteral("VMSWaitCar"), QStringLiteral("候车显示"), client);
    EXPECT_TRUE(inhibitor.Active()) << inhibitor.Error().toStdString();
    EXPECT_EQ(service.Service()->inhibits.load(), 1);
    // The service runs on its own thread, so its application and reason fields are read under its
    // mutex.
    std::lock_guard lock(service.Service()->mutex);
    EXPECT_EQ(service.Service()->application, QStringLiteral("VMSWaitCar"));
    EXPECT_EQ(service.Service()->reason, QStringLiteral("候车显示"));
  }
  EXPECT_EQ(service.Service()->released.load(), 4242u) << "lifted with the cookie it got";
  QDBusConnection::disconnectFromBus(QStringLiteral("board"));
}

// Two ways of finding nothing to inhibit. A live bus with no service leaves an error that mentions
// the service; this half runs only when a dbus-daemon is available. A connection name that was
// never opened gives exactly "no session bus".
TEST(ScreenSaverTest, NothingToInhibitWithoutServiceOrBus) {
  PrivateBus bus;
  if (!bus.Address().isEmpty()) {
    QDBusConnection client = QDBusConnection::connectToBus(bus.Address(), QStringLiteral("lonely"));
    ScreenSaverInhibitor inhibitor(QStringLiteral("VMSWaitCar"), QStringLiteral("x"), client);
    EXPECT_FALSE(inhibitor.Active());
    EXPECT_TRUE(inhibitor.Error().contains(QStringLiteral("service")));
    QDBusConnection::disconnectFromBus(QStringLiteral("lonely"));
  }
  ScreenSaverInhibitor none(QStringLiteral("VMSWaitCar"), QStringLiteral("x"),
                            QDBusConnection(QStringLiteral("no-such-connection")));
  EXPECT_FALSE(none.Active());
  EXPECT_EQ(none.Error(), QStringLiteral("no session bus"));
}

// An X server with or without the saver extension and DPMS; every call is
// appended to a file, so that a process that ended can still be read.
struct FakeX {
  // When false, SuspendScreenSaver fails and leaves suspended untouched.
  bool saver_extension = true;
  // std::nullopt stands for a server without DPMS.
  std::optional<bool> dpms = true;
  bool suspended = false;
  std::filesystem::path journal;
};

// Drives a FakeX held by reference, so the FakeX must outlive these controls.
class FakeXControls : public platform::XBlankingControls {
 public:
  explicit FakeXControls(FakeX& x) : x_(x) {}
  bool SuspendScreenSaver(bool suspend) override {
    // The call is noted before the extension check, so a failed suspend still appears in the
    // journal; the "neither" case expects exactly "suspend\n".
    Note(suspend ? "suspend" : "resume");
    if (!x_.saver_extension) return false;
    x_.suspended = suspend;
    return true;
  }
  std::optional<bool> DpmsEnabled() override { return x_.dpms; }
  bool SetDpmsEnabled(bool enabled) override {
    Note(enabled ? "dpms on" : "dpms off");
    x_.dpms = enabled;
    return true;
  }

 private:
  // The file is opened in append mode and closed again for every note, so each line is on disk as
  // soon as it is written, even when the process that wrote it exits.
  void Note(const char* what) { std::ofstream(x_.journal, std::ios::app) << what << "\n"; }
  FakeX& x_;
};

// Reads the whole journal; a file that was never written gives an empty string.
std::string Journal(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Each case lists the expected Describe text and the exact order of calls. For "DPMS on",
// construction adds suspend and dpms off, and the first Restore adds resume and dpms on. For
// "neither", the suspend fails and DPMS is absent, so nothing more is called. A second Restore and
// the destructor add no lines in any case.
TEST(XScreenBlankingTest, OffWhileItLivesAndBackAsItWas) {
  const struct {
    const char* what;
    bool saver_extension;
    std::optional<bool> dpms;
    const char* described;
    const char* calls;
  } cases[] = {
      {"DPMS on", true, true, "X screen saver suspended, DPMS switched off",
       "suspend\ndpms off\nresume\ndpms on\n"},
      {"DPMS off", true, false, "X screen saver suspended, DPMS already off", "suspend\nresume\n"},
      {"neither", false, std::nullopt, "X screen saver not suspended, no DPMS", "suspend\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir dir;
    // Each case gets its own temporary directory, so journals of different cases never mix.
    FakeX x{c.saver_extension, c.dpms, false, dir / "calls"};
    {
      platform::XScreenBlankingOff off(std::make_unique<FakeXControls>(x));
      EXPECT_EQ(off.Describe(), c.described);
      EXPECT_EQ(x.suspended, c.saver_extension);
      // While blanking is held off, DPMS must be either off or absent, never on.
      EXPECT_NE(x.dpms, std::optional<bool>(true));
      off.Restore();
      off.Restore();  // a second time does nothing
    }
    EXPECT_FALSE(x.suspended);
    EXPECT_EQ(x.dpms, c.dpms);
    EXPECT_EQ(Journal(x.journal), c.calls);
  }
}

// The first check proves the server's saver does come on with a one-second time-out. A later false
// therefore shows the inhibitor holding it off, not a saver that never works.
TEST(ScreenSaverTest, XServersOwnSaverHeldOffWhileTheBoardLives) {
  test::TestXServer server;
  if (server.Display().empty()) GTEST_SKIP() << "no Xvfb here";
  ASSERT_TRUE(test::SaverComesOn(server.Display())) << "the server's saver works";
  {
    std::string error;
    ScreenSaverInhibitor inhibitor(QStringLiteral("VMSWaitCar"), QStringLiteral("候车显示"),
                                   QDBusConnection(QStringLiteral("no-such-connection")),
                                   platform::OpenXBlankingControls(server.Display(), &error));
    ASSERT_NE(inhibitor.XBlanking(), nullptr) << error;
    EXPECT_TRUE(inhibitor.XBlanking()->SaverSuspended());
    EXPECT_FALSE(test::SaverComesOn(server.Display()));
  }
  EXPECT_TRUE(test::SaverComesOn(server.Display())) << "back when the board is gone";

  std::string error;
  EXPECT_EQ(platform::OpenXBlankingControls(":9999", &error), nullptr);
  EXPECT_EQ(error, "no X display :9999");
  // Under the offscreen platform set by the test main, SessionXBlankingControls opens no X display
  // and returns null.
  EXPECT_EQ(SessionXBlankingControls(), nullptr) << "offscreen: no X display is touched";
}

// EXPECT_EXIT runs the block in a child process, whose FakeX memory the parent never sees. Only
// the journal file shows that ending the process through TerminateProcess put the saver and DPMS
// back, and that it exited with code 0.
TEST(ScreenSaverTest, EndingTheProcessPutsTheXSettingsBack) {
  test::TempDir dir;
  FakeX x{true, true, false, dir / "calls"};
  EXPECT_EXIT(
      {
        SetTerminateHook({});
        ScreenSaverInhibitor inhibitor(QStringLiteral("VMSWaitCar"), QStringLiteral("候车显示"),
                                       QDBusConnection(QStringLiteral("no-such-connection")),
                                       std::make_unique<FakeXControls>(x));
        TerminateProcess();
      },
      testing::ExitedWithCode(0), "");
  EXPECT_EQ(Journal(x.journal), "suspend\ndpms off\nresume\ndpms on\n");
}

}  // namespace
}  // namespace kx
