// A stand-in for the desktop's screen-saver service on a private D-Bus, run
// on a thread of its own so that the blocking calls of the program under test
// are answered.
#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QThread>
#include <atomic>
#include <mutex>
#include <semaphore>

namespace kx::test {

class FakeScreenSaver : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.ScreenSaver")

 public:
  std::atomic<int> inhibits{0};
  std::atomic<uint> released{0};
  std::mutex mutex;
  QString application, reason;

 public slots:
  uint Inhibit(const QString& app, const QString& why) {
    {
      std::lock_guard lock(mutex);
      application = app;
      reason = why;
    }
    ++inhibits;
    return 4242;
  }
  void UnInhibit(uint cookie) { released = cookie; }
};

class FakeScreenSaverThread : public QThread {
 public:
  explicit FakeScreenSaverThread(QString address) : address_(std::move(address)) {}
  ~FakeScreenSaverThread() override {
    quit();
    wait();
  }
  FakeScreenSaver* Service() { return service_; }
  // Waits until the service is on the bus.
  bool WaitReady() { return ready_.try_acquire_for(std::chrono::seconds(5)) && ok_; }

 protected:
  void run() override {
    FakeScreenSaver service;
    service_ = &service;
    {
      QDBusConnection bus = QDBusConnection::connectToBus(address_, QStringLiteral("fake-saver"));
      ok_ = bus.isConnected() &&
            bus.registerService(QStringLiteral("org.freedesktop.ScreenSaver")) &&
            bus.registerObject(QStringLiteral("/org/freedesktop/ScreenSaver"), &service,
                               QDBusConnection::ExportAllSlots);
      ready_.release();
      exec();
    }
    QDBusConnection::disconnectFromBus(QStringLiteral("fake-saver"));
    service_ = nullptr;
  }

 private:
  QString address_;
  std::atomic<FakeScreenSaver*> service_{nullptr};
  std::binary_semaphore ready_{0};
  bool ok_ = false;
};

}  // namespace kx::test
