// The screen-saver inhibit over a private D-Bus session with a stand-in
// service; without a bus or without the service nothing is inhibited.
#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QProcess>
#include <QStandardPaths>

#include "tests/support/qt/fake_screen_saver.h"
#include "waitcar/screen_saver.h"

namespace kx {
namespace {

class PrivateBus {
 public:
  PrivateBus() {
    const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
    if (daemon.isEmpty()) return;
    process_.start(daemon, {QStringLiteral("--session"), QStringLiteral("--nofork"),
                            QStringLiteral("--print-address=1")});
    if (!process_.waitForStarted(5000)) return;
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

TEST(ScreenSaverTest, InhibitedWhileTheBoardLives) {
  PrivateBus bus;
  if (bus.Address().isEmpty()) GTEST_SKIP() << "no dbus-daemon here";
  test::FakeScreenSaverThread service(bus.Address());
  service.start();
  ASSERT_TRUE(service.WaitReady());
  QDBusConnection client = QDBusConnection::connectToBus(bus.Address(), QStringLiteral("board"));
  ASSERT_TRUE(client.isConnected());
  {
    ScreenSaverInhibitor inhibitor(QStringLiteral("VMSWaitCar"), QStringLiteral("候车显示"), client);
    EXPECT_TRUE(inhibitor.Active()) << inhibitor.Error().toStdString();
    EXPECT_EQ(service.Service()->inhibits.load(), 1);
    std::lock_guard lock(service.Service()->mutex);
    EXPECT_EQ(service.Service()->application, QStringLiteral("VMSWaitCar"));
    EXPECT_EQ(service.Service()->reason, QStringLiteral("候车显示"));
  }
  EXPECT_EQ(service.Service()->released.load(), 4242u) << "lifted with the cookie it got";
  QDBusConnection::disconnectFromBus(QStringLiteral("board"));
}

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

}  // namespace
}  // namespace kx
