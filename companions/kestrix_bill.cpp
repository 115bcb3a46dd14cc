// KestrixBill: shows a platform page for the site client. The greeting
// names the page, its size and the frame window to draw into; the browser
// is embedded into that frame where the platform allows it (X11), else it
// is a window of its own of the same size. Links to "kestrix:COMMAND" send
// COMMAND to the site client when it is "CallChat" or an allowed command.
#include <QApplication>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <QWindow>

#include "companions/companion_pipe.h"

namespace {

class CommandPage : public QWebEnginePage {
 public:
  CommandPage(kx::companion::CompanionPipe* pipe, QStringList allowed, QObject* parent)
      : QWebEnginePage(parent), pipe_(pipe), allowed_(std::move(allowed)) {}

 protected:
  bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool main_frame) override {
    if (url.scheme() == QLatin1String("kestrix")) {
      const QString command = url.path();
      if (command == QLatin1String("CallChat") || allowed_.contains(command)) pipe_->Send(command);
      return false;
    }
    return QWebEnginePage::acceptNavigationRequest(url, type, main_frame);
  }

 private:
  kx::companion::CompanionPipe* pipe_;
  QStringList allowed_;
};

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  QApplication app(argc, argv);
  kx::companion::CompanionPipe pipe;
  if (!pipe.Open()) return 1;
  QObject::connect(&pipe, &kx::companion::CompanionPipe::Closed, &app, &QApplication::quit);

  // enterprise|user|password|base|page|title|width|height|frame|commands...
  const QStringList f = pipe.Fields();
  if (f.size() < 9) {
    std::fprintf(stderr, "unreadable greeting\n");
    return 1;
  }
  const int width = qBound(100, f[6].toInt(), 4000);
  const int height = qBound(100, f[7].toInt(), 4000);
  const WId frame = WId(f[8].toULongLong());

  QWebEngineView view;
  view.setPage(new CommandPage(&pipe, f.mid(9), &view));
  view.setWindowTitle(f[5]);
  view.resize(width, height);
  if (frame != 0 && QGuiApplication::platformName() == QLatin1String("xcb")) {
    if (QWindow* host = QWindow::fromWinId(frame)) {
      view.winId();
      view.windowHandle()->setParent(host);
      view.move(0, 0);
    }
  }
  view.load(QUrl(f[4]));
  view.show();
  pipe.Send(QStringLiteral("handle|%1").arg(quint64(view.winId())));
  return app.exec();
}
