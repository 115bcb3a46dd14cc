// KestrixChat: the customer-service chat of a site. The greeting carries
// "site(enterprise)-user|cookie B|cookie A"; the chat page comes from the
// platform's customer-service address (Host.cfg [Endpoints]
// CustomerService) with both cookies set. When the page sets a new
// "kxchat_a" cookie, the chat hands it to the site client to be kept.
#include <QApplication>
#include <QNetworkCookie>
#include <QUrlQuery>
#include <QWebEngineCookieStore>
#include <QWebEngineProfile>
#include <QWebEngineView>

#include "clientlib/settings.h"
#include "companions/companion_pipe.h"

namespace {

// "name=value" as a cookie for `url`'s host.
QNetworkCookie Cookie(const QString& text, const QUrl& url) {
  const qsizetype eq = text.indexOf(QLatin1Char('='));
  QNetworkCookie cookie(text.left(eq).toUtf8(), eq < 0 ? QByteArray() : text.mid(eq + 1).toUtf8());
  cookie.setDomain(url.host());
  cookie.setPath(QStringLiteral("/"));
  return cookie;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  QApplication app(argc, argv);
  kx::companion::CompanionPipe pipe;
  if (!pipe.Open()) return 1;
  QObject::connect(&pipe, &kx::companion::CompanionPipe::Closed, &app, &QApplication::quit);

  const QStringList f = pipe.Fields();
  const QString who = f.value(0);
  const QString cookie_b = f.value(1), cookie_a = f.value(2);
  QUrl url(QString::fromStdString(kx::ReadEndpoints().CustomerService));
  QUrlQuery query(url);
  query.addQueryItem(QStringLiteral("who"), who);
  url.setQuery(query);

  QWebEngineProfile* profile = QWebEngineProfile::defaultProfile();
  QWebEngineCookieStore* store = profile->cookieStore();
  for (const QString& c : {cookie_b, cookie_a})
    if (!c.isEmpty()) store->setCookie(Cookie(c, url), url);
  QString last_a = cookie_a;
  QObject::connect(store, &QWebEngineCookieStore::cookieAdded, &app,
                   [&](const QNetworkCookie& cookie) {
                     const QString text = QString::fromUtf8(cookie.name() + '=' + cookie.value());
                     if (cookie.name() == "kxchat_a" && text != last_a) {
                       last_a = text;
                       pipe.Send(QStringLiteral("setCookie|") + text);
                     }
                   });

  QWebEngineView view;
  view.setWindowTitle(QStringLiteral("在线客服 - ") + who);
  view.resize(480, 640);
  view.load(url);
  view.show();
  pipe.Send(QStringLiteral("handle|%1").arg(quint64(view.winId())));
  return app.exec();
}
