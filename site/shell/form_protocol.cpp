#include "site/shell/form_protocol.h"

#include <QCoreApplication>
#include <QEvent>
#include <QMouseEvent>
#include <QScreen>
#include <QWebEngineView>

#include "clientlib/global_context.h"
#include "site/shell/site_ui.h"

namespace kx {
namespace {
constexpr unsigned kFormColor = 16644336;
constexpr unsigned kCloseHoverColor = 15790320;
constexpr int kTopHeight = 32;
constexpr int kClientWidth = 1008;
constexpr int kClientHeight = 729;
}  // namespace

// A sizing frame without a caption: the window draws its own bar with the
// close picture. The flags are set here, once: changing them while the
// window is being shown would hide it again.
TFormProtocol_ZENTA::TFormProtocol_ZENTA(QWidget* owner, QString path)
    : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint), path_(std::move(path)) {
  setObjectName(QStringLiteral("FormProtocol_ZENTA"));
  setMinimumSize(1024, 768);
  resize(kClientWidth, kClientHeight);
  setAutoFillBackground(true);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, WinQColor(kFormColor));
  setPalette(pal);

  PanelMap = new QWidget(this);
  WebBrowser1 = new QWebEngineView(PanelMap);
  WebBrowser1->move(-2, -2);

  PanelTop = new QWidget(this);
  PanelTop->setAutoFillBackground(true);
  QPalette white = PanelTop->palette();
  white.setColor(QPalette::Window, Qt::white);
  PanelTop->setPalette(white);
  PanelClose = new QWidget(PanelTop);
  PanelClose->setFixedSize(28, 28);
  imgClose = new QLabel(PanelClose);
  imgClose->setGeometry(8, 8, 12, 12);
  imgClose->setPixmap(FormPicture(QStringLiteral("close_small")));
  imgClose->setCursor(Qt::PointingHandCursor);
  imgClose->installEventFilter(this);

  // Double buffering for the window, the map panel and the browser: Qt
  // widgets paint double-buffered already.
}

QString TFormProtocol_ZENTA::PageAddress() const {
  return QStringLiteral("http://") + QString::fromStdString(Global.Texts[kTextWebHost]) + path_;
}

void TFormProtocol_ZENTA::FormShow() {
  // Ten pixels more for the caption that is not there; the minimum size
  // (1024 x 768) still holds.
  resize(kClientWidth, kClientHeight + 10);
  // Centred on the owner (on the screen without one).
  const QWidget* owner = parentWidget() ? parentWidget()->window() : nullptr;
  QRect around;
  if (owner)
    around = owner->frameGeometry();
  else if (QScreen* s = screen())
    around = s->availableGeometry();
  if (around.isValid()) move(around.center() - QPoint(width() / 2, height() / 2));
  PanelTop->raise();
  WebBrowser1->setUrl(QUrl(PageAddress()));
}

void TFormProtocol_ZENTA::FormResize() {
  PanelTop->setGeometry(0, 0, width(), kTopHeight);
  PanelClose->move(width() - PanelClose->width() - 2, 2);
  PanelMap->setGeometry(0, kTopHeight, width(), height() - kTopHeight);
  WebBrowser1->resize(PanelMap->width() + 24, PanelMap->height() + 10);
  QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

void TFormProtocol_ZENTA::imgCloseClick() { close(); }

void TFormProtocol_ZENTA::imgCloseMouseEnter() {
  PanelClose->setAutoFillBackground(true);
  QPalette pal = PanelClose->palette();
  pal.setColor(QPalette::Window, WinQColor(kCloseHoverColor));
  PanelClose->setPalette(pal);
  PanelClose->setCursor(Qt::PointingHandCursor);
}

void TFormProtocol_ZENTA::imgCloseMouseLeave() {
  PanelClose->setAutoFillBackground(false);
  PanelClose->unsetCursor();
}

void TFormProtocol_ZENTA::showEvent(QShowEvent* e) {
  if (!shown_) {
    shown_ = true;
    FormShow();
  }
  QDialog::showEvent(e);
}

void TFormProtocol_ZENTA::resizeEvent(QResizeEvent* e) {
  QDialog::resizeEvent(e);
  FormResize();
}

bool TFormProtocol_ZENTA::eventFilter(QObject* watched, QEvent* e) {
  if (watched == imgClose) {
    if (e->type() == QEvent::Enter) imgCloseMouseEnter();
    if (e->type() == QEvent::Leave) imgCloseMouseLeave();
    if (e->type() == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent*>(e)->button() == Qt::LeftButton) {
      imgCloseClick();
      return true;
    }
  }
  return QDialog::eventFilter(watched, e);
}

void ShowProtocol(QWidget* owner, const QString& path) {
  TFormProtocol_ZENTA form(owner, path);
  form.exec();
}

}  // namespace kx
