/*
 * Implements the full-screen launcher window and its module buttons. The constructor builds every
 * control and both timers, and sets built_ last. The first show runs FormShow, which places the
 * window on the work area and runs the login dialog modally. On success FormShow fills in the
 * user's details, creates the client object and module host, hooks server pushes and disconnects
 * on the main connection, and starts the keep-alive and bill timers. Each resize places the
 * controls again and rebuilds the buttons from ButtonSlots. Pushes from any thread are queued
 * under push_mutex_ and drained on the main thread; closing clears the connection hooks before
 * modules and buttons go away.
 */
#include "site/shell/form_main.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <cmath>

#include "clientlib/dm.h"
#include "clientlib/global_context.h"
#include "clientlib/remote_call.h"
#include "clientlib/settings.h"
#include "platform/os_version.h"
#include "platform/program_path.h"
#include "site/shell/apps_setings.h"
#include "site/shell/copy_right.h"
#include "site/shell/shell_hooks.h"
#include "site/shell/site_ui.h"
#include "site/shell/start_parameters.h"

namespace kx {
namespace {

// The source name handed to RunLogged together with each step's name.
constexpr std::string_view kSource = "FormMain";

// Both conversions go through UTF-8, so strings passed to and from remote calls are read and
// written as UTF-8.
QString Q(const std::string& s) { return QString::fromStdString(s); }
std::string S(const QString& s) { return s.toStdString(); }

// Nearest integer, halves to even (the current rounding mode's default).
int RoundEven(double v) { return static_cast<int>(std::nearbyint(v)); }

// The pointing-hand cursor only hints at a click. The click itself arrives through the window's
// event filter, which each caller installs on the returned label.
QLabel* Picture(QWidget* parent, const QString& name, QRect geometry) {
  auto* l = new QLabel(parent);
  l->setGeometry(geometry);
  l->setAlignment(Qt::AlignCenter);
  l->setPixmap(FormPicture(name));
  l->setCursor(Qt::PointingHandCursor);
  return l;
}

// Changes only the WindowText role, which QLabel draws its text with; every other palette role is
// kept.
void TextColor(QWidget* w, QColor c) {
  QPalette p = w->palette();
  p.setColor(QPalette::WindowText, c);
  w->setPalette(p);
}

}  // namespace

// n runs from 1 to 12 in table order and is used as an index (n - 1) into this table and into
// all_buttons_, so each entry's n must match its position. code is the function id looked up in
// FuncIds and sent to CheckUserFunc.
const std::array<TFormMain_ZENTA::ModuleButtonDef, 12> TFormMain_ZENTA::kModuleButtons = {{
    {1, 243, "VMSEmployeeRegister"},
    {2, 244, "VMSCarPlan"},
    {3, 245, "VMSRegister"},
    {4, 246, "VMSCustomerCharges"},
    {5, 247, "VMSCarManage"},
    {6, 248, "VMSTeachingManagement"},
    {7, 249, "VMSBusinessAnalysis"},
    {8, 250, "VMSICCardMgr"},
    {9, 251, "VMSCustomerInfo"},
    {10, 252, "VMSCashDelivery"},
    {11, 253, "VMSBaseSet"},
    {12, 254, "VMSCarsManagement"},
}};

// --- TModuleButton -----------------------------------------------------------------

TModuleButton::TModuleButton(QWidget* parent, int n, int code, QPixmap bitmap,
                             std::function<void()> click)
    : QWidget(parent), n_(n), code_(code), bitmap_(std::move(bitmap)),
      frame_(WinQColor(kFrameColor)), click_(std::move(click)) {
  // The object name carries the number, e.g. "ModuleButton3" for n = 3.
  setCursor(Qt::PointingHandCursor);
  setObjectName(QStringLiteral("ModuleButton%1").arg(n));
}

// The fill uses the bitmap's top-left pixel so a bitmap smaller than the button blends into it.
// Centring uses integer division: a 230-wide button with a 200-wide bitmap draws it at x = 15.
void TModuleButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  if (!bitmap_.isNull()) {
    p.fillRect(rect(), bitmap_.toImage().pixelColor(0, 0));
    p.drawPixmap((width() - bitmap_.width()) / 2, (height() - bitmap_.height()) / 2, bitmap_);
  }
  // A 2-pixel pen centred on a rectangle inset by 1 covers exactly the outer two pixels, and miter
  // joins keep the corners square.
  QPen pen(frame_, 2);
  pen.setJoinStyle(Qt::MiterJoin);
  p.setPen(pen);
  p.setBrush(Qt::NoBrush);
  p.drawRect(QRectF(1, 1, width() - 2, height() - 2));
}

// Only the frame colour changes on hover; update() schedules the repaint that shows it.
void TModuleButton::enterEvent(QEnterEvent*) {
  frame_ = WinQColor(kHoverFrameColor);
  update();
}

void TModuleButton::leaveEvent(QEvent*) {
  frame_ = WinQColor(kFrameColor);
  update();
}

// Fires only when the left button is released still inside the button, so pressing and then
// dragging off cancels the click.
void TModuleButton::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()) && click_)
    click_();
}

// --- TFormMain_ZENTA ----------------------------------------------------------------

std::vector<TFormMain_ZENTA::Slot> TFormMain_ZENTA::ButtonSlots(QSize size,
                                                                const QStringList& permitted) {
  // The button area is scaled from a 1438 by 860 design. A 1438x860 window gives aw 1008 and ah
  // 559, x0 215 and y0 150 + 10 = 160, and cells of 252 by 186 (186.33 rounds to 186). The first
  // button then sits at (219,164) and is 238x172.
  const int w = size.width(), h = size.height();
  const int aw = RoundEven(w * 1008.0 / 1438.0);
  const int ah = RoundEven(h * 559.0 / 860.0);
  const int x0 = (w - aw) / 2;
  const int y0 = (h - ah) / 2 + 10;
  const int cw = RoundEven(aw / 4.0);
  const int ch = RoundEven(ah / 3.0);
  std::vector<Slot> out;
  int k = 0;
  for (const ModuleButtonDef& b : kModuleButtons) {
    // Buttons the user may not use leave no gap, because k counts only the permitted ones. With
    // only codes 243 and 250 permitted, buttons 1 and 8 take the first two cells of the first row.
    if (!permitted.contains(QString::number(b.code))) continue;
    // k % 4 picks the column and k / 4 the row. Shifting by 4 and shrinking by 14 leaves 14 pixels
    // between neighbouring buttons.
    out.push_back({b.n, b.code, QRect((k % 4) * cw + x0 + 4, (k / 4) * ch + y0 + 4, cw - 14, ch - 14)});
    ++k;
  }
  return out;
}

TFormMain_ZENTA::TFormMain_ZENTA(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("FormMain_ZENTA"));
  setWindowTitle(QStringLiteral("Zenta智慧考场平台"));
  setWindowFlag(Qt::FramelessWindowHint);
  setMinimumSize(1024, 768);
  setAutoFillBackground(true);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, WinQColor(kFormColor));
  setPalette(pal);
  QFont f(QStringLiteral("微软雅黑"));
  f.setPixelSize(14);
  setFont(f);

  // Creation runs before the data module exists: nothing here uses it.
  Global.DueBillFlag = 0;
  Global.DueBillText.clear();
  // Loaded here so the edition flag can be read during construction; FormShow loads the library
  // again before the login.
  Resources.Load(DefaultResourceLibraryPath());
  EditionFlag = ReadEditionFlag(Resources);

  PanelTop = new QWidget(this);
  PanelTop->setAutoFillBackground(true);
  PaintPanel(PanelTop, kTitleColor);
  // The filter on the title panel gives the frameless window its dragging and its double-click
  // maximise.
  PanelTop->installEventFilter(this);
  ImageLogo = new QLabel(PanelTop);
  ImageLogo->setGeometry(16, 6, 48, 48);
  Label3 = new QLabel(QStringLiteral("智慧考场平台"), PanelTop);
  QFont tf = f;
  tf.setPixelSize(22);
  Label3->setFont(tf);
  TextColor(Label3, Qt::white);
  Label3->setGeometry(74, 14, 220, 32);

  // Each title button is a panel in the title colour holding a picture of the same size. The panel
  // is recoloured on hover, and the picture is what the event filter watches for enter, leave and
  // release.
  auto window_button = [this](const QString& picture, const QString& hint) {
    auto* panel = new QWidget(PanelTop);
    panel->setFixedSize(42, 30);
    panel->setAutoFillBackground(true);
    PaintPanel(panel, kTitleColor);
    auto* image = Picture(panel, picture, QRect(0, 0, 42, 30));
    image->setToolTip(hint);
    image->installEventFilter(this);
    return std::pair{panel, image};
  };
  std::tie(PanelMin, ImageMin) = window_button(QStringLiteral("min"), QStringLiteral("最小化"));
  // Starts as "restore" because FormShow maximises the window.
  std::tie(PanelMax, ImageMax) = window_button(QStringLiteral("restore"), QStringLiteral("向下还原"));
  std::tie(PanelClose, ImageClose) = window_button(QStringLiteral("close"), QStringLiteral("关闭"));

  ImageLock = new QLabel(PanelTop);
  ImageLock->setToolTip(QStringLiteral("锁定系统"));
  ImageLock->setCursor(Qt::PointingHandCursor);
  ImageLock->setAlignment(Qt::AlignCenter);
  LabelLaio = new QLabel(QStringLiteral("客服"), PanelTop);
  TextColor(LabelLaio, Qt::white);
  LabelLaio->setCursor(Qt::PointingHandCursor);
  Image1 = Picture(PanelTop, QStringLiteral("service"), QRect(0, 0, 22, 22));
  PanelHead = new QWidget(PanelTop);
  ImageHead2 = new QLabel(PanelHead);
  ImageHead2->setPixmap(FormPicture(QStringLiteral("head")));
  ImageHead2->setGeometry(0, 2, 36, 36);
  LabelHead = new QLabel(PanelHead);
  LabelHead->setGeometry(42, 10, 100, 20);
  TextColor(LabelHead, Qt::white);
  LabelHead->setCursor(Qt::PointingHandCursor);
  ImageExpand = Picture(PanelHead, QStringLiteral("expand"), QRect(146, 14, 12, 12));
  // Clicks on these arrive through the release branch of eventFilter.
  for (QWidget* w : std::initializer_list<QWidget*>{ImageLock, LabelLaio, Image1, LabelHead, ImageExpand})
    w->installEventFilter(this);

  LabelSiteName = new QLabel(this);
  TextColor(LabelSiteName, Qt::white);
  PanelBottom = new QWidget(this);
  LabelCopyright = new QLabel(PanelBottom);
  TextColor(LabelCopyright, QColor(200, 210, 225));
  LabelAbout = new QLabel(QStringLiteral("关 于"), PanelBottom);
  // The filter stays installed, so showing the label is enough to make it clickable.
  LabelAbout->hide();
  LabelAbout->installEventFilter(this);

  PanelLock = new QWidget(this);
  PanelLock->setAutoFillBackground(true);
  PaintPanel(PanelLock, kFormColor);
  ImageLocked = new QLabel(PanelLock);
  ImageLocked->setAlignment(Qt::AlignCenter);
  LabelLockCaption = new QLabel(PanelLock);
  LabelLockCaption->setAlignment(Qt::AlignCenter);
  TextColor(LabelLockCaption, Qt::white);
  LabeledEditLabel = new QLabel(QStringLiteral("请输入密码解锁："), PanelLock);
  TextColor(LabeledEditLabel, Qt::white);
  LabeledEdit = new QLineEdit(PanelLock);
  LabeledEdit->setEchoMode(QLineEdit::Password);
  LabeledEdit->setStyleSheet(QStringLiteral("QLineEdit { lineedit-password-character: 42; }"));
  // Filtered so that Return or Enter unlocks, just as the button does.
  LabeledEdit->installEventFilter(this);
  Button1 = new QPushButton(QStringLiteral("解  锁"), PanelLock);
  connect(Button1, &QPushButton::clicked, this, &TFormMain_ZENTA::Button1Click);
  // Stays hidden until ImageLockClick shows it over the whole window.
  PanelLock->hide();

  Timer = new QTimer(this);
  // Ticks every 5 seconds, but only after FormShow starts the timer once the login is done.
  Timer->setInterval(kKeepAliveMs);
  connect(Timer, &QTimer::timeout, this, &TFormMain_ZENTA::TimerTimer);
  TimerBill = new QTimer(this);
  // Started at the end of FormShow; TimerBillTimer stops it, so it fires once, one second later.
  TimerBill->setInterval(kBillDelayMs);
  connect(TimerBill, &QTimer::timeout, this, &TFormMain_ZENTA::TimerBillTimer);
  // resizeEvent returns early until this is set, because layout code reads controls that must all
  // exist first.
  built_ = true;
}

// Clearing the hooks first means the connection's callbacks no longer point at this window while
// the rest is torn down. The login dialog is a child, but it is deleted explicitly here.
TFormMain_ZENTA::~TFormMain_ZENTA() {
  ClearConnectionHooks();
  if (BrowserWindowFactory() == this) RegisterBrowserWindowFactory(nullptr);
  // Passing null deletes every tracked browser window. Entries whose window was already deleted
  // elsewhere are null, and deleting null does nothing.
  ReleaseBrowserWindow(nullptr);
  if (ModuleHost) ModuleHost->UnloadAll();
  ModuleHost.reset();
  delete FormLogin;
}

// The colour only shows on panels with setAutoFillBackground enabled, which each caller sets where
// it creates the panel.
void TFormMain_ZENTA::PaintPanel(QWidget* panel, unsigned color) {
  QPalette p = panel->palette();
  p.setColor(QPalette::Window, WinQColor(color));
  panel->setPalette(p);
}

// Falls back to the primary screen and then to a fixed 1024x768. The result is never below the
// minimum size: an 800x600 work area gives 1024x768 at its top-left.
QRect TFormMain_ZENTA::WorkArea() const {
  QScreen* s = screen() ? screen() : QGuiApplication::primaryScreen();
  const QRect area = s ? s->availableGeometry() : QRect(0, 0, 1024, 768);
  return QRect(area.topLeft(), area.size().expandedTo(minimumSize()));
}

// Title controls are measured from the right edge: at width 1920 the close, maximise and minimise
// panels start at 1878, 1836 and 1794. The lock panel covers the window, and its contents are
// centred on it.
void TFormMain_ZENTA::PlaceControls() {
  const int w = width(), h = height();
  PanelTop->setGeometry(0, 0, w, 60);
  PanelClose->move(w - 42, 0);
  PanelMax->move(w - 84, 0);
  PanelMin->move(w - 126, 0);
  ImageLock->setGeometry(w - 172, 18, 24, 24);
  Image1->setGeometry(w - 236, 19, 22, 22);
  LabelLaio->setGeometry(w - 210, 20, 32, 20);
  PanelHead->setGeometry(w - 420, 10, 170, 40);
  LabelSiteName->setGeometry(20, h - 70, 400, 24);
  PanelBottom->setGeometry(0, h - 36, w, 36);
  LabelCopyright->setGeometry((w - 460) / 2, 8, 460, 20);
  LabelAbout->setGeometry(w - 80, 8, 60, 20);
  PanelLock->setGeometry(rect());
  ImageLocked->setGeometry(w / 2 - 64, h / 2 - 200, 128, 128);
  LabelLockCaption->setGeometry(0, h / 2 - 60, w, 30);
  LabeledEditLabel->setGeometry(w / 2 - 160, h / 2, 130, 28);
  LabeledEdit->setGeometry(w / 2 - 30, h / 2, 190, 28);
  Button1->setGeometry(w / 2 - 60, h / 2 + 44, 120, 32);
}

// Rebuilt from scratch on each resize and after login. All twelve buttons are created hidden so
// that all_buttons_[n - 1] always finds button n; only the slots ButtonSlots returns are placed
// and shown.
void TFormMain_ZENTA::LayoutModuleButtons() {
  // ModuleButtons still holds these pointers until it is cleared two lines below.
  for (TModuleButton* b : all_buttons_) delete b;
  all_buttons_.clear();
  ModuleButtons.clear();
  std::vector<TModuleButton*>& all = all_buttons_;
  for (const ModuleButtonDef& def : kModuleButtons) {
    auto* b = new TModuleButton(this, def.n, def.code,
                                Resources.Bitmap(QStringLiteral("BUTTON_%1").arg(def.n)),
                                [this, n = def.n] { ModuleButtonClick(n); });
    b->hide();
    all.push_back(b);
  }
  // FuncIds is filled by the login dialog through its pointer; while it is empty, no button is
  // shown.
  for (const Slot& slot : ButtonSlots(size(), FuncIds)) {
    TModuleButton* b = all[size_t(slot.n - 1)];
    b->setGeometry(slot.rect);
    b->show();
    ModuleButtons.push_back(b);
  }
  // New buttons are stacked above earlier children, so the lock panel is raised again to stay on
  // top while the screen is locked.
  if (PanelLock->isVisible()) PanelLock->raise();
}

void TFormMain_ZENTA::showEvent(QShowEvent* e) {
  QWidget::showEvent(e);
  PlaceCopyright(LabelCopyright);
  if (!shown_) {
    shown_ = true;
    FormShow();
  }
}

// Resizes can arrive during construction, before every control exists.
void TFormMain_ZENTA::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  if (!built_) return;
  const QSize area = WorkArea().size();
  if (size() != area && !isMinimized()) {
    // The window keeps the work area's size whatever is asked.
    QMetaObject::invokeMethod(this, [this, area] { resize(area); }, Qt::QueuedConnection);
  }
  PlaceControls();
  LayoutModuleButtons();
  PlaceCopyright(LabelCopyright);
}

void TFormMain_ZENTA::FormShow() {
  // Maximised, and placed on the work area for when it is restored: the
  // maximise image shows "restore" and its first click restores.
  setGeometry(WorkArea());
  setWindowState(windowState() | Qt::WindowMaximized);
  Resources.Load(DefaultResourceLibraryPath());

  // Kept for the whole run: the lock screen, the restart and the permission check read its typed
  // password, user id and names.
  FormLogin = new TFormLogin_ZENTA(this);
  FormLogin->ResourceLibrary = &Resources;
  FormLogin->FuncIds = &FuncIds;
  // exec blocks in a nested event loop until the dialog closes; Success stays 0 unless the login
  // succeeded.
  FormLogin->exec();
  if (!FormLogin->Success) {
    // Set before terminating so that closeEvent accepts without asking the exit question.
    ended_ = true;
    TerminateApplication();
    return;
  }

  RunLogged(kSource, "FormShow", [&] {
    if (Hooks().ClientUpdateCheck) Hooks().ClientUpdateCheck(this, kSiteProduct);
    // A failure of ServerTime is swallowed so that it does not stop the rest of the setup.
    if (DM && DM->MainConnection && DM->MainConnection->Connected()) {
      try {
        DM->ServerTime();
      } catch (const std::exception&) {
      }
    }
    ImageLogo->setPixmap(Resources.Bitmap(QStringLiteral("MAINLOGO_ZNT")));
    ImageLocked->setPixmap(Resources.Bitmap(QStringLiteral("LOCK")));
    ImageLock->setPixmap(Resources.Bitmap(QStringLiteral("LOCKMINI")));
    LabelSiteName->setText(FormLogin->SiteName);
    // Shows the true name, or the typed user name when the true name is empty.
    LabelHead->setText(FormLogin->TrueName.isEmpty() ? FormLogin->UserName : FormLogin->TrueName);

    const std::string xp = platform::WindowsXpMarker();
    Client = std::make_unique<ClientObject>(ClientObjectValues{
        .Application = QCoreApplication::instance(),
        .MainWindow = static_cast<QWidget*>(this),
        .DataModule = DM,
        .ResourceLibrary = Resources.Loaded() ? &Resources : nullptr,
        .UserId = FormLogin->UserId,
        .UserName = S(FormLogin->UserName),
        .TrueName = S(FormLogin->TrueName),
        .SiteName = S(FormLogin->SiteName),
        .SpareText = "",
        .WindowsXp = xp});
    // The callback lets the host process pending events other than user input, so the window can
    // repaint while clicks and keys wait.
    ModuleHost = std::make_unique<TModuleHost>(Client->Record(), [] {
      QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    });
    ModuleHost->LoadAll();
    // The window registers itself as the browser window factory only when the marker is empty.
    if (xp.empty()) RegisterBrowserWindowFactory(this);

    if (DM && DM->MainConnection) {
      // The hook may be called off the main thread, which is why ServerPush only queues the
      // values.
      DM->MainConnection->OnServerPush = [this](const std::vector<Variant>& values, int32_t) {
        ServerPush(values);
      };
      DM->MainConnection->OnDisconnect = [this](TAppServer&) {
        // Not inside the connection's exchange: the question is modal.
        QMetaObject::invokeMethod(this, &TFormMain_ZENTA::NetworkFailure, Qt::QueuedConnection);
      };
    }
    // The keep-alive starts only after both connection hooks are in place.
    Timer->start();
  });
  // Laid out here because the login has just filled FuncIds.
  LayoutModuleButtons();
  TimerBill->start();
}

// n is 1-based. The server decides on every click: a result of 1 opens the module, and anything
// else shows the server's message.
void TFormMain_ZENTA::ModuleButtonClick(int n) {
  HideCompanyQRCode();
  const ModuleButtonDef& def = kModuleButtons[size_t(n - 1)];
  int32_t code = 0;
  QString message;
  const bool ok = RunLogged(kSource, "CheckUserFunc", [&] {
    std::vector<Variant> results(2);
    // Starts at 0, so unless the call sets it to 1 the module stays closed.
    results[0] = Variant::Int32(0);
    RemoteCall("VMSLoginSvr", "CheckUserFunc",
               {Variant::Int32(FormLogin ? FormLogin->UserId : 0), Variant::Int32(def.code)},
               results);
    code = results[0].AsInt();
    message = Q(results[1].AsString());
  });
  // A failed call shows no permission message and opens nothing.
  if (!ok) return;
  if (code == 1) {
    if (ModuleHost) ModuleHost->ShowModule(def.module, def.code);
  } else {
    ShowMessageBox(this, message, QStringLiteral("用户权限"), QMessageBox::Warning);
  }
}

// Each tick asks the server for its time to keep the connection alive; a dropped connection goes
// to NetworkFailure.
void TFormMain_ZENTA::TimerTimer() {
  if (DM && DM->MainConnection && DM->MainConnection->Connected()) {
    TSystemTime now;
    DM->ServerSystemTime(now);
  } else {
    NetworkFailure();
  }
}

void TFormMain_ZENTA::NetworkFailure() {
  // Both the timer and the queued disconnect can arrive here, but only the first one asks. The
  // flag is never reset because the process ends below.
  if (failing_) return;
  failing_ = true;
  // Stops the ticks that would otherwise keep arriving while the modal question is open.
  Timer->stop();
  const auto answer = ShowMessageBox(
      this, QStringLiteral("网络连接中断，请检查你的网络设置！\r\n是否重新登录系统？"),
      QStringLiteral("网络故障"), QMessageBox::Warning, QMessageBox::Yes | QMessageBox::No,
      {.TopMost = true, .SystemModal = true});
  if (answer == QMessageBox::Yes && FormLogin) {
    // The user name as one argument (a blank cannot split it); the password
    // in the new instance's environment, out of other users' sight.
    const RestartHandOver restart = BuildRestartHandOver(S(FormLogin->EditUserName->text()),
                                                         S(FormLogin->EditPassword->text()));
    StartSiteProcess(platform::ProgramPath(), restart.Arguments, restart.Environment);
  }
  // Runs whatever the answer, so the process ends after a restart has been started as well.
  TerminateProcess();
}

// Each push is copied into the queue and posts one handling. One HandlePushes may drain several
// pushes, and the later posts then find an empty queue.
void TFormMain_ZENTA::ServerPush(const std::vector<Variant>& values) {
  {
    std::lock_guard lock(push_mutex_);
    pushes_.push_back(values);
  }
  QMetaObject::invokeMethod(this, &TFormMain_ZENTA::HandlePushes, Qt::QueuedConnection);
}

void TFormMain_ZENTA::HandlePushes() {
  // Taken out under the lock and handed on outside it: a module that makes a
  // remote call may receive the next push on this very thread.
  std::deque<std::vector<Variant>> batch;
  {
    std::lock_guard lock(push_mutex_);
    batch.swap(pushes_);
  }
  // Pushes that arrive after FormClose has reset ModuleHost are dropped.
  for (const auto& values : batch)
    if (ModuleHost) ModuleHost->BroadcastMessage(values);
}

void TFormMain_ZENTA::TimerBillTimer() {
  // Stopped first so that the bill form is offered only once.
  TimerBill->stop();
  if (Hooks().ShowFormPayBill && Client) Hooks().ShowFormPayBill(Client->Record(), 2);
}

void TFormMain_ZENTA::ImageLockClick() {
  HideCompanyQRCode();
  PanelLock->setGeometry(rect());
  PanelLock->show();
  PanelLock->raise();
  // Before a login the caption carries an empty name.
  LabelLockCaption->setText(QStringLiteral("系统已被用户 ") +
                            (FormLogin ? FormLogin->TrueName : QString()) +
                            QStringLiteral(" 锁定"));
  LabeledEdit->setFocus();
}

void TFormMain_ZENTA::Button1Click() {
  // Unlocks only when the text matches what was typed into the login password edit. The edit is
  // cleared either way, so a wrong attempt starts over.
  if (FormLogin && LabeledEdit->text() == FormLogin->EditPassword->text()) PanelLock->hide();
  LabeledEdit->clear();
}

void TFormMain_ZENTA::ImageMaxClick() {
  // The picture and tooltip always show what the next click will do.
  if (isMaximized()) {
    ImageMax->setPixmap(FormPicture(QStringLiteral("max")));
    ImageMax->setToolTip(QStringLiteral("最大化"));
    showNormal();
  } else {
    ImageMax->setPixmap(FormPicture(QStringLiteral("restore")));
    ImageMax->setToolTip(QStringLiteral("向下还原"));
    showMaximized();
  }
}

void TFormMain_ZENTA::ImageMinClick() { showMinimized(); }

void TFormMain_ZENTA::LabelHeadClick() {
  // The menu opens under the user panel: for a window at (0,0) and width 1920, PanelHead is at x
  // 1500, giving x = 1508 and y = 60 - 5 = 55.
  const int x = this->x() + PanelTop->x() + PanelHead->x() + 8;
  const int y = this->y() + PanelTop->y() + PanelTop->height() - 5;
  ShowAppsSetings(this, WebBaseUrl, x, y, 1, FormLogin ? FormLogin->UserName : QString(),
                  LabelHead->text());
}

void TFormMain_ZENTA::LabelLaioClick() {
  HideCompanyQRCode();
  if (DM) DM->OpenWebAddress(ReadEndpoints().CustomerService);
}

void TFormMain_ZENTA::LabelAboutClick() {
  if (DM) DM->OpenWebAddress("http://" + Global.Texts[kTextWebHost] + "/zireze.html");
}

// Clears the hooks while holding what the connection's Lock returns, so the clearing does not
// overlap an exchange that holds the same lock.
void TFormMain_ZENTA::ClearConnectionHooks() {
  if (DM && DM->MainConnection) {
    auto exchange = DM->MainConnection->Lock();
    DM->MainConnection->OnServerPush = nullptr;
    DM->MainConnection->OnDisconnect = nullptr;
  }
}

// Hooks and the timer stop first so nothing new arrives while buttons, modules and the client
// object are destroyed.
void TFormMain_ZENTA::FormClose() {
  ClearConnectionHooks();
  Timer->stop();
  for (TModuleButton* b : all_buttons_) delete b;
  all_buttons_.clear();
  ModuleButtons.clear();
  if (ModuleHost) ModuleHost->UnloadAll();
  ModuleHost.reset();
  if (BrowserWindowFactory() == this) RegisterBrowserWindowFactory(nullptr);
  Client.reset();
  {
    std::lock_guard lock(push_mutex_);
    // Cleared under the lock; a HandlePushes that is already posted then finds nothing to hand on.
    pushes_.clear();
  }
  // Emptied so that any later LayoutModuleButtons shows no button.
  FuncIds.clear();
  ended_ = true;
}

void TFormMain_ZENTA::closeEvent(QCloseEvent* e) {
  // Set after a failed login or an earlier accepted close, so the question is asked at most once.
  if (ended_) {
    e->accept();
    return;
  }
  const auto answer = ShowMessageBox(this, QStringLiteral("你确定退出程序吗？"),
                                     QStringLiteral("退出"), QMessageBox::Warning,
                                     QMessageBox::Yes | QMessageBox::No, {.TopMost = true});
  if (answer != QMessageBox::Yes) {
    e->ignore();
    return;
  }
  FormClose();
  e->accept();
}

void TFormMain_ZENTA::mousePressEvent(QMouseEvent* e) {
  // Any click on the window's background hides the company QR code.
  HideCompanyQRCode();
  QWidget::mousePressEvent(e);
}

// Returns null when the hook is unset or creates nothing. Windows are tracked through QPointer, so
// one deleted elsewhere becomes a null entry.
QWidget* TFormMain_ZENTA::CreateBrowserWindow() {
  if (!Hooks().NewBrowserWindow) return nullptr;
  QWidget* w = Hooks().NewBrowserWindow();
  if (w) BrowserWindows.emplace_back(w);
  return w;
}

// With a window, only that one is removed from the list and deleted; with null, every tracked
// window is deleted.
void TFormMain_ZENTA::ReleaseBrowserWindow(QWidget* window) {
  if (window) {
    std::erase_if(BrowserWindows, [window](const QPointer<QWidget>& p) { return p == window; });
    delete window;
    return;
  }
  for (QPointer<QWidget>& p : BrowserWindows) delete p.data();
  BrowserWindows.clear();
}

bool TFormMain_ZENTA::eventFilter(QObject* watched, QEvent* e) {
  const auto type = e->type();
  if (watched == PanelTop && (type == QEvent::MouseButtonPress || type == QEvent::MouseMove ||
                              type == QEvent::MouseButtonDblClick)) {
    // Only mouse events are mouse events: the panel also sees child, paint
    // and layout events, which must not be read as one.
    auto* me = static_cast<QMouseEvent*>(e);
    if (type == QEvent::MouseButtonPress && me->button() == Qt::LeftButton) {
      HideCompanyQRCode();
      // The offset keeps the grabbed point under the pointer. Pressing at (300,20) with the frame
      // at (100,0) gives (200,20), and moving to (500,40) puts the window at (300,20).
      drag_offset_ = me->globalPosition().toPoint() - frameGeometry().topLeft();
    } else if (type == QEvent::MouseMove && (me->buttons() & Qt::LeftButton)) {
      move(me->globalPosition().toPoint() - drag_offset_);
    } else if (type == QEvent::MouseButtonDblClick) {
      ImageMaxClick();
    }
  } else if (watched == LabeledEdit && type == QEvent::KeyPress) {
    const int key = static_cast<QKeyEvent*>(e)->key();
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
      Button1Click();
      return true;
    }
  } else if (type == QEvent::Enter || type == QEvent::Leave) {
    const bool enter = type == QEvent::Enter;
    if (watched == ImageMin) PaintPanel(PanelMin, enter ? kFormColor : kTitleColor);
    if (watched == ImageMax) PaintPanel(PanelMax, enter ? kFormColor : kTitleColor);
    if (watched == ImageClose) {
      PaintPanel(PanelClose, enter ? kCloseHoverColor : kTitleColor);
      ImageClose->setPixmap(FormPicture(enter ? QStringLiteral("close_white") : QStringLiteral("close")));
    }
  } else if (type == QEvent::MouseButtonRelease &&
             static_cast<QMouseEvent*>(e)->button() == Qt::LeftButton) {
    if (watched == ImageClose) close();
    else if (watched == ImageMin) ImageMinClick();
    else if (watched == ImageMax) ImageMaxClick();
    else if (watched == ImageLock) ImageLockClick();
    else if (watched == LabelLaio || watched == Image1) LabelLaioClick();
    else if (watched == LabelHead || watched == ImageExpand) LabelHeadClick();
    else if (watched == LabelAbout) LabelAboutClick();
  }
  // Everything except Return or Enter in the unlock edit continues to the base filter, so the
  // watched widgets still receive their events.
  return QWidget::eventFilter(watched, e);
}

}  // namespace kx
