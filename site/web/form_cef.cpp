/*
 * Implements the embeddable browser form and its page. The form owns a host widget that holds the
 * view, and the page is parented to the view. The web channel and bridge connect page calls to
 * OnProcessMessageReceived. Load-state changes pass through ChromiumLoadingChanged, which may swap
 * in a built-in error page before emitting LoadEnded. Closing takes two passes through closeEvent,
 * with CloseBrowser in between.
 */
#include "site/web/form_cef.h"

#include <QCloseEvent>
#include <QTimer>
#include <QVBoxLayout>
#include <QWebChannel>
#include <QWebEngineView>

#include "clientlib/log.h"
#include "site/web/browser_runtime.h"
#include "site/web/cert_policy.h"

namespace kx::web {

TCefPage::TCefPage(QObject* parent) : QWebEnginePage(BrowserProfile(), parent) {
  // QUrl::host() gives IPv6 hosts without brackets, which IsPlatformHost also accepts.
  connect(this, &QWebEnginePage::certificateError, this, [](QWebEngineCertificateError error) {
    if (IsPlatformHost(error.url().host().toStdString()))
      error.acceptCertificate();
    else
      error.rejectCertificate();
  });
}

QWebEnginePage* TCefPage::createWindow(WebWindowType) {
  // Returning null cancels the new window; the counter only records how many were refused.
  ++CancelledWindows;
  return nullptr;
}

TFormCEF::TFormCEF(QWidget* parent) : QWidget(parent, Qt::FramelessWindowHint) {
  setObjectName(QStringLiteral("FormCEF"));
  // Registered before any load, so the scheme finds this form's slot. The slot has no handler
  // until SetResourceRequestHandler.
  AddResourceHandlerOwner(this);

  CEFWindowParent = new QWidget(this);
  auto* layout = new QVBoxLayout(CEFWindowParent);
  layout->setContentsMargins(0, 0, 0, 0);
  Chromium = new QWebEngineView(CEFWindowParent);
  Chromium->setContextMenuPolicy(Qt::NoContextMenu);
  ChromiumPage = new TCefPage(Chromium);
  Chromium->setPage(ChromiumPage);
  layout->addWidget(Chromium);

  bridge_ = new TNativeBridge(this);
  // Exceptions from the handler are logged and swallowed, and its boolean result is discarded.
  bridge_->Received = [this](const TProcessMessage& message) {
    if (!OnProcessMessageReceived) return;
    try {
      OnProcessMessageReceived(message);
    } catch (const std::exception& e) {
      WriteLog(nullptr, "ZIReze", "ChromiumProcessMessageReceived", e.what());
    }
  };
  channel_ = new QWebChannel(ChromiumPage);
  // Pages reach the bridge under this name on the script side of the channel.
  channel_->registerObject(QStringLiteral("kxnative"), bridge_);
  ChromiumPage->setWebChannel(channel_);

  connect(ChromiumPage, &QWebEnginePage::loadingChanged, this, &TFormCEF::ChromiumLoadingChanged);
  BrowserCreated = true;
}

TFormCEF::~TFormCEF() {
  // Unregistered first so no further scheme request consults this form's handler. If CloseBrowser
  // already ran, CEFWindowParent is null and the delete does nothing.
  RemoveResourceHandlerOwner(this);
  // The page before the bridge it calls.
  delete CEFWindowParent;
}

void TFormCEF::SetResourceRequestHandler(TResourceRequestHandler handler) {
  SetResourceHandler(this, std::move(handler));
}

void TFormCEF::LoadUrl(const QUrl& url) {
  if (Chromium) Chromium->load(url);
}

void TFormCEF::RunScript(const QString& script) {
  if (ChromiumPage && !Closing) ChromiumPage->runJavaScript(script);
}

void TFormCEF::LoadResourcePage(const QByteArray& data, const QByteArray& mime_type,
                                const QUrl& base, const QByteArray& charset) {
  if (!ChromiumPage || Closing) return;
  // For example "text/html" with the default charset becomes "text/html;charset=UTF-8".
  ChromiumPage->setContent(data, mime_type + ";charset=" + charset, base);
}

bool TFormCEF::ShowResourcePage(const QString& address) {
  const QUrl url(address);
  QByteArray body;
  QString extension;
  if (!ResourceLookup(url, body, extension)) return false;
  LoadResourcePage(body, MimeTypeOfExtension(extension), url);
  return true;
}

void TFormCEF::ShowErrorPage(const QString& address) {
  last_error_page_ = address;
  // When the library lacks the page, no error load is pending and the failed page stays as it is.
  error_page_loading_ = ShowResourcePage(address);
}

void TFormCEF::ChromiumLoadingChanged(const QWebEngineLoadingInfo& info) {
  const auto status = info.status();
  if (status == QWebEngineLoadingInfo::LoadStartedStatus) {
    // An error page's own start keeps last_error_page_, so LastErrorPage stays set while that page
    // shows.
    if (!error_page_loading_) last_error_page_.clear();
    return;
  }
  // The end of an error page's own load: whatever it was, no second error
  // page follows, so a failing error page cannot loop.
  if (error_page_loading_) {
    error_page_loading_ = false;
    emit LoadEnded(info);
    return;
  }
  if (!Closing) {
    const bool http = info.errorDomain() == QWebEngineLoadingInfo::HttpStatusCodeDomain;
    // An HTTP status of 400 or more gets the other-tip page even when the load itself finished.
    if (http && info.errorCode() >= 400) {
      ShowErrorPage(kOtherTip);
    } else if (status == QWebEngineLoadingInfo::LoadFailedStatus && !http &&
               info.errorCode() != -3) {
      ShowErrorPage(kNetworkError);
    }
  }
  emit LoadEnded(info);
}

void TFormCEF::resizeEvent(QResizeEvent* e) {
  if (CEFWindowParent) CEFWindowParent->setGeometry(rect());
  QWidget::resizeEvent(e);
}

bool TFormCEF::event(QEvent* e) {
  if (e->type() == QEvent::ParentChange) {
    // The filter moves from the old parent to the new one, and the form is sized to fill the new
    // parent at once.
    if (filled_parent_) filled_parent_->removeEventFilter(this);
    filled_parent_ = parentWidget();
    if (filled_parent_) {
      filled_parent_->installEventFilter(this);
      setGeometry(filled_parent_->rect());
    }
  }
  return QWidget::event(e);
}

bool TFormCEF::eventFilter(QObject* watched, QEvent* e) {
  if (watched == filled_parent_ && e->type() == QEvent::Resize) setGeometry(filled_parent_->rect());
  return QWidget::eventFilter(watched, e);
}

void TFormCEF::closeEvent(QCloseEvent* e) {
  if (CanClose) {
    e->accept();
    return;
  }
  // The first close is refused: the form hides and schedules CloseBrowser, which closes again with
  // CanClose set. Any close in between is ignored.
  e->ignore();
  if (Closing) return;
  Closing = true;
  hide();
  // The page goes first, once the events in hand are done with it; then the
  // form closes.
  QTimer::singleShot(0, this, [this] { CloseBrowser(); });
}

void TFormCEF::CloseBrowser() {
  if (Chromium) {
    Chromium->stop();
    // Deleting the host takes the view, the page and the channel with it. Nulling the pointers
    // turns LoadUrl, RunScript and LoadResourcePage into no-ops. The bridge stays, since it is a
    // child of the form.
    delete CEFWindowParent;
    CEFWindowParent = nullptr;
    Chromium = nullptr;
    ChromiumPage = nullptr;
    channel_ = nullptr;
  }
  CanClose = true;
  close();
}

}  // namespace kx::web
