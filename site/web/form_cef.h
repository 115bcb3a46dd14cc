// TFormCEF: the program's embeddable browser, a frameless form holding one
// browser view, filling the panel it is placed in. Windows borrow it from the main window's browser-window
// factory, parent it into a panel, set its resource-request handler and its
// native_function handler, and navigate it. On its own it replaces failed
// pages with the built-in error pages, cancels popups and new windows,
// shows no context menu and closes in order (hide, close the page, close).
#pragma once

#include <QPointer>
#include <QString>
#include <QUrl>
#include <QWebEngineCertificateError>
#include <QWebEngineLoadingInfo>
#include <QWebEnginePage>
#include <QWidget>
#include <functional>

#include "site/web/native_bridge.h"
#include "site/web/vm_scheme.h"

class QWebChannel;
class QWebEngineView;

namespace kx::web {

// The browser page of a TFormCEF: no new windows, certificate errors
// tolerated only for the platform's own hosts.
class TCefPage : public QWebEnginePage {
  Q_OBJECT
 public:
  explicit TCefPage(QObject* parent);
  // Every new window, tab and popup is cancelled.
  QWebEnginePage* createWindow(WebWindowType type) override;
  int CancelledWindows = 0;
};

class TFormCEF : public QWidget {
  Q_OBJECT
 public:
  static inline const QString kOtherTip = QStringLiteral("zenta://res/otherTip.html");
  static inline const QString kNetworkError = QStringLiteral("zenta://res/networkError.html");

  explicit TFormCEF(QWidget* parent = nullptr);
  ~TFormCEF() override;

  QWidget* CEFWindowParent;     // host of the browser, filling the form
  QWebEngineView* Chromium;     // null once the close sequence has closed the page
  TCefPage* ChromiumPage;

  bool CanClose = false;
  bool Closing = false;
  bool BrowserCreated = false;

  // Consulted by the zenta scheme before the resource library.
  void SetResourceRequestHandler(TResourceRequestHandler handler);
  // Receives every native_function call of the page, on this form's thread.
  // True when handled.
  std::function<bool(const TProcessMessage&)> OnProcessMessageReceived;

  void LoadUrl(const QUrl& url);
  // Runs a script in the main frame.
  void RunScript(const QString& script);
  // Shows bytes as the main frame's content with a MIME type and character
  // set; relative addresses in it resolve against `base`.
  void LoadResourcePage(const QByteArray& data, const QByteArray& mime_type, const QUrl& base,
                        const QByteArray& charset = QByteArrayLiteral("UTF-8"));
  // Looks `address` up in the resource library and shows it; false when
  // the library lacks it.
  bool ShowResourcePage(const QString& address);

  // The built-in page shown for the current page's failed load (empty when
  // the current load did not fail).
  QString LastErrorPage() const { return last_error_page_; }

 signals:
  // A main-frame load ended (after any error page was chosen).
  void LoadEnded(const QWebEngineLoadingInfo& info);

 protected:
  void closeEvent(QCloseEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;
  // Placed in a parent, the form fills it and follows its size.
  bool event(QEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* e) override;

 private:
  void ChromiumLoadingChanged(const QWebEngineLoadingInfo& info);
  void ShowErrorPage(const QString& address);
  void CloseBrowser();

  QPointer<QWidget> filled_parent_;
  QWebChannel* channel_ = nullptr;
  TNativeBridge* bridge_ = nullptr;
  bool error_page_loading_ = false;
  QString last_error_page_;
};

}  // namespace kx::web
