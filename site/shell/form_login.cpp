/*
 * A frameless login dialog with three line edits that show their hint as in-field text, an
 * agreement box, link labels and a login button. An event filter on the edits, the box and the
 * labels routes focus, clicks and keys to handlers. These swap between the hint and the real text,
 * mask the password once real characters are typed, and move focus. The first show centres the
 * window, loads the hosts and the saved enterprise and user, then queues AutoLogin.
 * BmpButtonOKClick checks the fields, RunLogin calls RunSiteLogin and turns a failed step into a
 * message, and success sets Success and accepts the dialog.
 */
#include "site/shell/form_login.h"

#include <QApplication>
#include <QCoreApplication>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <vector>

#include "clientlib/dm.h"
#include "clientlib/global_context.h"
#include "clientlib/hourglass.h"
#include "clientlib/remote_call.h"
#include "clientlib/settings.h"
#include "clientlib/text_codec.h"
#include "site/logic/site_login.h"
#include "site/shell/apps_setings.h"
#include "site/shell/form_protocol.h"
#include "site/shell/resource_library.h"
#include "site/shell/site_hooks.h"
#include "site/shell/site_ui.h"
#include "site/shell/shell_hooks.h"

namespace kx {
namespace {

constexpr std::string_view kSource = "FormLogin";

QString Q(const std::string& s) { return QString::fromStdString(s); }
std::string S(const QString& s) { return s.toStdString(); }

// QLabel has no click signal; the dialog's eventFilter handles clicks on these labels.
QLabel* LinkLabel(QWidget* parent, const QString& text, QRect geometry) {
  auto* l = new QLabel(text, parent);
  l->setGeometry(geometry);
  l->setCursor(Qt::PointingHandCursor);
  QPalette p = l->palette();
  p.setColor(QPalette::WindowText, WinQColor(15249706));
  l->setPalette(p);
  return l;
}

}  // namespace

TFormLogin_ZENTA::TFormLogin_ZENTA(QWidget* owner)
    : QDialog(owner, Qt::Dialog | Qt::FramelessWindowHint) {
  setObjectName(QStringLiteral("FormLogin_ZENTA"));
  setWindowTitle(QStringLiteral("ZIReze 登录"));
  setFixedSize(820, 470);
  QFont f(QStringLiteral("微软雅黑"));
  f.setPixelSize(14);
  setFont(f);

  ImageBackground = new QLabel(this);
  // The background is drawn in paintEvent rather than through this hidden label.
  ImageBackground->hide();

  PanelTitle = new QWidget(this);
  PanelTitle->setGeometry(440, 0, 380, 40);
  PanelSetings = new QWidget(PanelTitle);
  PanelSetings->setGeometry(300, 0, 40, 40);
  ImageSetings = new QLabel(PanelSetings);
  ImageSetings->setGeometry(10, 10, 20, 20);
  ImageSetings->setPixmap(FormPicture(QStringLiteral("settings")));
  ImageSetings->setCursor(Qt::PointingHandCursor);
  ImageClose = new QLabel(PanelTitle);
  ImageClose->setGeometry(350, 12, 16, 16);
  ImageClose->setPixmap(FormPicture(QStringLiteral("close")));
  ImageClose->setCursor(Qt::PointingHandCursor);

  auto* title = new QLabel(QStringLiteral("用户登录"), this);
  QFont tf = f;
  tf.setPixelSize(22);
  tf.setBold(true);
  title->setFont(tf);
  title->setGeometry(490, 62, 280, 36);

  auto make_edit = [this](const QString& hint, int y) {
    auto* e = new QLineEdit(this);
    e->setGeometry(490, y, 280, 28);
    e->setFrame(false);
    e->setToolTip(hint);
    // The hint is the edit's own text, not a Qt placeholder, so text equal to the hint counts as
    // empty everywhere below.
    e->setProperty("kxHint", hint);
    e->installEventFilter(this);
    return e;
  };
  EditDanWei = make_edit(QStringLiteral("企业编号"), 130);
  EditUserName = make_edit(QStringLiteral("用户名称"), 185);
  EditPassword = make_edit(QStringLiteral("登录密码"), 240);
  // Masked characters are shown as "*".
  EditPassword->setStyleSheet(QStringLiteral("QLineEdit { lineedit-password-character: 42; }"));
  // Each edit starts by showing its hint, and the password edit is unmasked so its hint can be
  // read.
  for (QLineEdit* e : {EditDanWei, EditUserName, EditPassword}) ShowPlaceholder(e);

  CheckBoxAgree = new QCheckBox(QStringLiteral("已阅读并同意"), this);
  CheckBoxAgree->setGeometry(480, 292, 110, 24);
  CheckBoxAgree->installEventFilter(this);
  LabelXY = LinkLabel(this, QStringLiteral("《平台使用协议》"), QRect(590, 292, 112, 24));
  LabelYS = LinkLabel(this, QStringLiteral("《隐私政策》"), QRect(702, 292, 90, 24));
  BmpButtonOK = new QPushButton(QStringLiteral("登录"), this);
  BmpButtonOK->setGeometry(480, 332, 300, 42);
  // No default button: Enter starts the login only from the password edit
  // and from a ticked agreement box.
  BmpButtonOK->setAutoDefault(false);
  BmpButtonOK->setDefault(false);
  BmpButtonOK->setStyleSheet(QStringLiteral(
      "QPushButton{background:#2ab0e8;color:white;border:none;border-radius:3px;font-size:16px;}"));
  RzLabel2 = LinkLabel(this, QStringLiteral("注册"), QRect(480, 390, 60, 24));
  // The labels get the filter so that their left-button releases act as clicks.
  for (QLabel* l : {ImageSetings, ImageClose, LabelXY, LabelYS, RzLabel2}) l->installEventFilter(this);

  setTabOrder(EditDanWei, EditUserName);
  setTabOrder(EditUserName, EditPassword);
  setTabOrder(EditPassword, CheckBoxAgree);
  setTabOrder(CheckBoxAgree, BmpButtonOK);

  connect(BmpButtonOK, &QPushButton::clicked, this, &TFormLogin_ZENTA::BmpButtonOKClick);
  // textEdited fires only on user edits, not on setText, so text loaded by FormShow or AutoLogin
  // does not set the modified flags.
  connect(EditDanWei, &QLineEdit::textEdited, this, [this] {
    modified_danwei_ = true;
    SetNormalColor(EditDanWei);
  });
  connect(EditUserName, &QLineEdit::textEdited, this, [this] {
    modified_user_ = true;
    SetNormalColor(EditUserName);
  });

  Version = Q(TDM::FileVersionText(""));

  // The companion programs' greetings carry the current texts.
  RegisterLoginWindowTexts([window = QPointer<TFormLogin_ZENTA>(this)] {
    if (!window) return LoginWindowTexts{};
    return LoginWindowTexts{window->EditDanWei->text().toStdString(),
                            window->EditUserName->text().toStdString(),
                            window->EditPassword->text().toStdString()};
  });
}

QString TFormLogin_ZENTA::Hint(const QLineEdit* edit) { return edit->property("kxHint").toString(); }

// Blank text or the bare hint counts as no value: "   " gives false.
bool TFormLogin_ZENTA::HasValue(const QLineEdit* edit) {
  const QString t = edit->text().trimmed();
  return !t.isEmpty() && t != Hint(edit);
}

// Drops blanks, single and double quotes and backslashes: "o' neil" becomes "oneil".
QString TFormLogin_ZENTA::CleanName(const QString& text) {
  QString out;
  out.reserve(text.size());
  for (QChar c : text)
    if (c != QLatin1Char(' ') && c != QLatin1Char('\'') && c != QLatin1Char('"') &&
        c != QLatin1Char('\\'))
      out += c;
  return out;
}

bool TFormLogin_ZENTA::PasswordMasked() const {
  return EditPassword->echoMode() == QLineEdit::Password;
}

void TFormLogin_ZENTA::SetNormalColor(QLineEdit* edit) {
  QPalette p = edit->palette();
  p.setColor(QPalette::Text, QApplication::palette().color(QPalette::WindowText));
  edit->setPalette(p);
}

void TFormLogin_ZENTA::ShowPlaceholder(QLineEdit* edit) {
  // Unmasking first keeps the hint from being shown as asterisks.
  if (edit == EditPassword) SetMasked(false);
  edit->setText(Hint(edit));
  QPalette p = edit->palette();
  p.setColor(QPalette::Text, WinQColor(kPlaceholderColor));
  edit->setPalette(p);
}

void TFormLogin_ZENTA::SetMasked(bool masked) {
  EditPassword->setEchoMode(masked ? QLineEdit::Password : QLineEdit::Normal);
}

void TFormLogin_ZENTA::EditEnter(QLineEdit* edit, Qt::FocusReason reason) {
  const bool placeholder = edit->text() == Hint(edit);
  if (!placeholder) SetNormalColor(edit);
  // The password edit selects its text only while it shows the hint. The other edits select all
  // unless the focus came from a mouse click.
  if (edit == EditPassword) {
    if (placeholder) edit->selectAll();
  } else if (reason != Qt::MouseFocusReason) {
    // Entered from the keyboard or by the program: the whole text is
    // selected, so typing replaces a placeholder.
    edit->selectAll();
  }
  update();
}

void TFormLogin_ZENTA::EditClick(QLineEdit* edit) {
  // Selecting the hint on a click lets the next keystroke replace it.
  if (edit->text() != Hint(edit)) return;
  edit->selectAll();
  if (edit != EditPassword) SetNormalColor(edit);
}

void TFormLogin_ZENTA::EditExit(QLineEdit* edit) {
  // An edit left empty shows its hint again; a password edit left with a value is masked.
  if (!HasValue(edit))
    ShowPlaceholder(edit);
  else if (edit == EditPassword)
    SetMasked(true);
  // For the password edit this binds to modified_user_, but the next check excludes that edit.
  bool& modified = edit == EditDanWei ? modified_danwei_ : modified_user_;
  // Changing the enterprise or the user unticks the agreement, so the agreement must be ticked
  // again for the new values.
  if (edit != EditPassword && modified) {
    CheckBoxAgree->setChecked(false);
    modified = false;
  }
  update();
}

void TFormLogin_ZENTA::PasswordKeyUp(int key) {
  // Backspace never masks, so deleting the hint character by character leaves it readable.
  if (key == Qt::Key_Backspace || PasswordMasked()) return;
  const QString t = EditPassword->text().trimmed();
  // Text found inside the hint, such as "登录" left from "登录密码", is treated as leftover hint and
  // stays unmasked.
  if (t.isEmpty() || Hint(EditPassword).contains(t)) return;
  SetMasked(true);
  EditPassword->setCursorPosition(EditPassword->text().size());
  SetNormalColor(EditPassword);
}

bool TFormLogin_ZENTA::KeyDown(QObject* watched, int key) {
  // Returning true consumes the key, so the edit never sees Enter, Up or Down.
  const bool enter = key == Qt::Key_Return || key == Qt::Key_Enter;
  if (watched == EditDanWei || watched == EditUserName) {
    if (enter || key == Qt::Key_Down) {
      focusNextChild();
      return true;
    }
    if (key == Qt::Key_Up) {
      focusPreviousChild();
      return true;
    }
  } else if (watched == EditPassword && enter) {
    BmpButtonOKClick();
    return true;
  } else if (watched == CheckBoxAgree && enter && CheckBoxAgree->isChecked()) {
    BmpButtonOKClick();
    return true;
  }
  return false;
}

bool TFormLogin_ZENTA::eventFilter(QObject* watched, QEvent* e) {
  auto* edit = qobject_cast<QLineEdit*>(watched);
  switch (e->type()) {
    case QEvent::FocusIn:
      if (edit) EditEnter(edit, static_cast<QFocusEvent*>(e)->reason());
      break;
    case QEvent::FocusOut:
      if (edit) EditExit(edit);
      break;
    case QEvent::MouseButtonRelease:
      if (edit) {
        // After the edit has placed its caret for the click.
        QTimer::singleShot(0, edit, [this, edit] { EditClick(edit); });
      } else if (static_cast<QMouseEvent*>(e)->button() == Qt::LeftButton) {
        if (watched == ImageClose) ImageCloseClick();
        else if (watched == ImageSetings) ImageSetingsClick();
        else if (watched == LabelXY) LabelXYClick();
        else if (watched == LabelYS) LabelYSClick();
        else if (watched == RzLabel2) RzLabel2Click();
      }
      break;
    case QEvent::KeyPress:
      if (KeyDown(watched, static_cast<QKeyEvent*>(e)->key())) return true;
      break;
    case QEvent::KeyRelease:
      if (watched == EditPassword) PasswordKeyUp(static_cast<QKeyEvent*>(e)->key());
      break;
    default:
      break;
  }
  return QDialog::eventFilter(watched, e);
}

void TFormLogin_ZENTA::showEvent(QShowEvent* e) {
  QDialog::showEvent(e);
  // shown_ makes FormShow run on the first show only, not on later ones.
  if (!shown_) {
    shown_ = true;
    FormShow();
  }
}

void TFormLogin_ZENTA::keyPressEvent(QKeyEvent* e) {
  // Only a successful login or the system close command closes the window;
  // Escape does nothing.
  if (e->matches(QKeySequence::Cancel)) {
    e->accept();
    return;
  }
  QDialog::keyPressEvent(e);
}

void TFormLogin_ZENTA::FormShow() {
  if (QScreen* s = screen()) move(s->availableGeometry().center() - rect().center());
  // Without a resource library the background stays as it is.
  if (ResourceLibrary) background_ = ResourceLibrary->Bitmap(QStringLiteral("LOGINBACKGROUND"));
  ImageBackground->setPixmap(background_);
  ImageBackground->hide();

  // The hosts go into Global.Texts, where the website and registration links read them.
  const PlatformHosts hosts = ConfiguredPlatformHosts();
  Global.Texts[kTextWebHost] = hosts.WebHost;
  Global.Texts[kTextApiHost] = hosts.ApiHost;
  const std::string danwei = ReadDanwei();
  // Saved values are shown in the normal colour; a saved user also ticks the agreement.
  if (!danwei.empty()) {
    EditDanWei->setText(Q(danwei));
    SetNormalColor(EditDanWei);
  }
  const std::string user = ReadUser();
  if (!user.empty()) {
    EditUserName->setText(Q(user));
    SetNormalColor(EditUserName);
    CheckBoxAgree->setChecked(true);
  }
  for (QWidget* w : std::initializer_list<QWidget*>{EditDanWei, EditUserName, EditPassword, BmpButtonOK})
    w->setVisible(true);

  // Focus goes to the first of the three edits without a value.
  if (!HasValue(EditDanWei))
    EditDanWei->setFocus();
  else if (!HasValue(EditUserName))
    EditUserName->setFocus();
  else
    EditPassword->setFocus();
  // Queued so that AutoLogin runs from the event loop after the show has finished.
  QMetaObject::invokeMethod(this, &TFormLogin_ZENTA::AutoLogin, Qt::QueuedConnection);
}

void TFormLogin_ZENTA::AutoLogin() {
  const QStringList params = CommandLineParams();
  // Exactly two parameters, the user and the password, start a login; any other count does
  // nothing.
  if (params.size() != 2) return;
  EditUserName->setText(params[0]);
  SetNormalColor(EditUserName);
  EditPassword->setText(params[1]);
  SetMasked(true);
  SetNormalColor(EditPassword);
  BmpButtonOKClick();
}

void TFormLogin_ZENTA::Warn(const QString& text, const QString& caption) {
  ShowMessageBox(this, text, caption, QMessageBox::Warning);
}

void TFormLogin_ZENTA::BmpButtonOKClick() {
  HideCompanyQRCode();
  // The enterprise is only trimmed, while the user and the password go through CleanName.
  const QString enterprise = EditDanWei->text().trimmed();
  UserName = CleanName(EditUserName->text());
  const QString password = CleanName(EditPassword->text());

  if (enterprise.isEmpty() || enterprise == Hint(EditDanWei)) {
    Warn(QStringLiteral("请输入企业编号！"));
    EditDanWei->setFocus();
    return;
  }
  if (UserName.isEmpty() || UserName == Hint(EditUserName)) {
    Warn(QStringLiteral("请输入用户名称！"));
    EditUserName->setFocus();
    return;
  }
  // The password check uses contains, so any part of the hint counts as no password.
  if (password.isEmpty() || Hint(EditPassword).contains(password)) {
    Warn(QStringLiteral("请输入登录密码！"));
    EditPassword->setFocus();
    return;
  }
  if (!CheckBoxAgree->isChecked()) {
    Warn(QStringLiteral("请勾选并同意平台使用协议和隐私政策！"), QStringLiteral("登录"));
    CheckBoxAgree->setFocus();
    return;
  }
  Hourglass hourglass;
  // The dialog closes as accepted only when RunLogin returns true.
  if (RunLogin(S(enterprise))) accept();
}

bool TFormLogin_ZENTA::RunLogin(const std::string& enterprise) {
  SiteLoginRequest request;
  request.enterprise = enterprise;
  // The raw typed texts are sent alongside the cleaned user name.
  request.user_typed = S(EditUserName->text());
  request.password_typed = S(EditPassword->text());
  request.user_name = S(UserName);
  request.version = S(Version);
  const SiteLoginResult result = RunSiteLogin(request);

  const LoginOutcome& login = result.login;
  const QString code = QString::number(login.error_code);
  using Step = LoginOutcome::Step;
  // Each failing step shows its own message; the lookup and login steps are also logged.
  switch (login.step) {
    case Step::kDone:
      break;
    case Step::kReachDispatch:
      Warn(QStringLiteral("连接服务器失败，请核实企业编号是否有误！"));
      return false;
    case Step::kLookup:
      LogError(kSource, "ServerLookup", login.error);
      Warn(QStringLiteral("连接服务器失败，错误码：") + code);
      return false;
    case Step::kConnect:
      // raised selects the credentials message; otherwise the error code is shown.
      Warn(login.raised ? QStringLiteral("请核实输入的用户名和密码是否正确！")
                        : QStringLiteral("连接服务器失败，错误码：") + code);
      return false;
    case Step::kLogin:
      LogError(kSource, "Login", login.error);
      Warn(QStringLiteral("请核实输入的用户名和登录密码是否正确！错误码：") + code);
      return false;
    case Step::kRefused:
      // The refusal status is shown only while the password edit is visible.
      if (EditPassword->isVisible()) {
        Warn(Q(login.status));
        EditPassword->selectAll();
        EditPassword->setFocus();
      }
      return false;
  }

  // Details are stored even when a failure text follows, and then the login still returns false.
  if (result.details) {
    UserId = result.user_id;
    TrueName = Q(result.true_name);
    SiteName = Q(result.site_name);
    if (FuncIds) {
      FuncIds->clear();
      for (const std::string& id : result.func_ids) FuncIds->append(Q(id));
    }
  }
  if (!result.failure.empty()) {
    Warn(Q(result.failure));
    return false;
  }
  // A nonzero Success makes the settings drop-down open in mode 1, with its head panel.
  Success = 1;
  return true;
}

void TFormLogin_ZENTA::ImageCloseClick() { TerminateProcess(); }

void TFormLogin_ZENTA::ImageSetingsClick() {
  // Adds the nested offsets to get screen coordinates: for a dialog at x = 100 this gives 100 +
  // 440 + 300 + 10 − 20 = 830, and y is 31 below the dialog's top.
  const int x = this->x() + PanelTitle->x() + PanelSetings->x() + ImageSetings->x() - 20;
  const int y = this->y() + PanelTitle->y() + ImageSetings->y() + ImageSetings->height() + 1;
  ShowAppsSetings(this, QString(), x, y, Success ? 1 : 0, QString(), QString());
}

void TFormLogin_ZENTA::LabelXYClick() { ShowProtocol(this, Q(std::string(kAgreementPath))); }

void TFormLogin_ZENTA::LabelYSClick() { ShowProtocol(this, Q(std::string(kPrivacyPath))); }

void TFormLogin_ZENTA::RzLabel2Click() {
  if (DM) DM->OpenWebAddress("http://" + Global.Texts[kTextWebHost] + "/zireze.html");
}

void TFormLogin_ZENTA::paintEvent(QPaintEvent* e) {
  QDialog::paintEvent(e);
  QPainter p(this);
  // The background is drawn first, so the frames around the edits appear on top of it.
  if (!background_.isNull()) p.drawPixmap(0, 0, background_);
  p.setBrush(Qt::NoBrush);
  for (QLineEdit* edit : {EditDanWei, EditUserName, EditPassword}) {
    const QRect g = edit->geometry();
    p.setPen(WinQColor(edit->hasFocus() ? kFrameFocusColor : kFrameColor));
    // Each frame extends 10 pixels beyond the edit on the left, right and bottom and 9 pixels
    // above it. The update calls in EditEnter and EditExit repaint it in the focus colour.
    p.drawRoundedRect(QRect(g.x() - 10, g.y() - 9, g.width() + 20, g.height() + 19), 2, 2);
  }
}

}  // namespace kx
