/*
 * Small Qt helpers for the updater windows: a drawn title picture, the size-request settings and a
 * message pump for waiting loops.
 */
#include "site/update/update_ui.h"

#include <QCoreApplication>
#include <QFont>
#include <QLinearGradient>
#include <QPainter>
#include <chrono>
#include <thread>

#include "site/update/segmented_download.h"

namespace kx::update {

QPixmap UpdatePicture(QSize size, const QString& title) {
  QPixmap p(size);
  QPainter g(&p);
  QLinearGradient fill(0, 0, 0, size.height());
  fill.setColorAt(0, QColor(0x1e, 0x6f, 0xc8));
  fill.setColorAt(1, QColor(0x0e, 0x3a, 0x7a));
  g.fillRect(p.rect(), fill);
  QFont f = g.font();
  // A height of 200 gives 25 px, and a height of 80 falls back to the 14 px floor.
  f.setPixelSize(std::max(14, size.height() / 8));
  f.setBold(true);
  g.setFont(f);
  g.setPen(Qt::white);
  g.drawText(p.rect(), Qt::AlignCenter, title);
  return p;
}

http::Request FormSizeRequest() {
  http::Request r;
  r.UserAgent = std::string(kFormUserAgent);
  r.Headers = {"Accept: " + std::string(kFormAccept)};
  r.FollowRedirects = false;
  return r;
}

void PumpMessages() {
  QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  // The sleep keeps a waiting loop from spinning when no messages arrive.
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

}  // namespace kx::update
