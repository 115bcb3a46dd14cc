// The real companion programs, offscreen, against kx-sandbox: the chat
// loads the sandbox's chat page with the server's cookies and hands back the
// new cookie the page sets; the page browser shows the contact page in the
// frame and ends with it.
#include <gtest/gtest.h>

#include <signal.h>

#include <QApplication>
#include <QTimer>
#include <filesystem>

#include "clientlib/global_context.h"
#include "site/shell/form_login.h"
#include "site/shell/resource_library.h"
#include "site/web/companion_pages.h"
#include "site/web/form_web_view.h"
#include "tests/site/site_env.h"

namespace kx::web {
namespace {

namespace fs = std::filesystem;
using test::Env;
using test::WaitFor;

TWebHelper* PageHelper(TCompanionPages& pages) {
  for (QObject* o : pages.children()) {
    auto* h = qobject_cast<TWebHelper*>(o);
    if (h && h != pages.ChatHelper()) return h;
  }
  return nullptr;
}

TEST(CompanionPrograms, ChatAndPageRunAgainstTheSandbox) {
  Env().Fresh();
  const std::string web = "http://" + Env().Listen() + ":8080";
  Env().WriteHostCfg("[Host]\n[Endpoints]\nApi=" + Env().Listen() + "\nWeb=" + Env().Listen() +
                     ":8080\nCustomerService=" + web + "/chat\n");
  test::TempDir run;
  fs::permissions(run.path(), fs::perms::owner_all);
  setenv("XDG_RUNTIME_DIR", run.path().c_str(), 1);
  // The companions lie beside the client, under the installation root whose
  // Host.cfg they read.
  const fs::path bin = Env().Root() / "Bin";
  for (const char* program : {KX_KESTRIX_CHAT, KX_KESTRIX_BILL}) {
    fs::copy_file(program, bin / fs::path(program).filename(),
                  fs::copy_options::overwrite_existing);
  }
  TWebHelper::SetCompanionFolder(bin.string());
  InstallCompanionHooks();
  TCompanionPages& pages = TCompanionPages::Instance();
  pages.Reset();

  test::SiteUiRecorder ui;
  TResourceLibrary resources;
  resources.Load(QStringLiteral(KX_ZIREZERES_RCC));
  QStringList funcs;
  TFormLogin_ZENTA login;
  login.ResourceLibrary = &resources;
  login.FuncIds = &funcs;
  login.show();
  login.EditDanWei->setText("1001");
  login.EditUserName->setText("ADMIN");
  login.EditPassword->setText("admin123");
  login.CheckBoxAgree->setChecked(true);
  login.BmpButtonOKClick();
  ASSERT_EQ(login.Success, 1) << ui.Texts().join("|").toStdString();

  // The server has no cookie A for this user yet: the chat page issues one
  // and the chat hands it over to be stored.
  Env().Sql("INSERT INTO chat_cookies (user_key, user_text, cookie_a, cookie_b) "
            "VALUES (0, '', '', 'kxchat_b=fixed')");
  ASSERT_TRUE(pages.OpenChat());
  ASSERT_TRUE(WaitFor([&] { return Env().CountCalls("VMSLoginSvr_SaveUserCookie") == 1; }, 60000))
      << ui.Texts().join("|").toStdString();
  EXPECT_TRUE(pages.Cookies().CookieA().starts_with("kxchat_a="));
  EXPECT_EQ(Env().Calls("VMSLoginSvr_SaveUserCookie")[0][0], pages.Cookies().CookieA());
  ASSERT_NE(pages.ChatHelper(), nullptr);
  EXPECT_NE(pages.ChatHelper()->CompanionWindow(), 0u);
  const pid_t chat = pages.ChatHelper()->CompanionPid();

  // The contact page in the frame.
  pid_t page = 0;
  uint64_t window = 0;
  QTimer::singleShot(0, [&] {
    WaitFor([&] {
      TWebHelper* h = PageHelper(pages);
      return h && h->CompanionWindow() != 0;
    }, 60000);
    if (TWebHelper* h = PageHelper(pages)) {
      page = h->CompanionPid();
      window = h->CompanionWindow();
    }
    if (pages.Frame()) {
      EXPECT_EQ(pages.Frame()->CompanionWindow, window);
      pages.Frame()->close();
    }
  });
  pages.OpenSettingsPage(&login, QString::fromStdString(web), QStringLiteral("联系我们"));
  EXPECT_NE(window, 0u);
  ASSERT_GT(page, 0);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_NE(kill(page, 0), 0) << "the page browser ended with its frame";

  pages.Reset();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_NE(kill(chat, 0), 0);
  EXPECT_TRUE(ui.boxes.empty());
}

}  // namespace
}  // namespace kx::web
