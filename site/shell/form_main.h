// The main window TFormMain_ZENTA: the full-screen launcher that runs the
// login when first shown, shows the module buttons the user may use, opens
// modules after the server's permission check, hands server pushes to the
// module libraries on the main thread, keeps the connection alive, locks the
// screen, and ends (optionally restarting) on a network failure.
#pragma once

#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QStringList>
#include <QTimer>
#include <QWidget>
#include <array>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "clientlib/variant.h"
#include "site/shell/client_object.h"
#include "site/shell/form_login.h"
#include "site/shell/module_host.h"
#include "site/shell/resource_library.h"
#include "site/shell/site_hooks.h"

namespace kx {

// One module button: the bitmap centred on the colour of its top-left pixel,
// framed in 2 pixels that change colour while the pointer is over it.
class TModuleButton : public QWidget {
 public:
  static constexpr unsigned kFrameColor = 6369546;
  static constexpr unsigned kHoverFrameColor = 12091732;

  TModuleButton(QWidget* parent, int n, int code, QPixmap bitmap, std::function<void()> click);
  int Number() const { return n_; }
  int Code() const { return code_; }
  const QPixmap& Bitmap() const { return bitmap_; }
  QColor FrameColor() const { return frame_; }

 protected:
  void paintEvent(QPaintEvent* e) override;
  void enterEvent(QEnterEvent* e) override;
  void leaveEvent(QEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;

 private:
  int n_;
  int code_;
  QPixmap bitmap_;
  QColor frame_;
  std::function<void()> click_;
};

class TFormMain_ZENTA : public QWidget, public TBrowserWindowFactory {
  Q_OBJECT
 public:
  static constexpr unsigned kFormColor = 6435083;
  static constexpr unsigned kTitleColor = 8014862;
  static constexpr unsigned kCloseHoverColor = 2298344;
  static constexpr int kKeepAliveMs = 5000;
  static constexpr int kBillDelayMs = 1000;
  static constexpr int kSiteProduct = 4002;

  struct ModuleButtonDef {
    int n;
    int code;
    const char* module;
  };
  static const std::array<ModuleButtonDef, 12> kModuleButtons;

  struct Slot {
    int n;
    int code;
    QRect rect;
  };
  // Where the permitted buttons go in a window of `size`, in table order.
  static std::vector<Slot> ButtonSlots(QSize size, const QStringList& permitted);

  explicit TFormMain_ZENTA(QWidget* parent = nullptr);
  ~TFormMain_ZENTA() override;

  QWidget* PanelTop = nullptr;
  QLabel* ImageLogo = nullptr;
  QLabel* Label3 = nullptr;
  QWidget* PanelMin = nullptr;
  QWidget* PanelMax = nullptr;
  QWidget* PanelClose = nullptr;
  QLabel* ImageMin = nullptr;
  QLabel* ImageMax = nullptr;
  QLabel* ImageClose = nullptr;
  QLabel* ImageLock = nullptr;
  QLabel* LabelLaio = nullptr;
  QLabel* Image1 = nullptr;
  QWidget* PanelHead = nullptr;
  QLabel* ImageHead2 = nullptr;
  QLabel* LabelHead = nullptr;
  QLabel* ImageExpand = nullptr;
  QLabel* LabelSiteName = nullptr;
  QWidget* PanelBottom = nullptr;
  QLabel* LabelCopyright = nullptr;
  QWidget* PanelLock = nullptr;
  QLabel* ImageLocked = nullptr;
  QLabel* LabelLockCaption = nullptr;
  QLabel* LabeledEditLabel = nullptr;
  QLineEdit* LabeledEdit = nullptr;
  QPushButton* Button1 = nullptr;
  QLabel* LabelAbout = nullptr;
  QTimer* Timer = nullptr;
  QTimer* TimerBill = nullptr;

  TResourceLibrary Resources;
  QStringList FuncIds;
  QString WebBaseUrl;  // never set by the program
  std::unique_ptr<ClientObject> Client;
  std::unique_ptr<TModuleHost> ModuleHost;
  std::vector<TModuleButton*> ModuleButtons;  // the shown ones, in slot order
  std::vector<QPointer<QWidget>> BrowserWindows;
  TFormLogin_ZENTA* FormLogin = nullptr;

  // True once the start was ended (failed login) or the window closed.
  bool Ended() const { return ended_; }

  void FormShow();
  void LayoutModuleButtons();
  void ModuleButtonClick(int n);
  void TimerTimer();
  void NetworkFailure();
  void TimerBillTimer();
  void ImageLockClick();
  void Button1Click();
  void ImageMaxClick();
  void ImageMinClick();
  void LabelHeadClick();
  void LabelLaioClick();
  void LabelAboutClick();

  // The push hook: any thread. Queues a copy and posts its handling.
  void ServerPush(const std::vector<Variant>& values);
  // On the main thread: every queued push to the modules, in arrival order.
  void HandlePushes();

  QWidget* CreateBrowserWindow() override;
  void ReleaseBrowserWindow(QWidget* window) override;

 protected:
  void showEvent(QShowEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;
  void closeEvent(QCloseEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* e) override;

 private:
  void PlaceControls();
  void FormClose();
  void ClearConnectionHooks();
  QRect WorkArea() const;
  void PaintPanel(QWidget* panel, unsigned color);

  std::vector<TModuleButton*> all_buttons_;  // all twelve, shown or not
  bool built_ = false;  // every control exists
  bool shown_ = false;
  bool ended_ = false;
  bool failing_ = false;
  QPoint drag_offset_;
  std::mutex push_mutex_;
  std::deque<std::vector<Variant>> pushes_;
};

}  // namespace kx
