#include "site/shell/copy_right.h"

#include <QDate>
#include <QFontMetrics>
#include <QPainter>

#include "clientlib/dm.h"
#include "clientlib/global_context.h"

namespace kx {

TCopyRight::TCopyRight(QLabel* label) : QWidget(label->parentWidget()), label_(label) {
  setObjectName(QStringLiteral("CopyRight"));
  // Clicks pass through the overlay to whatever lies beneath it.
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setAttribute(Qt::WA_TranslucentBackground);
  setAutoFillBackground(false);
}

void TCopyRight::paintEvent(QPaintEvent*) {
  // label_ is a QPointer, so once the label is destroyed the overlay paints nothing.
  if (!label_) return;
  QPainter p(this);
  p.setFont(label_->font());
  p.setPen(label_->palette().color(QPalette::WindowText));
  p.drawText(rect(), Qt::AlignLeft | Qt::AlignTop, QString(QChar(0x00A9)));
}

QString CopyrightText(int year) {
  // The blanks leave room for the overlay's "©".
  return QStringLiteral("Copyright      2020-%1  Kestrix智慧考场平台  版权所有").arg(year);
}

TCopyRight* CopyrightOverlay(QLabel* label) {
  if (!label || !label->parentWidget()) return nullptr;
  // The search looks only among direct children of the label's parent, so repeated calls reuse one
  // overlay for each label.
  for (TCopyRight* c : label->parentWidget()->findChildren<TCopyRight*>(Qt::FindDirectChildrenOnly))
    if (c->Label() == label) return c;
  return nullptr;
}

void PlaceCopyright(QLabel* label) {
  if (!label || !label->parentWidget()) return;
  double server = 0;
  // Only a live connection is asked: a resize must not wait for a connect.
  if (DM && DM->MainConnection && DM->MainConnection->Connected()) {
    try {
      server = DM->ServerTime();
    } catch (const std::exception&) {
      server = 0;
    }
  }
  int year = QDate::currentDate().year();
  if (server != 0) {
    try {
      // If the conversion throws, the local year is kept.
      year = DateTimeToSystemTime(server).wYear;
    } catch (const std::exception&) {
    }
  }
  label->setText(CopyrightText(year));
  TCopyRight* overlay = CopyrightOverlay(label);
  if (!overlay) overlay = new TCopyRight(label);
  const QFontMetrics fm(label->font());
  overlay->setGeometry(label->x() + fm.horizontalAdvance(QStringLiteral("Copyright")) + 2,
                       label->y() - 1, fm.horizontalAdvance(QStringLiteral("AA")),
                       fm.height() + 2);
  overlay->show();
  // Raised so that it is drawn above the label.
  overlay->raise();
  label->parentWidget()->update();
}

}  // namespace kx
