// The "zenta" scheme: each request goes first to the browser windows'
// resource-request handlers, in the order the windows were created, and
// otherwise to the resource lookup in the web resource library. Found: the
// bytes with the MIME type of the extension; not found: the request fails as
// aborted, which shows no error page.
#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QWebEngineUrlSchemeHandler>
#include <functional>

namespace kx::web {

// The custom scheme of the program's own pages.
inline constexpr char kScheme[] = "zenta";

// A request as a resource-request handler sees it.
struct TResourceRequest {
  QUrl Url;
  QByteArray Method;
  QMap<QByteArray, QByteArray> Headers;
  QStringList Params;  // body parameters first, then the query's
};

// What a handler or the lookup produces. The extension text ("html") chooses
// the MIME type.
struct TResourceResponse {
  int StatusCode = 404;
  QString StatusText = QStringLiteral("ERROR");
  QString Extension;
  QByteArray Body;
};

// True when it produced the answer. Qt WebEngine hands the scheme its
// requests on the main thread, so a handler runs there: it must answer
// without waiting on that thread.
using TResourceRequestHandler = std::function<bool(const TResourceRequest&, TResourceResponse&)>;

// The request header in which the injected page script forwards the body of
// XMLHttpRequest.send to zenta addresses (percent-encoded): the browser hands
// the scheme handler no request body. (fetch() of zenta addresses is refused
// by the engine: the scheme is not enabled for it.)
inline constexpr char kBodyHeader[] = "X-Zenta-Body";

// The handlers of the browser windows, in creation order (locked, so that
// no thread assumption is built in). An owner keeps its place when its
// handler is replaced.
void AddResourceHandlerOwner(const void* owner);
void SetResourceHandler(const void* owner, TResourceRequestHandler handler);
void RemoveResourceHandlerOwner(const void* owner);

// A form body posted to `url` by the page, waiting for its request.
void PutPendingFormBody(const QUrl& url, const QByteArray& body);

// The resource library: VoRiv.rcc beside the program, else VAZOro.rcc, else
// the copies built into the program. Empty folder = the program's folder.
void SetWebResourceFolder(const QString& folder);
bool ResourceLookup(const QUrl& url, QByteArray& body, QString& extension);
// Registers the copies built into the program (and the page script) once.
void InitBuiltInWebResources();
// The MIME type of an extension text ("html" -> "text/html").
QByteArray MimeTypeOfExtension(const QString& extension);

// Answers one request (handlers, then the lookup); true when answered, with
// status 200 and the MIME type's extension in `response`.
bool ProcessRequest(const TResourceRequest& request, TResourceResponse& response);

// The parameter list of a request: the body first, then the query.
QStringList RequestParams(const QByteArray& body, const QUrl& url);

class TVMScheme : public QWebEngineUrlSchemeHandler {
  Q_OBJECT
 public:
  using QWebEngineUrlSchemeHandler::QWebEngineUrlSchemeHandler;
  void requestStarted(QWebEngineUrlRequestJob* job) override;
};

}  // namespace kx::web
