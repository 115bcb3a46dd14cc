// The chat and the companion pages against kx-sandbox, with the stand-in
// companion installed under the companion programs' names: the chat
// cookies, one chat at a time, the modal frame of a page and the settings
// drop-down's hidden entries.
#include <gtest/gtest.h>

#include <signal.h>

#include <QApplication>
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <sstream>

#include "clientlib/global_context.h"
#include "site/shell/apps_setings.h"
#include "site/shell/form_login.h"
#include "site/shell/resource_library.h"
#include "site/shell/site_hooks.h"
#include "site/web/companion_pages.h"
#include "site/web/form_web_view.h"
#include "tests/site/site_env.h"

namespace kx::web {
namespace {

namespace fs = std::filesystem;
using test::Env;
using test::WaitFor;

std::vector<std::string> Lines(const fs::path& p) {
  std::vector<std::string> lines;
  if (!fs::exists(p)) return lines;
  std::istringstream in(test::ReadFile(p));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class CompanionPagesTest : public testing::Test {
 protected:
  void SetUp() override {
    Env().Fresh();
    // The runtime folder is created owner-only because Qt rejects an XDG_RUNTIME_DIR that others
    // can read; every pipe and lock the companions use lives under it.
    fs::create_directories(dir_ / "run");
    fs::permissions(dir_ / "run", fs::perms::owner_all);
    setenv("XDG_RUNTIME_DIR", (dir_ / "run").c_str(), 1);
    fs::create_directories(dir_ / "bin");
    fs::create_symlink(KX_PIPE_COMPANION, dir_ / "bin" / "KestrixChat");
    fs::create_symlink(KX_PIPE_COMPANION, dir_ / "bin" / "KestrixBill");
    TWebHelper::SetCompanionFolder((dir_ / "bin").string());
    setenv("KX_COMPANION_OUT", Out().c_str(), 1);
    unsetenv("KX_COMPANION_SEND");
    unsetenv("KX_COMPANION_EXIT");
    // The pages object is a process-wide singleton; it is reset before the hooks are installed so
    // no helper or cookie from an earlier test carries over.
    TCompanionPages::Instance().Reset();
    InstallCompanionHooks();

    // The real login form runs against the sandbox, so every test starts logged in as ADMIN of
    // enterprise 1001; the greeting lines and the cookie calls depend on that session.
    resources_.Load(QStringLiteral(KX_ZIREZERES_RCC));
    login_ = std::make_unique<TFormLogin_ZENTA>();
    login_->ResourceLibrary = &resources_;
    login_->FuncIds = &funcs_;
    login_->show();
    login_->EditDanWei->setText("1001");
    login_->EditUserName->setText("ADMIN");
    login_->EditPassword->setText("admin123");
    login_->CheckBoxAgree->setChecked(true);
    login_->BmpButtonOKClick();
    // An assertion inside SetUp stops the test; the recorded UI texts show which message refused
    // the login.
    ASSERT_EQ(login_->Success, 1) << ui_.Texts().join("|").toStdString();
  }
  // The singleton is reset again and pending deferred deletions are delivered, so objects queued
  // with deleteLater are destroyed before the next test begins.
  void TearDown() override {
    TCompanionPages::Instance().Reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    unsetenv("KX_COMPANION_OUT");
    unsetenv("KX_COMPANION_SEND");
    unsetenv("KX_COMPANION_EXIT");
  }
  fs::path Out() const { return dir_ / "greeting.txt"; }

  // Members are destroyed in reverse order: login_, which points at resources_ and funcs_, goes
  // first and dir_ goes last, after everything that used its files.
  test::TempDir dir_;
  TResourceLibrary resources_;
  QStringList funcs_;
  test::SiteUiRecorder ui_;
  std::unique_ptr<TFormLogin_ZENTA> login_;
};

TEST_F(CompanionPagesTest, CallChatTwiceStartsOneChatWithTheServersCookies) {
  TCompanionPages& pages = TCompanionPages::Instance();
  ASSERT_TRUE(pages.OpenChat());
  TWebHelper* chat = pages.ChatHelper();
  ASSERT_NE(chat, nullptr);
  // The greeting proves the chat program started; until it is written, Lines returns an empty list
  // for the missing file.
  ASSERT_TRUE(WaitFor([&] { return !Lines(Out()).empty(); }));
  const std::string a = pages.Cookies().CookieA(), b = pages.Cookies().CookieB();
  EXPECT_FALSE(a.empty());
  EXPECT_FALSE(b.empty());
  // The greeting holds the site name with the enterprise number, then the user, then cookie B
  // before cookie A, all joined by bars.
  EXPECT_EQ(Lines(Out()), std::vector<std::string>{"青禾驾驶培训考场(1001)-ADMIN|" + b + "|" + a});

  EXPECT_TRUE(pages.OpenChat());
  EXPECT_EQ(pages.ChatHelper(), chat);
  // A second chat could only show up as a second greeting line, so a fixed wait is needed before
  // checking that none appeared.
  QTest::qWait(300);
  EXPECT_EQ(Lines(Out()).size(), 1u) << "no second chat program";
  // A single cookie request across both calls shows that the cookies are cached after the first
  // fetch.
  EXPECT_EQ(Env().CountCalls("VMSLoginSvr_GetUserCookie"), 1);
  EXPECT_TRUE(ui_.boxes.empty());
}

TEST_F(CompanionPagesTest, OnlyANewCookieIsStoredOnTheServer) {
  TCompanionPages& pages = TCompanionPages::Instance();
  std::string error;
  ASSERT_TRUE(pages.Cookies().Ensure(&error)) << error;
  const std::string a = pages.Cookies().CookieA();
  // The script first sends the cookie A the server already holds, then a new one twice; only the
  // first appearance of the new value should cause a save.
  setenv("KX_COMPANION_SEND", ("setCookie|" + a + "\nsetCookie|kxchat_a=new\nsetCookie|kxchat_a=new\n").c_str(), 1);
  setenv("KX_COMPANION_EXIT", "1", 1);
  ASSERT_TRUE(pages.OpenChat());
  // The chat closes its pipe after its messages: the chat is released.
  ASSERT_TRUE(WaitFor([&] { return pages.ChatHelper() == nullptr; }));
  EXPECT_EQ(Env().CountCalls("VMSLoginSvr_GetUserCookie"), 1);
  const auto saves = Env().Calls("VMSLoginSvr_SaveUserCookie");
  ASSERT_EQ(saves.size(), 1u);
  EXPECT_EQ(saves[0][0], "kxchat_a=new");
  EXPECT_EQ(pages.Cookies().CookieA(), "kxchat_a=new");

  // The next "CallChat" starts a new chat with the cached cookies.
  unsetenv("KX_COMPANION_SEND");
  unsetenv("KX_COMPANION_EXIT");
  ASSERT_TRUE(pages.OpenChat());
  // The second start adds line two, and its trailing cookie A is the new value taken from the
  // cache.
  ASSERT_TRUE(WaitFor([&] { return Lines(Out()).size() == 2; }));
  EXPECT_TRUE(Lines(Out())[1].ends_with("|kxchat_a=new"));
  EXPECT_EQ(Env().CountCalls("VMSLoginSvr_GetUserCookie"), 1);
}

TEST_F(CompanionPagesTest, RefusedCookiesShowTheServersTextAndOpenNothing) {
  // The armed reply puts code 0 and a text in place of the cookies, which should be shown as a
  // warning with the server's words.
  Env().Arm({"VMSLoginSvr_GetUserCookie", sandbox::FaultKind::kReply, 1, 0, -1,
             {Variant::Int32(0), Variant::Text("客服未开通"), Variant::Text("")}});
  TCompanionPages& pages = TCompanionPages::Instance();
  EXPECT_FALSE(pages.OpenChat());
  EXPECT_EQ(pages.ChatHelper(), nullptr);
  ASSERT_EQ(ui_.boxes.size(), 1u);
  EXPECT_EQ(ui_.boxes[0].text, "客服未开通");
  EXPECT_EQ(ui_.boxes[0].caption, "提示");
  EXPECT_EQ(ui_.boxes[0].icon, QMessageBox::Warning);
  // The wait gives a companion that was started in error time to write a greeting that would fail
  // the check.
  QTest::qWait(200);
  EXPECT_TRUE(Lines(Out()).empty());
}

TEST_F(CompanionPagesTest, PageRunsInTheModalFrameAndEndsWithIt) {
  setenv("KX_COMPANION_SEND", "handle|0\npay|1|2\nCallChat\n", 1);
  TCompanionPages& pages = TCompanionPages::Instance();
  QObject owner;
  QStringList commands;
  pid_t companion = 0;
  quint64 frame_id = 0;
  // OpenPage runs the frame modally and returns only after it closes, so the checks must run from
  // a zero-delay timer inside that modal loop.
  QTimer::singleShot(0, [&] {
    // Whatever the wait gives, the frame is closed: the modal page only ends
    // with it, and a failed wait must fail the test, not hang it.
    EXPECT_TRUE(WaitFor([&] { return commands.size() == 2 && pages.ChatHelper(); }, 30000));
    TFormWebView* frame = pages.Frame();
    ASSERT_NE(frame, nullptr);
    frame_id = frame->winId();
    EXPECT_EQ(frame->windowTitle(), "付款");
    EXPECT_EQ(frame->size(), QSize(640, 480));
    // The companion reported window 0, so moving the frame must not forward any moves.
    frame->move(frame->pos() + QPoint(3, 3));
    EXPECT_EQ(frame->ForwardedMoves, 0) << "window 0 gets nothing";
    // The page's helper is whichever helper child is not the chat's; its process id is kept so the
    // process can be checked after the frame closes.
    for (QObject* o : pages.children()) {
      auto* h = qobject_cast<TWebHelper*>(o);
      if (h && h != pages.ChatHelper()) companion = h->CompanionPid();
    }
    frame->close();
  });
  // The commands callback receives the page's messages; CallChat is not among them and opens the
  // chat instead.
  pages.OpenPage(login_.get(), "http://b", "http://b/p.html", "付款", {"pay", "quit"}, &owner,
                 [&](const QString& t) { commands << t; }, 640, 480);
  EXPECT_EQ(commands, QStringList({"handle|0", "pay|1|2"}));
  const auto lines = Lines(Out());
  ASSERT_GE(lines.size(), 1u);
  // The page's greeting carries the credentials, base and page URLs, title, size, the frame's
  // native window id and the allowed commands, in that order.
  EXPECT_EQ(lines[0], "1001|ADMIN|admin123|http://b|http://b/p.html|付款|640|480|" +
                          std::to_string(frame_id) + "|pay|quit");
  ASSERT_GT(companion, 0);
  // Deferred deletions are delivered first so the released page helper is destroyed; afterwards
  // kill with signal 0 must fail because the process is gone.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_NE(kill(companion, 0), 0) << "the page companion ended with its frame";
  EXPECT_NE(pages.ChatHelper(), nullptr) << "the chat it asked for runs on";
}

TEST_F(CompanionPagesTest, PageWithoutItsProgramLeavesAnEmptyFrameThatClosesCleanly) {
  // With the program removed from the companion folder and PATH pointing at a missing folder, the
  // page program cannot be found anywhere.
  fs::remove(dir_ / "bin" / "KestrixBill");
  const std::string path = getenv("PATH");
  setenv("PATH", (dir_ / "nowhere").c_str(), 1);
  bool shown = false;
  QTimer::singleShot(0, [&] {
    TFormWebView* frame = TCompanionPages::Instance().Frame();
    // The frame must still be shown, with no companion window embedded.
    shown = frame && frame->isVisible() && frame->CompanionWindow == 0;
    if (frame) frame->close();
  });
  TCompanionPages::Instance().OpenPage(login_.get(), "http://b", "http://b/p.html", "t", {},
                                       nullptr, {}, 300, 200);
  setenv("PATH", path.c_str(), 1);
  EXPECT_TRUE(shown);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  // No greeting proves that nothing was started.
  EXPECT_TRUE(Lines(Out()).empty());
}

TEST_F(CompanionPagesTest, DropDownEntriesOpenTheirPagesWhenShown) {
  // The variable is set only for the call that shows the drop-down, where the hidden entries are
  // made visible.
  setenv("KX_SHOW_COMPANION_PAGES", "1", 1);
  ShowAppsSetings(login_.get(), "http://base", 10, 10, 1, "ADMIN", "");
  unsetenv("KX_SHOW_COMPANION_PAGES");
  auto* drop = qobject_cast<TFormAppsSetings*>(
      [] {
        for (QWidget* w : QApplication::topLevelWidgets())
          if (w->objectName() == "FormAppsSetings") return w;
        return static_cast<QWidget*>(nullptr);
      }());
  ASSERT_NE(drop, nullptr);
  EXPECT_TRUE(drop->ToolButtonContactUS->isVisibleTo(drop));
  struct Case {
    QPushButton* entry;
    const char* title;
    const char* page;
    QSize size;
  };
  const Case cases[] = {
      {drop->ToolButtonContactUS, "联系我们", "http://base/static/contact_us.html", {1000, 650}},
      {drop->ToolButtonFeedback, "意见反馈", "http://base/static/feedback.html", {1300, 820}},
      {drop->ToolButtonPing, "网络检测", "http://base/static/network_check.html", {1300, 820}},
  };
  // n counts the greeting lines expected so far, one per entry clicked.
  size_t n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    QString title;
    QSize size;
    QTimer::singleShot(0, [&] {
      TFormWebView* frame = TCompanionPages::Instance().Frame();
      ASSERT_NE(frame, nullptr);
      title = frame->windowTitle();
      size = frame->size();
      // The frame waits for this entry's greeting before it closes; if the wait times out, the
      // line-count assertion below reports the failure.
      WaitFor([&] { return Lines(Out()).size() > n; });
      frame->close();
    });
    // The click opens a modal frame and returns once the timer has closed it.
    c.entry->click();
    EXPECT_EQ(title, c.title);
    EXPECT_EQ(size, c.size);
    const auto lines = Lines(Out());
    ASSERT_EQ(lines.size(), ++n);
    // The entry's base URL, page and title must appear next to each other in its greeting.
    EXPECT_NE(lines.back().find(std::string("|http://base|") + c.page + "|" + c.title + "|"),
              std::string::npos)
        << lines.back();
  }
}

}  // namespace
}  // namespace kx::web
