// The companion's end of the site client's pipe: connect, read the greeting,
// send messages, and end the program when the site client closes the pipe.
#pragma once

#include <QObject>
#include <QSocketNotifier>
#include <QString>
#include <QStringList>
#include <memory>

#include "platform/local_pipe.h"

namespace kx::companion {

class CompanionPipe : public QObject {
  Q_OBJECT
 public:
  // Connects and reads the greeting; false (reason on stderr) when there
  // is no site client to talk to.
  bool Open();
  // The greeting cut at "|".
  QStringList Fields() const { return greeting_.split(QLatin1Char('|')); }
  const QString& Greeting() const { return greeting_; }
  // One message; the site client reads at most 1001 bytes at a time.
  void Send(const QString& message);

 signals:
  void Closed();

 private:
  platform::LocalPipeClient pipe_;
  std::unique_ptr<QSocketNotifier> notifier_;
  QString greeting_;
};

}  // namespace kx::companion
