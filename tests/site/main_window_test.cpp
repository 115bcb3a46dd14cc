// The main window against kx-sandbox with copies of the sample module: the
// login on first show, module buttons, the permission check, pushes, the
// keep-alive and network failure, the lock screen and closing.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QAbstractButton>
#include <QTest>
#include <thread>

#include "clientlib/app_server.h"
#include "clientlib/dm.h"
#include "clientlib/global_context.h"
#include "platform/program_path.h"
#include "site/shell/form_main.h"
#include "site/shell/resource_library.h"
#include "site/shell/site_hooks.h"
#include "site/shell/site_ui.h"
#include "tests/site/site_env.h"
#include "tests/support/damaged_answers.h"
#include "tests/support/script_peer.h"

namespace kx {
namespace {

using test::Env;
using UiRecorder = test::SiteUiRecorder;
using test::WaitFor;

// Shorthand so the expected rectangles read as x, y, width, height.
QRect R(int x, int y, int w, int h) { return QRect(x, y, w, h); }

// Codes 243 to 254 map to numbers 1 to 12, as the next test shows, so 245 is number 3 and 250 is
// number 8. The cells come out in number order, not in the order the codes are given.
TEST(ModuleButtonSlots, TwoPermittedCodesTakeTheFirstTwoSlots) {
  const auto cells = TFormMain_ZENTA::ButtonSlots({1920, 1040}, {"250", "245"});
  ASSERT_EQ(cells.size(), 2u);
  // AW 1346, AH 676, X0 287, Y0 192, CW 336 (336.5 to even), CH 225.
  EXPECT_EQ(cells[0].n, 3);
  EXPECT_EQ(cells[0].code, 245);
  // Each cell is inset by 4 and shrunk by 14: 287 + 4 = 291, 192 + 4 = 196, 336 − 14 = 322, 225 −
  // 14 = 211.
  EXPECT_EQ(cells[0].rect, R(291, 196, 322, 211));
  EXPECT_EQ(cells[1].n, 8);
  // Number 8 still takes the second slot, the next column on the same row (291 + 336 = 627),
  // because slots are filled by permitted codes rather than fixed to numbers.
  EXPECT_EQ(cells[1].rect, R(627, 196, 322, 211));
}

TEST(ModuleButtonSlots, AllTwelveFillThreeRowsAtTwoSizes) {
  QStringList all;
  for (int code = 243; code <= 254; ++code) all << QString::number(code);
  struct Case {
    QSize size;
    QRect first, last;
  };
  // The last cell is the fourth column of the third row. At 1024×768 that is 153 + 3×180 + 4 = 697
  // and 144 + 2×166 + 4 = 480; at 1920×1040 it is 287 + 3×336 + 4 = 1299 and 192 + 2×225 + 4 =
  // 646.
  const Case cases[] = {
      // AW 718, AH 499, X0 153, Y0 144, CW 180 (179.5 to even), CH 166.
      {{1024, 768}, R(157, 148, 166, 152), R(697, 480, 166, 152)},
      {{1920, 1040}, R(291, 196, 322, 211), R(1299, 646, 322, 211)},
  };
  for (const Case& c : cases) {
    const auto cells = TFormMain_ZENTA::ButtonSlots(c.size, all);
    ASSERT_EQ(cells.size(), 12u);
    // With every code permitted, slot k holds number k + 1.
    for (size_t k = 0; k < 12; ++k) EXPECT_EQ(cells[k].n, int(k) + 1);
    EXPECT_EQ(cells.front().rect, c.first);
    EXPECT_EQ(cells.back().rect, c.last);
    // Cells 0, 4 and 8 start rows one, two and three, so equal steps show four cells per row and
    // an even row pitch.
    EXPECT_EQ(cells[4].rect.y() - cells[0].rect.y(), cells[8].rect.y() - cells[4].rect.y());
  }
  EXPECT_TRUE(TFormMain_ZENTA::ButtonSlots({1024, 768}, {}).empty());
  // Codes outside 243..254 and an empty entry give no cell at all, not a placeholder.
  EXPECT_TRUE(TFormMain_ZENTA::ButtonSlots({1024, 768}, {"242", "255", ""}).empty());
}

class MainWindowTest : public testing::Test {
 protected:
  void SetUp() override {
    Env().Fresh("Danwei=1001\nUser=ADMIN\n");
    // The compiled-in resource library, so buttons and pictures have bitmaps; a test that wants it
    // missing overrides this after SetUp.
    SetResourceLibraryPath(QStringLiteral(KX_ZIREZERES_RCC));
  }
  // The library path and the hooks are global, so they are reset here or the next test would
  // inherit them.
  void TearDown() override {
    SetResourceLibraryPath({});
    Hooks() = SiteHooks{};
  }

  // Writes a [model] section listing the modules as count=N and entries 1..N, then installs each
  // copy with its settings. It replaces the config that SetUp wrote, so it must run before
  // LoggedIn.
  void Modules(const std::vector<std::pair<std::string, std::string>>& modules) {
    std::string cfg = "Danwei=1001\nUser=ADMIN\n[model]\ncount=" + std::to_string(modules.size()) + "\n";
    for (size_t i = 0; i < modules.size(); ++i) cfg += std::to_string(i + 1) + "=" + modules[i].first + "\n";
    Env().Fresh(cfg);
    for (const auto& [name, settings] : modules) Env().InstallModule(name, settings);
  }

  // A shown main window after the auto-login of `user`.
  std::unique_ptr<TFormMain_ZENTA> LoggedIn(const QString& user = "ADMIN",
                                            const QString& password = "admin123") {
    // The parameters are passed by address, so the list lives in the fixture rather than on this
    // function's stack.
    params_ = {user, password};
    SetCommandLineParamsForTesting(&params_);
    auto form = std::make_unique<TFormMain_ZENTA>();
    // Showing the window is what runs the login.
    form->show();
    // On failure, the texts of the recorded message boxes explain why.
    EXPECT_TRUE(form->FormLogin && form->FormLogin->Success) << ui_.Texts().join("|").toStdString();
    // Lets work queued during the login run before the test inspects the window.
    QCoreApplication::processEvents();
    return form;
  }

  QStringList params_;
  UiRecorder ui_;
};

TEST_F(MainWindowTest, LoginThenButtonsOfThePermittedFunctions) {
  // The clerk is permitted codes 245 and 250 only, as the slot comparison below assumes.
  auto form = LoggedIn("CLERK", "clerk123");
  EXPECT_EQ(form->windowTitle(), "Zenta智慧考场平台");
  EXPECT_EQ(form->LabelHead->text(), "张敏");
  EXPECT_EQ(form->LabelSiteName->text(), "青禾驾驶培训考场");
  EXPECT_EQ(EditionFlag, 1);
  ASSERT_EQ(form->ModuleButtons.size(), 2u);
  // Expected geometry is recomputed for the window's actual size, so the test holds whatever the
  // work area is.
  const auto cells = TFormMain_ZENTA::ButtonSlots(form->size(), {"245", "250"});
  EXPECT_EQ(form->ModuleButtons[0]->Number(), 3);
  EXPECT_EQ(form->ModuleButtons[0]->geometry(), cells[0].rect);
  EXPECT_EQ(form->ModuleButtons[1]->Number(), 8);
  EXPECT_EQ(form->ModuleButtons[1]->geometry(), cells[1].rect);
  // Each button's picture is the library bitmap named after its number.
  EXPECT_EQ(form->ModuleButtons[0]->Bitmap().toImage(),
            form->Resources.Bitmap("BUTTON_3").toImage());

  // Painted: frame, then the bitmap's top-left colour around the bitmap.
  TModuleButton* b = form->ModuleButtons[0];
  const QImage img = b->grab().toImage();
  EXPECT_EQ(img.pixel(0, b->height() / 2), WinColor(TModuleButton::kFrameColor));
  EXPECT_EQ(img.pixel(3, 3), b->Bitmap().toImage().pixel(0, 0));
  // Entering the button switches its frame to the hover colour, which shows on the next grab.
  QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
  QApplication::sendEvent(b, &enter);
  EXPECT_EQ(b->grab().toImage().pixel(0, b->height() / 2), WinColor(TModuleButton::kHoverFrameColor));

  EXPECT_TRUE(form->Timer->isActive());
  // The keep-alive ticks every 5000 ms; the tests below call TimerTimer directly instead of
  // waiting for it.
  EXPECT_EQ(form->Timer->interval(), 5000);
  EXPECT_TRUE(form->TimerBill->isActive());
  // The window registers itself as the global browser window factory;
  // DueBillTriggerAndBrowserFactory checks that it is cleared again.
  EXPECT_EQ(BrowserWindowFactory(), form.get());
}

TEST_F(MainWindowTest, StartsMaximisedOnTheWorkAreaAndTheMaximiseImageToggles) {
  auto form = LoggedIn();
  // The frame's corner must land on the work area's top-left, not on the screen's.
  const QRect area = form->screen()->availableGeometry();
  EXPECT_TRUE(form->isMaximized());
  EXPECT_EQ(form->frameGeometry().topLeft(), area.topLeft());
  const auto picture = [&] { return form->ImageMax->pixmap().toImage(); };
  // While maximised, the button offers to restore; each click swaps both the tooltip and the
  // picture.
  EXPECT_EQ(form->ImageMax->toolTip(), "向下还原");
  EXPECT_EQ(picture(), FormPicture("restore").toImage());

  QTest::mouseClick(form->ImageMax, Qt::LeftButton);
  EXPECT_FALSE(form->isMaximized()) << "the first click restores";
  EXPECT_EQ(form->ImageMax->toolTip(), "最大化");
  EXPECT_EQ(picture(), FormPicture("max").toImage());
  EXPECT_EQ(form->frameGeometry().topLeft(), area.topLeft()) << "restored onto the work area";

  QTest::mouseClick(form->ImageMax, Qt::LeftButton);
  EXPECT_TRUE(form->isMaximized());
  EXPECT_EQ(form->ImageMax->toolTip(), "向下还原");
  EXPECT_EQ(picture(), FormPicture("restore").toImage());
}

TEST_F(MainWindowTest, AMissingResourceLibraryLeavesPicturesEmpty) {
  // A file name that does not exist inside the sandbox root.
  SetResourceLibraryPath(QString::fromStdString((Env().Root() / "Bin" / "missing.rcc").string()));
  auto form = LoggedIn("CLERK", "clerk123");
  // Without the library the edition flag stays 0, against 1 when it loaded.
  EXPECT_EQ(EditionFlag, 0);
  EXPECT_FALSE(form->Resources.Loaded());
  EXPECT_TRUE(form->ImageLogo->pixmap().isNull());
  ASSERT_EQ(form->ModuleButtons.size(), 2u) << "the buttons are there, without pictures";
  EXPECT_TRUE(form->ModuleButtons[0]->Bitmap().isNull());
  // The client record is left without a library rather than pointing at one that failed to load.
  EXPECT_EQ(form->Client->Record()->ResourceLibrary, nullptr);
}

TEST_F(MainWindowTest, NoButtonsWhenBaseInfoAnswersAnotherCode) {
  // The sandbox's GetBaseinfo reply becomes code 7 with two empty texts.
  Env().Arm({.target = "GetBaseinfo", .kind = sandbox::FaultKind::kReply,
             .values = {Variant::Int32(7), Variant::Text(""), Variant::Text("")}});
  auto form = LoggedIn();
  // A code other than the expected one yields no module buttons, yet the login and client stay in
  // place.
  EXPECT_TRUE(form->ModuleButtons.empty());
  EXPECT_TRUE(form->Client != nullptr);
}

TEST_F(MainWindowTest, AFailedLoginEndsTheStart) {
  // No user name or password on the command line, so show() opens the login dialog modally.
  const QStringList none;
  SetCommandLineParamsForTesting(&none);
  // The dialog runs its own event loop inside show(), so only a timer queued beforehand can reject
  // it.
  QTimer::singleShot(50, [] {
    if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) dialog->reject();
  });
  TFormMain_ZENTA form;
  form.show();
  // Rejecting the login asks the application to quit exactly once and leaves both timers stopped.
  EXPECT_EQ(ui_.quits, 1);
  EXPECT_TRUE(form.Ended());
  EXPECT_FALSE(form.Timer->isActive());
  EXPECT_FALSE(form.TimerBill->isActive());
}

TEST_F(MainWindowTest, PermissionCheckBeforeAModuleOpens) {
  Modules({{"VMSRegister.so", ""}});
  auto form = LoggedIn("CLERK", "clerk123");
  // Only the first CheckUserFunc after arming is refused. The click below gets the normal answer,
  // as the single box and the two recorded calls show.
  Env().Arm({.target = "CheckUserFunc", .kind = sandbox::FaultKind::kReply,
             .values = {Variant::Int32(0), Variant::Text("您没有该功能的使用权限！")}});
  form->ModuleButtonClick(3);
  ASSERT_EQ(ui_.boxes.size(), 1u);
  EXPECT_EQ(ui_.boxes[0].text, "您没有该功能的使用权限！");
  EXPECT_EQ(ui_.boxes[0].caption, "用户权限");
  EXPECT_EQ(ui_.boxes[0].icon, QMessageBox::Warning);

  QTest::mouseClick(form->ModuleButtons[0], Qt::LeftButton);
  EXPECT_EQ(ui_.boxes.size(), 1u);
  const auto checks = Env().Calls("CheckUserFunc");
  ASSERT_EQ(checks.size(), 2u);
  // The check sends the button number and its code.
  EXPECT_EQ(checks[1], nlohmann::json::array({3, 245}));
  const auto journal = Env().Journal();
  ASSERT_FALSE(journal.empty());
  EXPECT_EQ(journal.back(), "VMSRegister.so ShowForm 245");
  QWidget* shown = nullptr;
  // The module may show its window top-level or as a child of the main window, so both places are
  // searched.
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->objectName() == "SampleModuleWindow" && w->isVisible()) shown = w;
  for (QWidget* w : form->findChildren<QWidget*>("SampleModuleWindow")) shown = w;
  EXPECT_NE(shown, nullptr) << "the module shows a window of its own";
  form->close();  // answered Yes: modules unloaded before the window goes
}

TEST_F(MainWindowTest, PushesReachTheModulesInOrderAndFalseStopsThem) {
  // B's ini makes its DoMessage return false, so C should never see a push.
  Modules({{"A.so", ""}, {"B.so", "DoMessage=0"}, {"C.so", ""}});
  auto form = LoggedIn();
  EXPECT_EQ(Env().Journal().size(), 3u) << "three modules attached";
  // Attaching hands each module user id 2, the user name, the true name and the site name.
  EXPECT_EQ(Env().Journal()[0], "A.so VMSSetGlobal 2 ADMIN 管理员 青禾驾驶培训考场 xp=");

  // Two pushes are queued on the sandbox's side; Push returns 1 for each one accepted.
  ASSERT_EQ(Env().Box().Push({Variant::Text("考场通知"), Variant::Int32(1)}), 1);
  ASSERT_EQ(Env().Box().Push({Variant::Text("第二条"), Variant::Int32(2)}), 1);
  form->TimerTimer();  // the keep-alive's exchange reads them
  // And one from a thread that is not the main thread.
  std::thread([&] { DM->MainConnection->OnServerPush({Variant::Text("线程")}, 0); }).join();
  // Three attach lines plus two modules × three pushes make nine. The other thread's push reaches
  // the modules asynchronously, hence the wait.
  EXPECT_TRUE(WaitFor([&] { return Env().Journal().size() >= 9; }));
  const auto journal = Env().Journal();
  // The keep-alive's pushes keep their order and values; the thread's push carries no second
  // value.
  EXPECT_EQ(std::vector<std::string>(journal.begin() + 3, journal.end()),
            (std::vector<std::string>{
                "A.so DoMessage '考场通知' 1", "B.so DoMessage '考场通知' 1",
                "A.so DoMessage '第二条' 2", "B.so DoMessage '第二条' 2",
                "A.so DoMessage '线程'", "B.so DoMessage '线程'"}));

  // Closing: No keeps the window, Yes unloads in reverse order.
  ui_.answer = QMessageBox::No;
  EXPECT_FALSE(form->close());
  EXPECT_EQ(ui_.boxes.back().text, "你确定退出程序吗？");
  EXPECT_EQ(ui_.boxes.back().caption, "退出");
  ui_.answer = QMessageBox::Yes;
  EXPECT_TRUE(form->close());
  const auto after = Env().Journal();
  // The three attached modules are freed last-first: C, B, A.
  EXPECT_EQ(std::vector<std::string>(after.end() - 3, after.end()),
            (std::vector<std::string>{"C.so VMSFreeGlobal", "B.so VMSFreeGlobal", "A.so VMSFreeGlobal"}));
  EXPECT_FALSE(form->Timer->isActive());
  // Closing clears the push handler, so the connection no longer routes pushes to the window.
  EXPECT_EQ(DM->MainConnection->OnServerPush, nullptr);
}

TEST_F(MainWindowTest, LockScreen) {
  auto form = LoggedIn();
  // Locking covers the whole window with the panel and names the locking user by true name.
  form->ImageLockClick();
  EXPECT_TRUE(form->PanelLock->isVisible());
  EXPECT_EQ(form->PanelLock->geometry(), form->rect());
  EXPECT_EQ(form->LabelLockCaption->text(), "系统已被用户 管理员 锁定");
  QTest::keyClicks(form->LabeledEdit, "wrong");
  // A wrong password keeps the panel and empties the edit.
  QTest::keyClick(form->LabeledEdit, Qt::Key_Return);
  EXPECT_TRUE(form->PanelLock->isVisible());
  EXPECT_EQ(form->LabeledEdit->text(), "");
  QTest::keyClicks(form->LabeledEdit, "admin12");
  // Button1Click checks the edit as Return does; admin12 is only a prefix of the password.
  form->Button1Click();
  EXPECT_TRUE(form->PanelLock->isVisible());
  // This unlocks only if the failed Button1Click also emptied the edit; otherwise the text would
  // read admin12admin123.
  QTest::keyClicks(form->LabeledEdit, "admin123");
  QTest::keyClick(form->LabeledEdit, Qt::Key_Return);
  EXPECT_FALSE(form->PanelLock->isVisible());
  // Unlocking clears the edit too, so the password does not stay in it.
  EXPECT_EQ(form->LabeledEdit->text(), "");
}

TEST_F(MainWindowTest, NetworkFailureAsksAndRestartsWithTheArgumentVector) {
  // Each answer runs against a fresh sandbox, with a user name holding a blank that must survive
  // as one argument on restart.
  for (auto answer : {QMessageBox::Yes, QMessageBox::No}) {
    Env().Fresh("Danwei=1001\nUser=AD MIN\n");
    // One recorder per round, so its boxes, starts and terminations count this round only.
    UiRecorder ui;
    ui.answer = answer;
    auto form = LoggedIn("AD MIN", "admin123");  // the sandbox ignores the blank
    // Stopping the server breaks the connection under the logged-in window.
    Env().StopServer();
    // The tick that finds the connection broken, or the next one, asks.
    for (int tick = 0; tick < 3 && ui.terminations == 0; ++tick) {
      form->TimerTimer();
      WaitFor([&] { return ui.terminations > 0; }, 1000);
    }
    EXPECT_EQ(ui.terminations, 1);
    ASSERT_EQ(ui.boxes.size(), 1u);
    EXPECT_EQ(ui.boxes[0].text, "网络连接中断，请检查你的网络设置！\r\n是否重新登录系统？");
    EXPECT_EQ(ui.boxes[0].caption, "网络故障");
    EXPECT_EQ(ui.boxes[0].buttons, QMessageBox::Yes | QMessageBox::No);
    EXPECT_FALSE(form->Timer->isActive());
    if (answer == QMessageBox::Yes) {
      ASSERT_EQ(ui.starts.size(), 1u);
      EXPECT_EQ(ui.starts[0].program, platform::ProgramPath());
      // The user name as the only argument, the password only in the new
      // instance's environment.
      EXPECT_EQ(ui.starts[0].arguments, (std::vector<std::string>{"AD MIN"}));
      EXPECT_EQ(ui.starts[0].environment, (std::vector<std::string>{"KX_SITE_PASSWORD=admin123"}));
    } else {
      // No starts nothing; in both rounds the process terminates once.
      EXPECT_TRUE(ui.starts.empty());
    }
    EXPECT_EQ(ui.terminations, 1);
    form->TimerTimer();  // a later tick does not ask again
    EXPECT_EQ(ui.boxes.size(), 1u);
    // The server comes back so the next round can log in.
    Env().StartServer();
  }
}

// The main window's connection against damaged answers to its keep-alive:
// pushes and replies share the transport. Nothing crashes or hangs; while the
// connection holds, pushes and keep-alives go on as before, and a connection
// the answer broke ends in the usual question to log in again.
TEST_F(MainWindowTest, DamagedAnswersToTheKeepAliveNeitherCrashNorStopIt) {
  // A single module, so a push after the damage shows as one DoMessage line.
  Modules({{"A.so", ""}});
  for (const test::DamagedAnswer& damage : test::DamagedAnswers()) {
    SCOPED_TRACE(damage.name);
    UiRecorder ui;
    auto form = LoggedIn();
    // A scripted peer stands in as the main connection's server, so each answer to the keep-alive
    // can be damaged.
    test::ScriptPeer peer;
    const LinkId link = peer.link_id();
    TAppServer& main = *DM->MainConnection;
    // The connection is reopened on the peer's address and port; the link id ties the damage
    // scripts to it.
    main.Close();
    main.Host = peer.address();
    main.Port = peer.port();
    main.Open();
    ASSERT_TRUE(main.Connected());
    // The journal length before the damage, so a later push can be told apart from earlier lines.
    const size_t before = Env().Journal().size();

    peer.Enqueue(damage.script(link));
    form->TimerTimer();
    if (!damage.drops_connection) {
      // A push followed by a valid reply: the push must be dispatched and the reply accepted,
      // since both share the transport.
      peer.Enqueue({test::PeerAction::Push({Variant::Text("通知"), Variant::Int32(1)}),
                    test::PeerAction::Reply({Variant::DateTime(45366.5)})});
      form->TimerTimer();
      EXPECT_TRUE(WaitFor([&] { return Env().Journal().size() > before; }));
      EXPECT_EQ(Env().Journal().back(), "A.so DoMessage '通知' 1");
      EXPECT_TRUE(form->Timer->isActive());
      EXPECT_EQ(ui.terminations, 0);
      EXPECT_TRUE(main.Connected());
    } else {
      // A dropped connection may only be noticed on a later tick; up to five ticks are allowed
      // before the single question.
      for (int tick = 0; tick < 5 && ui.terminations == 0; ++tick) {
        form->TimerTimer();
        WaitFor([&] { return ui.terminations > 0; }, 1000);
      }
      EXPECT_EQ(ui.terminations, 1);
    }
    // Whatever the damage, the bytes kept in the receive buffer stay within the connection's fixed
    // bound.
    EXPECT_LE(main.BufferedBytes(), TAppServer::kKeptBufferBytes);
  }
}

// Every text a window shows: labels, buttons, titles, hints and the edits
// that do not mask their characters.
QStringList ShownTexts() {
  QStringList out;
  // Every widget of the application, hidden ones included, so texts of windows that are closed but
  // alive count too.
  for (QWidget* w : QApplication::allWidgets()) {
    out << w->windowTitle() << w->toolTip();
    if (auto* l = qobject_cast<QLabel*>(w)) out << l->text();
    if (auto* b = qobject_cast<QAbstractButton*>(w)) out << b->text();
    if (auto* e = qobject_cast<QLineEdit*>(w); e && e->echoMode() == QLineEdit::Normal)
      out << e->text();
  }
  return out;
}

TEST_F(MainWindowTest, ThePasswordIsNeverShown) {
  // A refused attempt first: its message does not repeat the password.
  params_ = {"CLIENTUSER", "Wr0ngPass9"};
  SetCommandLineParamsForTesting(&params_);
  // Polls every 20 ms and rejects the modal login dialog only once a refusal box has been
  // recorded, so the refused start ends.
  QTimer closer;  // closes the login window once the refusal is reported
  QObject::connect(&closer, &QTimer::timeout, [&] {
    if (ui_.boxes.empty()) return;
    if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) dialog->reject();
  });
  closer.start(20);
  {
    TFormMain_ZENTA refused;
    refused.show();
    EXPECT_FALSE(ui_.boxes.empty());
  }
  auto form = LoggedIn("CLIENTUSER", "Rk7vTq2mLw");
  form->ImageLockClick();
  // The password typed into the lock edit must stay masked there.
  QTest::keyClicks(form->LabeledEdit, "Rk7vTq2mLw");
  EXPECT_TRUE(form->FormLogin->PasswordMasked());
  EXPECT_EQ(form->LabeledEdit->echoMode(), QLineEdit::Password);
  // Widget texts and the boxes recorded during both attempts are searched for either password.
  for (const QString& text : ShownTexts() + ui_.Texts()) {
    EXPECT_FALSE(text.contains("Rk7vTq2mLw")) << text.toStdString();
    EXPECT_FALSE(text.contains("Wr0ngPass9")) << text.toStdString();
  }
  // The host config written during login must not hold the password either.
  EXPECT_EQ(test::ReadFile(Env().HostCfg()).find("Rk7vTq2mLw"), std::string::npos);
}

TEST_F(MainWindowTest, DueBillTriggerAndBrowserFactory) {
  std::vector<int> modes;
  // The hook stands in for the pay-bill window and receives the logged-in client and a mode.
  Hooks().ShowFormPayBill = [&](const TClientObject* client, int mode) {
    EXPECT_EQ(client->UserId, 2);
    modes.push_back(mode);
  };
  int made = 0;
  Hooks().NewBrowserWindow = [&]() -> QWidget* {
    ++made;
    return new QWidget();
  };
  auto form = LoggedIn();
  // The bill timer fires on its own after login; up to 3 s is allowed.
  EXPECT_TRUE(WaitFor([&] { return !modes.empty(); }, 3000));
  EXPECT_EQ(modes, std::vector<int>{2});
  EXPECT_FALSE(form->TimerBill->isActive());

  // QPointer turns null when its widget is deleted, which is how release and teardown are
  // observed.
  QPointer<QWidget> a = BrowserWindowFactory()->CreateBrowserWindow();
  QPointer<QWidget> b = BrowserWindowFactory()->CreateBrowserWindow();
  EXPECT_EQ(form->BrowserWindows.size(), 2u);
  BrowserWindowFactory()->ReleaseBrowserWindow(a);
  EXPECT_TRUE(a.isNull());
  EXPECT_EQ(form->BrowserWindows.size(), 1u);
  // Destroying the form deletes the remaining browser window and unregisters the factory.
  form.reset();
  EXPECT_TRUE(b.isNull()) << "freed with the main window";
  EXPECT_EQ(BrowserWindowFactory(), nullptr);
}

}  // namespace
}  // namespace kx
