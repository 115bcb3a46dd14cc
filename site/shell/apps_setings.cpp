/*
 * Builds the settings drop-down and the QR-code window, each held in a function-local QPointer, so
 * each is created on first use and is recreated if it was deleted. ShowAppsSetings stores the
 * caller's state in the drop-down and shows it. Its showEvent runs FormShow, which sizes the
 * window from the head panel and from the entries marked as shown. The event filter turns Enter
 * and Leave on an entry into repaints through PaintEntry. Hovering the download entry places the
 * QR window beside the drop-down. Losing activation hides the drop-down unless the pointer is over
 * an entry.
 */
#include "site/shell/apps_setings.h"

#include <QApplication>
#include <QDesktopServices>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QPointer>
#include <QUrl>
#include <QVBoxLayout>

#include "clientlib/dm.h"
#include "clientlib/global_context.h"
#include "site/shell/site_hooks.h"
#include "site/shell/site_ui.h"
#include "site/shell/shell_hooks.h"

namespace kx {
namespace {

constexpr unsigned kHeadColor = 5452047;
constexpr unsigned kEntryTextColor = 6048838;
constexpr unsigned kHoverColor = 13948116;

// A QPointer clears itself when its widget is destroyed, so a null here after FreeAccessoryWindows
// leads ShowAppsSetings to build a new drop-down.
QPointer<TFormAppsSetings>& DropDown() {
  static QPointer<TFormAppsSetings> form;
  return form;
}
QPointer<TFormCompanyQRCode>& QrWindow() {
  static QPointer<TFormCompanyQRCode> form;
  return form;
}

// An entry that is not hovered takes the application palette's window colour.
QColor WindowColor() { return QApplication::palette().color(QPalette::Window); }

}  // namespace

TFormAppsSetings::TFormAppsSetings(QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint) {
  setObjectName(QStringLiteral("FormAppsSetings"));
  setFixedWidth(kWidth);
  SubMenuPanelExt = new QFrame(this);
  SubMenuPanelExt->setFrameShape(QFrame::Box);
  SubMenuPanelExt->setFrameShadow(QFrame::Plain);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->addWidget(SubMenuPanelExt);
  auto* column = new QVBoxLayout(SubMenuPanelExt);
  column->setContentsMargins(4, 0, 4, 3);
  column->setSpacing(6);

  PanelHead = new QWidget(SubMenuPanelExt);
  PanelHead->setFixedHeight(kHeadHeight);
  PanelHead->setAutoFillBackground(true);
  QPalette hp = PanelHead->palette();
  hp.setColor(QPalette::Window, WinQColor(kHeadColor));
  hp.setColor(QPalette::WindowText, Qt::white);
  PanelHead->setPalette(hp);
  auto* head = new QHBoxLayout(PanelHead);
  head->setContentsMargins(4, 3, 4, 3);
  ImageHead = new QLabel(PanelHead);
  ImageHead->setFixedSize(36, 36);
  ImageHead->setPixmap(FormPicture(QStringLiteral("head")));
  LabelHead = new QLabel(PanelHead);
  head->addWidget(ImageHead);
  head->addWidget(LabelHead, 1);
  column->addWidget(PanelHead);

  // The three leading blanks indent the left-aligned captions; CompanionPageClick trims them
  // before passing the caption on.
  ToolButtonMyApp = AddEntry(QStringLiteral("   我的应用"), false);
  ToolButtonModPwd = AddEntry(QStringLiteral("   修改密码"), false);
  ToolButtonCompanyQRCode = AddEntry(QStringLiteral("   下载移动端"), true);
  // The companion pages stay hidden; KX_SHOW_COMPANION_PAGES=1 shows them
  // for tests and demonstrations.
  const bool companions = qEnvironmentVariableIntValue("KX_SHOW_COMPANION_PAGES") == 1;
  ToolButtonPing = AddEntry(QStringLiteral("   网络检测"), companions);
  ToolButtonFeedback = AddEntry(QStringLiteral("   意见反馈"), companions);
  ToolButtonWebsite = AddEntry(QStringLiteral("   进入官网"), true);
  ToolButtonContactUS = AddEntry(QStringLiteral("   联系我们"), companions);
  ToolButtonExitApp = AddEntry(QStringLiteral("   退出应用"), true);
  // entries_ keeps the creation order; FormShow sums heights over it and Entries() returns it.
  for (QPushButton* b : entries_) column->addWidget(b, 0, Qt::AlignHCenter);
  column->addStretch(1);

  connect(ToolButtonWebsite, &QPushButton::clicked, this, &TFormAppsSetings::ToolButtonWebsiteClick);
  connect(ToolButtonExitApp, &QPushButton::clicked, this, &TFormAppsSetings::ToolButtonExitAppClick);
  // The three companion entries share one handler, which tells them apart by the button passed in.
  for (QPushButton* b : {ToolButtonPing, ToolButtonFeedback, ToolButtonContactUS}) {
    connect(b, &QPushButton::clicked, this, [this, b] { CompanionPageClick(b); });
  }
  // FormCreate
  Mode = 0;
  Hover = false;
}

QPushButton* TFormAppsSetings::AddEntry(const QString& caption, bool shown) {
  auto* b = new QPushButton(caption, SubMenuPanelExt);
  b->setFixedSize(kEntryWidth, kEntryHeight);
  b->setFlat(true);
  b->setFocusPolicy(Qt::NoFocus);
  QFont f(QStringLiteral("微软雅黑"));
  f.setPixelSize(12);
  b->setFont(f);
  // Entries have no hover signals, so eventFilter catches their Enter and Leave events.
  b->installEventFilter(this);
  b->setVisible(shown);
  // FormShow reads this property to decide which entries count toward the height.
  b->setProperty("kxShown", shown);
  PaintEntry(b, WindowColor());
  entries_.push_back(b);
  return b;
}

void TFormAppsSetings::PaintEntry(QPushButton* entry, QColor color) {
  // The colour is also kept in a property because EntryColor reads it back from there.
  entry->setProperty("kxColor", color);
  entry->setStyleSheet(QStringLiteral("QPushButton{border:none;text-align:left;color:%1;background:%2;}")
                           .arg(WinQColor(kEntryTextColor).name(), color.name()));
}

QColor TFormAppsSetings::EntryColor(const QPushButton* entry) {
  return entry->property("kxColor").value<QColor>();
}

void TFormAppsSetings::FormShow() {
  // With Mode 0 and companions hidden, three entries are counted: 3 × (32 + 6) + 3 = 117; with the
  // head panel the height is 42 + 114 + 3 = 159.
  int height = 0;
  if (Mode != 0) {
    // An empty HeadText falls back to Title.
    LabelHead->setText(HeadText.isEmpty() ? Title : HeadText);
    PanelHead->show();
    height = PanelHead->height();
  } else {
    PanelHead->hide();
  }
  for (QPushButton* b : entries_)
    if (b->property("kxShown").toBool()) height += b->height() + 6;
  setFixedHeight(height + 3);
  // The window is activated so that clicking elsewhere deactivates it, which hides it through
  // changeEvent.
  activateWindow();
  setFocus();
}

void TFormAppsSetings::FormHide() { PaintEntry(ToolButtonCompanyQRCode, WindowColor()); }

void TFormAppsSetings::FormDeactivate() {
  // Hover is true while the pointer is on an entry, and then a deactivation leaves the drop-down
  // open.
  if (!Hover) hide();
}

void TFormAppsSetings::EntryMouseEnter(QPushButton* entry) {
  Hover = true;
  PaintEntry(entry, WinQColor(kHoverColor));
  entry->setCursor(Qt::PointingHandCursor);
  if (entry == ToolButtonCompanyQRCode) {
    // With the head panel the QR window goes past the right edge, otherwise to the left: at x =
    // 500 that is 650 or 500 − 240 = 260. Its top lines up with the entry.
    const int x = Mode != 0 ? this->x() + width() : this->x() - TFormCompanyQRCode::kSize;
    ShowCompanyQRCode(x, this->y() + entry->mapTo(this, QPoint(0, 0)).y());
  }
}

void TFormAppsSetings::EntryMouseLeave(QPushButton* entry) {
  Hover = false;
  PaintEntry(entry, WindowColor());
  entry->unsetCursor();
  if (entry == ToolButtonCompanyQRCode) HideCompanyQRCode();
}

void TFormAppsSetings::ToolButtonWebsiteClick() {
  hide();
  // The host text is filled in by the login window's FormShow.
  const std::string address = "http://" + Global.Texts[kTextWebHost];
  if (DM)
    DM->OpenWebAddress(address);
  else
    QDesktopServices::openUrl(QUrl(QString::fromStdString(address)));
}

void TFormAppsSetings::CompanionPageClick(QPushButton* entry) {
  hide();
  // With no hook set, the click only hides the drop-down.
  if (Hooks().OpenCompanionPage) {
    Hooks().OpenCompanionPage(Owner, BaseUrl, entry->text().trimmed());
  }
}

void TFormAppsSetings::ToolButtonExitAppClick() {
  hide();
  TerminateProcess();
}

void TFormAppsSetings::showEvent(QShowEvent* e) {
  QWidget::showEvent(e);
  FormShow();
}

void TFormAppsSetings::hideEvent(QHideEvent* e) {
  QWidget::hideEvent(e);
  FormHide();
}

void TFormAppsSetings::changeEvent(QEvent* e) {
  QWidget::changeEvent(e);
  // Reacts only when the drop-down is visible and has just lost activation.
  if (e->type() == QEvent::ActivationChange && !isActiveWindow() && isVisible()) FormDeactivate();
}

bool TFormAppsSetings::eventFilter(QObject* watched, QEvent* e) {
  // The base eventFilter result is returned, so Enter and Leave still reach the buttons.
  if (auto* b = qobject_cast<QPushButton*>(watched)) {
    if (e->type() == QEvent::Enter) EntryMouseEnter(b);
    if (e->type() == QEvent::Leave) EntryMouseLeave(b);
  }
  return QWidget::eventFilter(watched, e);
}

void ShowAppsSetings(QWidget* owner, const QString& base_url, int x, int y, int mode,
                     const QString& title, const QString& head_text) {
  // Created without a parent, so it lives until FreeAccessoryWindows.
  if (!DropDown()) DropDown() = new TFormAppsSetings();
  TFormAppsSetings* f = DropDown();
  f->Owner = owner;
  f->BaseUrl = base_url;
  f->Mode = mode;
  f->Title = title;
  f->HeadText = head_text;
  f->move(x, y);
  // An already visible window gets no new showEvent, so FormShow is called directly to apply the
  // new mode, head text and height.
  if (f->isVisible())
    f->FormShow();
  else
    f->show();
}

TFormAppsSetings* AppsSetings() { return DropDown(); }

// --- QR code ---------------------------------------------------------------------

TFormCompanyQRCode::TFormCompanyQRCode(QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus) {
  // The window does not accept focus, so showing it on hover does not take activation from the
  // drop-down and hide it.
  setObjectName(QStringLiteral("FormCompanyQRCode"));
  setFixedSize(kSize, kSize);
  ImageQRCode = new QLabel(this);
  ImageQRCode->setAlignment(Qt::AlignCenter);
  picture_ = FormPicture(QStringLiteral("qrcode"));
  ImageQRCode->setGeometry(rect());
  // The picture is scaled into the 240-pixel square keeping its aspect ratio; resizeEvent repeats
  // this from the unscaled picture_.
  ImageQRCode->setPixmap(picture_.scaled(size(), Qt::KeepAspectRatio, Qt::SmoothTransformation));
}

void TFormCompanyQRCode::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  ImageQRCode->setGeometry(rect());
  if (!picture_.isNull())
    ImageQRCode->setPixmap(picture_.scaled(size(), Qt::KeepAspectRatio, Qt::SmoothTransformation));
}

void ShowCompanyQRCode(int x, int y) {
  if (!QrWindow()) QrWindow() = new TFormCompanyQRCode();
  QrWindow()->move(x, y);
  QrWindow()->show();
}

void HideCompanyQRCode() {
  if (QrWindow()) QrWindow()->hide();
}

TFormCompanyQRCode* CompanyQRCode() { return QrWindow(); }

void FreeAccessoryWindows() {
  // Deleting a null pointer does nothing, so this works whether or not each window was ever
  // created.
  delete DropDown();
  delete QrWindow();
}

}  // namespace kx
