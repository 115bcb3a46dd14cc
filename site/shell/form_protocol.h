// The agreement window TFormProtocol_ZENTA: the platform's user agreement or
// privacy policy page in an embedded browser, under a thin bar with a close
// picture.
#pragma once

#include <QDialog>
#include <QLabel>
#include <QString>

class QWebEngineView;

namespace kx {

class TFormProtocol_ZENTA : public QDialog {
  Q_OBJECT
 public:
  TFormProtocol_ZENTA(QWidget* owner, QString path);

  QWidget* PanelTop;
  QWidget* PanelClose;
  QLabel* imgClose;
  QWidget* PanelMap;
  QWebEngineView* WebBrowser1;

  const QString& Path() const { return path_; }
  // "http://" + web host name + page path.
  QString PageAddress() const;

  void FormShow();
  void FormResize();
  void imgCloseClick();
  void imgCloseMouseEnter();
  void imgCloseMouseLeave();

 protected:
  void showEvent(QShowEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* e) override;

 private:
  QString path_;
  bool shown_ = false;
};

// Creates the window with the page path, shows it modally, then frees it.
void ShowProtocol(QWidget* owner, const QString& path);

}  // namespace kx
