/*
 * Serves the program's own URL scheme. requestStarted collects a request body from a header or
 * from the pending bodies that postBody stored. ProcessRequest then asks each registered window
 * handler in registration order and falls back to ResourceLookup. The answer is returned as a
 * buffer. The handler list, the pending bodies and the resource library are process-wide, each
 * behind its own mutex.
 */
#include "site/web/vm_scheme.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QMimeDatabase>
#include <QWebEngineUrlRequestJob>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "clientlib/log.h"
#include "platform/program_path.h"
#include "site/shell/resource_library.h"
#include "site/web/web_names.h"

// Defined outside any namespace because Q_INIT_RESOURCE cannot be used inside one.
static void InitKxWebResources() { Q_INIT_RESOURCE(kxweb); }

namespace kx::web {
namespace {

// Information lines (one per request) are off unless QT_LOGGING_RULES asks for them.
Q_LOGGING_CATEGORY(lcScheme, "kx.web.scheme", QtWarningMsg)

struct HandlerSlot {
  const void* owner;
  // Null from AddResourceHandlerOwner until SetResourceHandler gives a handler.
  std::shared_ptr<const TResourceRequestHandler> handler;
};

std::mutex g_handlers_mutex;
std::vector<HandlerSlot>& Handlers() {
  static std::vector<HandlerSlot> all;
  return all;
}

// Handlers to ask, copied under the lock so that a window may go away
// while a request runs.
std::vector<std::shared_ptr<const TResourceRequestHandler>> HandlerSnapshot() {
  std::lock_guard lock(g_handlers_mutex);
  // Registration order is kept, and slots without a handler are skipped.
  std::vector<std::shared_ptr<const TResourceRequestHandler>> out;
  for (const HandlerSlot& s : Handlers())
    if (s.handler) out.push_back(s.handler);
  return out;
}

QString UrlKey(const QUrl& url) {
  // The fragment is dropped, so "…/page#a" and "…/page" share one key.
  return url.adjusted(QUrl::RemoveFragment).toString(QUrl::FullyEncoded);
}

// Past this count the oldest stored bodies are discarded.
constexpr size_t kMaxPendingBodies = 16;
std::mutex g_bodies_mutex;
std::deque<std::pair<QString, QByteArray>> g_bodies;

bool TakePendingFormBody(const QUrl& url, QByteArray& body) {
  const QString key = UrlKey(url);
  std::lock_guard lock(g_bodies_mutex);
  // The oldest matching body is taken, and each body is handed out once.
  for (auto it = g_bodies.begin(); it != g_bodies.end(); ++it) {
    if (it->first != key) continue;
    body = std::move(it->second);
    g_bodies.erase(it);
    return true;
  }
  return false;
}

std::mutex g_library_mutex;
QString g_folder;

// The loaded resource library, null when neither file loads.
const TResourceLibrary* Library() {
  std::lock_guard lock(g_library_mutex);
  static std::unique_ptr<TResourceLibrary> library;
  static QString loaded_from;
  static bool tried = false;
  QString folder = g_folder;
  if (folder.isEmpty())
    folder = QFileInfo(QString::fromStdString(platform::ProgramPath())).absolutePath();
  // The library is reloaded only when the folder changes. A failed load is not retried for the
  // same folder, so the result stays null until then.
  if (!tried || loaded_from != folder) {
    tried = true;
    loaded_from = folder;
    library.reset();
    // The two files are tried in this order, and the first one that loads wins.
    for (const char* name : {"VoRiv.rcc", "VAZOro.rcc"}) {
      auto lib = std::make_unique<TResourceLibrary>();
      if (lib->Load(folder + QLatin1Char('/') + QLatin1String(name))) {
        library = std::move(lib);
        break;
      }
    }
  }
  return library.get();
}

}  // namespace

void InitBuiltInWebResources() {
  static std::once_flag once;
  std::call_once(once, InitKxWebResources);
}

void AddResourceHandlerOwner(const void* owner) {
  std::lock_guard lock(g_handlers_mutex);
  // Adding the same owner twice adds a second slot. SetResourceHandler then sets both, and
  // RemoveResourceHandlerOwner erases both.
  Handlers().push_back({owner, nullptr});
}

void SetResourceHandler(const void* owner, TResourceRequestHandler handler) {
  std::lock_guard lock(g_handlers_mutex);
  for (HandlerSlot& s : Handlers())
    if (s.owner == owner)
      s.handler = handler ? std::make_shared<const TResourceRequestHandler>(std::move(handler))
                          : nullptr;
}

void RemoveResourceHandlerOwner(const void* owner) {
  std::lock_guard lock(g_handlers_mutex);
  std::erase_if(Handlers(), [owner](const HandlerSlot& s) { return s.owner == owner; });
}

void PutPendingFormBody(const QUrl& url, const QByteArray& body) {
  std::lock_guard lock(g_bodies_mutex);
  g_bodies.emplace_back(UrlKey(url), body);
  while (g_bodies.size() > kMaxPendingBodies) g_bodies.pop_front();
}

void SetWebResourceFolder(const QString& folder) {
  std::lock_guard lock(g_library_mutex);
  // Takes effect at the next Library() call, which reloads from the new folder.
  g_folder = folder;
}

bool ResourceLookup(const QUrl& url, QByteArray& body, QString& extension) {
  const QString path = url.path();
  if (path.isEmpty()) return false;
  // extension is set even when nothing is found.
  extension = QString::fromStdString(ExtensionText(path.toStdString()));
  const QString name =
      QString::fromStdString(ResourceName(url.host().toStdString(), path.toStdString()));
  if (const TResourceLibrary* library = Library()) {
    body = library->RcData(name);
    // A resource library that lacks the name has it not: an empty page is
    // not a find either way.
    return !body.isNull();
  }
  // The built-in resources are used only when no library file loaded.
  InitBuiltInWebResources();
  QFile f(QStringLiteral(":/kxweb/rcdata/") + name);
  if (!f.open(QIODevice::ReadOnly)) return false;
  body = f.readAll();
  return true;
}

QByteArray MimeTypeOfExtension(const QString& extension) {
  if (extension.isEmpty()) return QByteArrayLiteral("application/octet-stream");
  static const QMimeDatabase db;
  // For example "html" maps to "text/html". An empty or unknown extension gets
  // "application/octet-stream".
  const QMimeType type = db.mimeTypeForFile(QStringLiteral("x.") + extension, QMimeDatabase::MatchExtension);
  return type.isDefault() ? QByteArrayLiteral("application/octet-stream") : type.name().toUtf8();
}

QStringList RequestParams(const QByteArray& body, const QUrl& url) {
  QStringList out;
  for (const std::string& p :
       RequestParameters(body.toStdString(), url.query(QUrl::FullyEncoded).toStdString()))
    out << QString::fromStdString(p);
  return out;
}

bool ProcessRequest(const TResourceRequest& request, TResourceResponse& response) {
  response = TResourceResponse{};
  try {
    qCInfo(lcScheme).noquote() << "ProcessRequest:" << request.Url.toString();
    bool answered = false;
    for (const auto& handler : HandlerSnapshot()) {
      // Cleared before each handler, so a handler that declines leaves no partial body for the
      // next one.
      response.Body.clear();
      if ((*handler)(request, response)) {
        answered = true;
        break;
      }
    }
    if (!answered) {
      response.Body.clear();
      answered = ResourceLookup(request.Url, response.Body, response.Extension);
    }
    if (!answered) return false;
    response.StatusCode = 200;
    response.StatusText = QStringLiteral("OK");
    return true;
  } catch (const std::exception& e) {
    WriteLog(nullptr, "ZIReze", "TVMScheme.ProcessRequest", e.what());
  } catch (...) {
    WriteLog(nullptr, "ZIReze", "TVMScheme.ProcessRequest", "unknown exception");
  }
  // Reached only after an exception. requestStarted looks only at the false result and fails the
  // job.
  response.StatusCode = 404;
  response.StatusText = QStringLiteral("ERROR");
  response.Body.clear();
  return false;
}

void TVMScheme::requestStarted(QWebEngineUrlRequestJob* job) {
  TResourceRequest request;
  request.Url = job->requestUrl();
  request.Method = job->requestMethod();
  request.Headers = job->requestHeaders();
  QByteArray body;
  // A body in the header, percent-decoded, takes precedence. A stored body is used only for POST
  // requests without that header.
  if (auto it = request.Headers.constFind(kBodyHeader); it != request.Headers.constEnd())
    body = QByteArray::fromPercentEncoding(it.value());
  else if (request.Method == "POST")
    TakePendingFormBody(request.Url, body);
  request.Params = RequestParams(body, request.Url);

  TResourceResponse response;
  if (!ProcessRequest(request, response)) {
    job->fail(QWebEngineUrlRequestJob::RequestAborted);
    return;
  }
  // The engine reads the device until the job is gone, which takes the
  // device with it.
  auto* buffer = new QBuffer(job);
  buffer->setData(response.Body);
  buffer->open(QIODevice::ReadOnly);
  job->reply(MimeTypeOfExtension(response.Extension), buffer);
}

}  // namespace kx::web
