// The login window against kx-sandbox: validation, placeholders and keys,
// the whole flow with its remote calls, refusals and auto-login.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QTest>

#include "clientlib/global_context.h"
#include "clientlib/ini_file.h"
#include "clientlib/settings.h"
#include "site/shell/form_login.h"
#include "site/shell/resource_library.h"
#include "site/shell/site_ui.h"
#include "tests/site/site_env.h"

namespace kx {
namespace {

using test::Env;
using UiRecorder = test::SiteUiRecorder;
using test::WaitFor;
using nlohmann::json;

// Types any text, one press and release per character (QTest's key clicks
// take ASCII only).
void Type(QWidget* w, const QString& text) {
  for (QChar c : text) {
    // Key_unknown with a text lets the line edit insert any character, including ones outside
    // ASCII.
    QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(c));
    QApplication::sendEvent(w, &press);
    QApplication::sendEvent(w, &release);
  }
}

class LoginTest : public testing::Test {
 protected:
  void SetUp() override {
    // Empty saved enterprise and user values make each form start with its placeholders.
    Env().Fresh("Danwei=\nUser=\n");
    resources_.Load(QStringLiteral(KX_ZIREZERES_RCC));
  }

  std::unique_ptr<TFormLogin_ZENTA> Shown() {
    auto f = std::make_unique<TFormLogin_ZENTA>();
    f->ResourceLibrary = &resources_;
    f->FuncIds = &funcs_;
    f->show();
    // Activating the window and handling pending events lets the initial focus and placeholder
    // selection settle before the test types or checks anything.
    QApplication::setActiveWindow(f.get());
    QCoreApplication::processEvents();
    return f;
  }

  // Setting the texts directly skips the key and focus handling, so placeholders are not restored.
  static void Fill(TFormLogin_ZENTA& f, const QString& danwei, const QString& user,
                   const QString& password, bool agree) {
    f.EditDanWei->setText(danwei);
    f.EditUserName->setText(user);
    f.EditPassword->setText(password);
    f.CheckBoxAgree->setChecked(agree);
  }

  std::string Cfg(const char* key) const {
    // The "<missing>" default tells a key that was never written apart from one written empty.
    return IniFile(Env().HostCfg()).ReadString("Host", key, "<missing>");
  }

  TResourceLibrary resources_;
  // The list starts with one entry so a test can tell whether a login replaced it.
  QStringList funcs_{QStringLiteral("old")};
  UiRecorder ui_;
};

TEST_F(LoginTest, ValidationStopsAtTheFirstMissingValue) {
  struct Case {
    QString danwei, user, password;
    bool agree;
    QString message, caption;
    const char* focus;
  };
  const QString login = QStringLiteral("用户登录");
  // Placeholder text, blanks, quotes and backslashes all count as missing. For the password, the
  // placeholder, the part "密码" and the single character "录" are refused too. Only the agreement
  // check uses its own caption. The first case fills every placeholder and leaves the box
  // unticked, yet only the enterprise field is reported, since validation stops at the first
  // missing value.
  const Case cases[] = {
      {"企业编号", "用户名称", "登录密码", false, "请输入企业编号！", login, "EditDanWei"},
      {"   ", "ADMIN", "admin123", true, "请输入企业编号！", login, "EditDanWei"},
      {"1001", "用户名称", "admin123", true, "请输入用户名称！", login, "EditUserName"},
      {"1001", " '\"\\ ", "admin123", true, "请输入用户名称！", login, "EditUserName"},
      {"1001", "ADMIN", "登录密码", true, "请输入登录密码！", login, "EditPassword"},
      {"1001", "ADMIN", "密码", true, "请输入登录密码！", login, "EditPassword"},
      {"1001", "ADMIN", "录", true, "请输入登录密码！", login, "EditPassword"},
      {"1001", "ADMIN", " '' ", true, "请输入登录密码！", login, "EditPassword"},
      {"1001", "ADMIN", "admin123", false, "请勾选并同意平台使用协议和隐私政策！",
       QStringLiteral("登录"), "CheckBoxAgree"},
  };
  auto form = Shown();
  const std::map<std::string, QWidget*> widgets = {
      {"EditDanWei", form->EditDanWei}, {"EditUserName", form->EditUserName},
      {"EditPassword", form->EditPassword}, {"CheckBoxAgree", form->CheckBoxAgree}};
  for (const Case& c : cases) {
    // Boxes are cleared for each case, so the size check sees only this case's warning.
    ui_.boxes.clear();
    Fill(*form, c.danwei, c.user, c.password, c.agree);
    form->BmpButtonOKClick();
    ASSERT_EQ(ui_.boxes.size(), 1u) << c.message.toStdString();
    EXPECT_EQ(ui_.boxes[0].text, c.message);
    EXPECT_EQ(ui_.boxes[0].caption, c.caption);
    EXPECT_EQ(ui_.boxes[0].icon, QMessageBox::Warning);
    // Each refusal must move the focus to the field at fault.
    EXPECT_EQ(form->focusWidget(), widgets.at(c.focus)) << c.message.toStdString();
  }
  // No call of the login flow's first remote step was made, so validation finished before any
  // network use.
  EXPECT_EQ(Env().CountCalls("51"), 0) << "nothing reaches a server";
  EXPECT_EQ(form->Success, 0);
}

TEST_F(LoginTest, FullFlowCallsTheServerAndWritesHostCfg) {
  auto form = Shown();
  // The blanks around the enterprise number are trimmed: the number is sent and saved as "1001".
  Fill(*form, " 1001 ", "ADMIN", "admin123", true);
  form->BmpButtonOKClick();
  EXPECT_TRUE(ui_.boxes.empty()) << ui_.Texts().join("|").toStdString();
  EXPECT_EQ(form->Success, 1);
  EXPECT_EQ(form->result(), QDialog::Accepted);
  EXPECT_FALSE(form->isVisible());
  EXPECT_EQ(form->UserId, 2);
  EXPECT_EQ(form->UserName, "ADMIN");
  EXPECT_EQ(form->TrueName, "管理员");
  EXPECT_EQ(form->SiteName, "青禾驾驶培训考场");
  // The login replaces the caller's function list with the ids granted to ADMIN, dropping the
  // "old" entry.
  EXPECT_EQ(funcs_, QStringList({"243", "244", "245", "246", "247", "248", "249", "250", "251",
                                 "252", "253", "254"}));
  EXPECT_EQ(Global.Texts[kTextUserName], "ADMIN");
  EXPECT_EQ(Global.Texts[kTextTrueName], "管理员");
  EXPECT_EQ(Global.DueBillFlag, 1) << "the demo site has unpaid bills";
  EXPECT_FALSE(Global.DueBillText.empty());
  EXPECT_TRUE(DM->MainConnection->Connected());
  EXPECT_FALSE(DM->DispatchConnection->Connected());

  // The enterprise lookup, the login with user, password and enterprise, the base info, the due
  // bills for user id 2 and the log entry are each made exactly once.
  EXPECT_EQ(Env().Calls("51"), (std::vector<json>{json::array({"1001"})}));
  const auto logins = Env().Calls("16");
  ASSERT_EQ(logins.size(), 1u);
  EXPECT_EQ(logins[0][0], "ADMIN");
  EXPECT_EQ(logins[0][1], "admin123");
  EXPECT_EQ(logins[0][2], "1001");
  EXPECT_EQ(logins[0][7], "");
  const std::string version = form->Version.toStdString();
  EXPECT_EQ(version, "1.0.0.1");
  EXPECT_EQ(Env().Calls("GetBaseinfo"), (std::vector<json>{json::array({"ADMIN", version})}));
  EXPECT_EQ(Env().Calls("CommonSvr_GetDueBillInfo"), (std::vector<json>{json::array({2})}));
  EXPECT_EQ(Env().Calls("Common_SysLog"),
            (std::vector<json>{json::array(
                {1, "ADMIN", "管理员", "用户登录", "登录系统，Ver:" + version, ""})}));
  EXPECT_EQ(Cfg("Danwei"), "1001");
  EXPECT_EQ(Cfg("User"), "ADMIN");
  EXPECT_EQ(Global.Texts[kTextApiHost], Env().Listen());
}

TEST_F(LoginTest, UserNameWithBlanksAndQuotesIsStoredCleanedAndSentAsTyped) {
  auto form = Shown();
  // The user name has blanks around it and quotes inside; the password has blanks around it.
  Fill(*form, "1001", " cl\"er'k ", " clerk123 ", true);
  form->BmpButtonOKClick();
  ASSERT_EQ(form->Success, 1) << ui_.Texts().join("|").toStdString();
  EXPECT_EQ(form->UserName, "clerk");
  EXPECT_EQ(form->TrueName, "张敏");
  EXPECT_EQ(funcs_, QStringList({"245", "250"}));
  const auto logins = Env().Calls("16");
  ASSERT_EQ(logins.size(), 1u);
  // The login call upper-cases the name but keeps its blanks and quotes, while GetBaseinfo gets it
  // exactly as typed.
  EXPECT_EQ(logins[0][0], " CL\"ER'K ") << "upper-cased, otherwise as typed";
  EXPECT_EQ(logins[0][1], "clerk123") << "the password trimmed";
  EXPECT_EQ(Env().Calls("GetBaseinfo")[0][0], " cl\"er'k ");
  EXPECT_EQ(Env().Calls("Common_SysLog")[0][1], "clerk");
  // The saved user name is trimmed but keeps its quotes, unlike UserName, which drops them too.
  EXPECT_EQ(Cfg("User"), "cl\"er'k");
}

TEST_F(LoginTest, RefusalsLeaveTheWindowOpenWithTheirMessages) {
  auto form = Shown();
  Fill(*form, "1001", "ADMIN", "wrong", true);
  form->BmpButtonOKClick();
  ASSERT_EQ(ui_.Texts(), QStringList{"用户名或密码错误！"});
  EXPECT_EQ(ui_.boxes[0].caption, "用户登录");
  // After a wrong password the focus returns to it with the text selected, so typing replaces it;
  // nothing is saved and no connection stays open.
  EXPECT_EQ(form->focusWidget(), form->EditPassword);
  EXPECT_EQ(form->EditPassword->selectedText(), "wrong");
  EXPECT_FALSE(DM->MainConnection->Connected());
  EXPECT_EQ(form->Success, 0);
  EXPECT_TRUE(form->isVisible());
  EXPECT_EQ(Cfg("Danwei"), "");

  // An enterprise the dispatch server does not know: no address to connect to.
  ui_.boxes.clear();
  Fill(*form, "9999", "ADMIN", "admin123", true);
  form->BmpButtonOKClick();
  ASSERT_EQ(ui_.boxes.size(), 1u);
  // Only the start of this message is fixed; an error code follows it.
  EXPECT_TRUE(ui_.boxes[0].text.startsWith("连接服务器失败，错误码：")) << ui_.boxes[0].text.toStdString();

  // Then the right values succeed in the same window.
  ui_.boxes.clear();
  // A refusal leaves nothing behind that blocks a later attempt in the same window.
  Fill(*form, "1001", "ADMIN", "admin123", true);
  form->BmpButtonOKClick();
  EXPECT_EQ(form->Success, 1);
}

TEST_F(LoginTest, NoDispatchServer) {
  // The Api endpoint is both given to Fresh and written to Host.cfg, so the login reads that
  // value; the lookup then fails with the enterprise-number message.
  Env().Fresh("[Endpoints]\nApi=127.0.0.179\n");
  IniFile(Env().HostCfg()).WriteString("Endpoints", "Api", "127.0.0.179");
  auto form = Shown();
  Fill(*form, "1001", "ADMIN", "admin123", true);
  form->BmpButtonOKClick();
  EXPECT_EQ(ui_.Texts(), QStringList{"连接服务器失败，请核实企业编号是否有误！"});
  EXPECT_EQ(form->Success, 0);
}

TEST_F(LoginTest, BaseInfoCodes) {
  // 0: the failure text, the connection stays open, no system-log entry.
  Env().Arm({.target = "GetBaseinfo", .kind = sandbox::FaultKind::kReply,
             .values = {Variant::Int32(0), Variant::Text(""), Variant::Text("")}});
  auto form = Shown();
  Fill(*form, "1001", "ADMIN", "admin123", true);
  form->BmpButtonOKClick();
  EXPECT_EQ(ui_.Texts(), QStringList{"登录失败，请稍后再试！"});
  EXPECT_EQ(form->Success, 0);
  EXPECT_TRUE(DM->MainConnection->Connected());
  EXPECT_EQ(Env().CountCalls("Common_SysLog"), 0);

  // Any other code: logged in without details, so no module buttons.
  ui_.boxes.clear();
  Env().Arm({.target = "GetBaseinfo", .kind = sandbox::FaultKind::kReply,
             .values = {Variant::Int32(5), Variant::Text(""), Variant::Text("")}});
  // The same form is reused because the first attempt failed and left it open.
  form->BmpButtonOKClick();
  EXPECT_TRUE(ui_.boxes.empty());
  EXPECT_EQ(form->Success, 1);
  EXPECT_EQ(form->UserId, 0);
  EXPECT_EQ(form->TrueName, "");
  // Without details, UserId and TrueName stay empty, the function list is kept, and no due bills
  // are asked for, though the login is still logged.
  EXPECT_EQ(funcs_, QStringList{"old"}) << "the list is not replaced";
  EXPECT_EQ(Env().CountCalls("CommonSvr_GetDueBillInfo"), 0);
  EXPECT_EQ(Env().CountCalls("Common_SysLog"), 1);

  // A reply that is no number is a failed attempt, not a crash.
  Env().Arm({.target = "GetBaseinfo", .kind = sandbox::FaultKind::kReply,
             .values = {Variant::Text("x"), Variant::Text(""), Variant::Text("")}});
  // A new form is shown because the previous one has already logged in.
  auto again = Shown();
  Fill(*again, "1001", "ADMIN", "admin123", true);
  ui_.boxes.clear();
  again->BmpButtonOKClick();
  EXPECT_EQ(ui_.Texts(), QStringList{"登录失败，请稍后再试！"});
}

TEST_F(LoginTest, AutoLoginWithExactlyTwoParameters) {
  Env().Fresh("Danwei=1001\nUser=CLERK\n");
  const QStringList params = {"CLERK", "clerk123"};
  // Exactly two parameters are taken as user and password for a login started by itself, once the
  // form is shown.
  SetCommandLineParamsForTesting(&params);
  auto form = Shown();
  EXPECT_TRUE(WaitFor([&] { return form->Success == 1; })) << ui_.Texts().join("|").toStdString();
  EXPECT_TRUE(form->CheckBoxAgree->isChecked()) << "ticked by the saved user name";
  EXPECT_EQ(form->TrueName, "张敏");

  Env().Fresh("Danwei=1001\nUser=CLERK\n");
  const QStringList three = {"CLERK", "clerk123", "x"};
  SetCommandLineParamsForTesting(&three);
  auto idle = Shown();
  // The short wait gives any automatic login the time to start; with three parameters none must
  // reach the login call.
  QTest::qWait(50);
  EXPECT_EQ(idle->Success, 0);
  EXPECT_EQ(Env().CountCalls("16"), 0);
}

TEST_F(LoginTest, ShowingFillsSavedValuesAndFocusesTheFirstMissing) {
  Env().Fresh("Danwei=1001\n");
  auto form = Shown();
  // A saved enterprise fills its field, while the unsaved user name shows its placeholder, the box
  // stays unticked and the focus goes to the first missing field.
  EXPECT_EQ(form->EditDanWei->text(), "1001");
  EXPECT_EQ(form->EditUserName->text(), "用户名称");
  EXPECT_FALSE(form->CheckBoxAgree->isChecked());
  EXPECT_EQ(form->focusWidget(), form->EditUserName);
  EXPECT_EQ(Global.Texts[kTextWebHost], Env().Listen() + ":9");

  Env().Fresh("Danwei=1001\nUser=ADMIN\n");
  auto both = Shown();
  // A saved user name ticks the agreement, and the focus then goes to the password.
  EXPECT_TRUE(both->CheckBoxAgree->isChecked());
  EXPECT_EQ(both->focusWidget(), both->EditPassword);
}

TEST_F(LoginTest, PlaceholdersMaskingAndKeys) {
  auto form = Shown();
  // Placeholders are drawn in this colour, and typed text in any other.
  const QColor grey = WinQColor(TFormLogin_ZENTA::kPlaceholderColor);
  auto color = [](QLineEdit* e) { return e->palette().color(QPalette::Text); };
  ASSERT_EQ(form->focusWidget(), form->EditDanWei);
  EXPECT_EQ(color(form->EditDanWei), grey);

  // Typing replaces the selected placeholder; Enter moves on.
  QTest::keyClicks(form->EditDanWei, "1001");
  EXPECT_EQ(form->EditDanWei->text(), "1001");
  EXPECT_NE(color(form->EditDanWei), grey);
  QTest::keyClick(form->EditDanWei, Qt::Key_Return);
  EXPECT_EQ(form->focusWidget(), form->EditUserName);
  // Up moves to the previous field and Down to the next, like Enter.
  QTest::keyClick(form->EditUserName, Qt::Key_Up);
  EXPECT_EQ(form->focusWidget(), form->EditDanWei);
  QTest::keyClick(form->EditDanWei, Qt::Key_Down);
  EXPECT_EQ(form->focusWidget(), form->EditUserName);

  // Leaving without a value brings the grey placeholder back.
  QTest::keyClick(form->EditUserName, Qt::Key_Down);
  EXPECT_EQ(form->EditUserName->text(), "用户名称");
  EXPECT_EQ(color(form->EditUserName), grey);

  // The password stays plain while it could be part of the placeholder.
  ASSERT_EQ(form->focusWidget(), form->EditPassword);
  // Reaching the password selects its placeholder, so the first key replaces it.
  EXPECT_EQ(form->EditPassword->selectedText(), "登录密码");
  Type(form->EditPassword, "密");
  EXPECT_FALSE(form->PasswordMasked());
  QTest::keyClicks(form->EditPassword, "x");
  EXPECT_TRUE(form->PasswordMasked());
  // Once masked, the cursor stays after the two characters typed.
  EXPECT_EQ(form->EditPassword->cursorPosition(), 2);
  EXPECT_NE(color(form->EditPassword), grey);
  // Emptied and left: the placeholder in plain characters.
  form->EditPassword->clear();
  form->EditUserName->setFocus();
  EXPECT_EQ(form->EditPassword->text(), "登录密码");
  EXPECT_FALSE(form->PasswordMasked());
  EXPECT_EQ(color(form->EditPassword), grey);

  // A user name changed by the user clears the agreement when left.
  form->CheckBoxAgree->setChecked(true);
  form->EditDanWei->setFocus();
  // Typing in the enterprise field and then moving the focus to the password unticks the
  // agreement.
  QTest::keyClicks(form->EditDanWei, "2");
  form->EditPassword->setFocus();
  EXPECT_FALSE(form->CheckBoxAgree->isChecked());

  // Enter on a ticked agreement box starts the login.
  form->EditDanWei->setText("1001");
  form->EditUserName->setText("ADMIN");
  form->EditPassword->setText("admin123");
  form->CheckBoxAgree->setChecked(true);
  form->CheckBoxAgree->setFocus();
  // Enter on the ticked box starts the same login as the OK button.
  QTest::keyClick(form->CheckBoxAgree, Qt::Key_Return);
  EXPECT_EQ(form->Success, 1) << ui_.Texts().join("|").toStdString();
}

TEST_F(LoginTest, EscapeAndEnterOnAnUntickedBoxLeaveTheWindowAsItIs) {
  auto form = Shown();
  Fill(*form, "1001", "ADMIN", "admin123", false);
  // Escape must not close the window from any of these widgets.
  for (QWidget* w : std::initializer_list<QWidget*>{form->EditDanWei, form->EditPassword,
                                                    form->CheckBoxAgree, form->BmpButtonOK}) {
    w->setFocus();
    QTest::keyClick(w, Qt::Key_Escape);
    EXPECT_TRUE(form->isVisible()) << "Escape in " << w->metaObject()->className();
  }
  // No default button: Enter on the unticked box neither logs in nor warns.
  form->CheckBoxAgree->setFocus();
  QTest::keyClick(form->CheckBoxAgree, Qt::Key_Return);
  // The keypad's Enter is checked apart from Return because it arrives with the keypad modifier.
  QTest::keyClick(form->CheckBoxAgree, Qt::Key_Enter, Qt::KeypadModifier);
  EXPECT_TRUE(ui_.boxes.empty()) << ui_.Texts().join("|").toStdString();
  EXPECT_EQ(Env().CountCalls("51"), 0) << "nothing reaches a server";
  EXPECT_TRUE(form->isVisible());
  EXPECT_EQ(form->Success, 0);

  // The system close command closes it without a login.
  form->close();
  EXPECT_FALSE(form->isVisible());
  EXPECT_EQ(form->Success, 0);
  // Closing the window does not end the process; the close image below does.
  EXPECT_EQ(ui_.terminations, 0);
}

TEST_F(LoginTest, CloseImageEndsTheProcessAndRegisterOpensTheSite) {
  auto form = Shown();
  // The register label opens the site's register page on port 9 of the web host.
  form->RzLabel2Click();
  EXPECT_EQ(ui_.opened, std::vector<std::string>{"http://" + Env().Listen() + ":9/zireze.html"});
  QTest::mouseClick(form->ImageClose, Qt::LeftButton);
  EXPECT_EQ(ui_.terminations, 1);
}

TEST_F(LoginTest, FramesAroundTheEditsAndTheBackground) {
  auto form = Shown();
  form->EditUserName->setFocus();
  const QImage img = form->grab().toImage();
  auto frame_pixel = [&](QLineEdit* e) {
    const QRect g = e->geometry();
    // The pixel ten points left of each edit, at its vertical centre, falls on the frame drawn
    // around it.
    return img.pixel(g.x() - 10, g.center().y());
  };
  EXPECT_EQ(frame_pixel(form->EditDanWei), WinColor(TFormLogin_ZENTA::kFrameColor));
  // Only the focused edit, the user name, gets the focus colour.
  EXPECT_EQ(frame_pixel(form->EditUserName), WinColor(TFormLogin_ZENTA::kFrameFocusColor));
  // The left half shows the resource library's background picture.
  const QImage background = resources_.Bitmap("LOGINBACKGROUND").toImage();
  ASSERT_FALSE(background.isNull());
  // The form's pixel at (20, 300) matches the background at the same point, so the picture is
  // drawn unscaled from the form's corner.
  EXPECT_EQ(img.pixel(20, 300), background.pixel(20, 300));
}

}  // namespace
}  // namespace kx
