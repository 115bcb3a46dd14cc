/*
 * Runs the companion chat and the modal platform pages from one application-owned singleton.
 * OpenChat reuses the single chat helper or checks the cookies through TChatCookies, builds a
 * greeting and launches a new helper. OpenPage builds a frame and a page helper and blocks in the
 * frame's modal loop until it closes. Every helper gets the same three owner callbacks, and
 * Release is the one path by which helpers are dropped, always through deleteLater.
 */
#include "site/web/companion_pages.h"

#include <QCoreApplication>
#include <QWidget>

#include "clientlib/global_context.h"
#include "clientlib/remote_call.h"
#include "site/shell/site_hooks.h"
#include "site/web/form_web_view.h"
#include "uicommon/process_hooks.h"

namespace kx::web {
namespace {

constexpr char kSource[] = "TWebHelper";

// results[0] starts at 0, so fetched.ok is true only when the call sets it to 1. The two cookie
// texts come from results 1 and 2.
TChatCookies::Fetched FetchCookies() {
  TChatCookies::Fetched fetched;
  RunLogged(kSource, "VMSLoginSvr_GetUserCookie", [&] {
    std::vector<Variant> results(3);
    results[0] = Variant::Int32(0);
    RemoteCall("VMSLoginSvr", "VMSLoginSvr_GetUserCookie",
               {Variant::Int32(Global.Integers[0]), Variant::Text(Global.LoginTexts[4])}, results);
    fetched.ok = results[0].AsInt() == 1;
    fetched.cookie_a = results[1].AsString();
    fetched.cookie_b = results[2].AsString();
  });
  return fetched;
}

void SaveCookie(const std::string& cookie) {
  RunLogged(kSource, "VMSLoginSvr_SaveUserCookie", [&] {
    std::vector<Variant> results(2);
    RemoteCall("VMSLoginSvr", "VMSLoginSvr_SaveUserCookie",
               {Variant::Text(cookie), Variant::Int32(Global.Integers[0]),
                Variant::Text(Global.LoginTexts[4])},
               results);
  });
}

std::string S(const QString& text) { return text.toStdString(); }

}  // namespace

// Parented to the application object, which deletes it at shutdown. Both cookie functions are
// handed to TChatCookies, which decides when they run.
TCompanionPages::TCompanionPages() : QObject(QCoreApplication::instance()), Cookies_(FetchCookies, SaveCookie) {}

TCompanionPages& TCompanionPages::Instance() {
  // A QPointer becomes null once the instance is deleted, so a later call builds a fresh one.
  static QPointer<TCompanionPages> instance;
  if (!instance) instance = new TCompanionPages();
  return *instance;
}

TWebHelper::Owner TCompanionPages::HelperOwner() {
  // The three callbacks in order are a chat request, a cookie report forwarded to Cookies_, and
  // the helper's hand-over for release.
  return {[this] { return OpenChat(); },
          [this](const std::string& cookie) { Cookies_.Report(cookie); },
          [this](TWebHelper* helper) { Release(helper); }};
}

void TCompanionPages::Release(TWebHelper* helper) {
  // Only the chat helper is tracked. A page helper is only scheduled for deletion.
  if (helper == Chat_) Chat_ = nullptr;
  // Not at once: the release runs inside the helper's own hand-over.
  helper->deleteLater();
}

void TCompanionPages::Reset() {
  if (Chat_) Release(Chat_);
  // Rebuilt with the same two functions, so the next OpenChat checks the cookies again from
  // scratch.
  Cookies_ = TChatCookies(FetchCookies, SaveCookie);
}

bool TCompanionPages::OpenChat() {
  if (Chat_) {
    Chat_->RaiseCompanion();
    return true;
  }
  std::string error;
  // On refusal the error text is shown with no parent window, and no helper is created.
  if (!Cookies_.Ensure(&error)) {
    ShowMessageBox(nullptr, QString::fromStdString(error), QStringLiteral("提示"),
                   QMessageBox::Warning);
    return false;
  }
  const LoginWindowTexts login = CurrentLoginWindowTexts();
  const std::string greeting =
      ChatGreeting(Global.LoginTexts[0], login.enterprise, Global.Texts[kTextUserName],
                   Cookies_.CookieB(), Cookies_.CookieA());
  // Chat_ is set before Launch so that a Release during launch clears it.
  Chat_ = new TWebHelper(HelperOwner(), this);
  Chat_->Title = QStringLiteral("客服");
  if (!Chat_->Launch(0, greeting)) {
    // A chat that never started is not kept, so that the next request
    // tries again.
    Release(Chat_);
    return false;
  }
  return true;
}

void TCompanionPages::OpenPage(QWidget* owner, const QString& base_url, const QString& page_url,
                               const QString& title, const QStringList& commands,
                               QObject* callback_owner,
                               std::function<void(const QString&)> callback, int width,
                               int height) {
  auto* frame = new TFormWebView(owner, width, height, title);
  // Frame_ is a QPointer, so it reads null once the frame is deleted below.
  Frame_ = frame;
  PageGreetingFields fields;
  const LoginWindowTexts login = CurrentLoginWindowTexts();
  fields.enterprise = login.enterprise;
  fields.user_name = login.user_name;
  fields.password = login.password;
  fields.base_address = S(base_url);
  fields.page_address = S(page_url);
  fields.title = S(title);
  fields.width = width;
  fields.height = height;
  // The frame's native handle is passed to the companion, which TFormWebView's native-window
  // attribute makes a real window.
  fields.frame_window = uint64_t(frame->winId());
  for (const QString& command : commands) fields.commands.push_back(S(command));

  // Held by a QPointer because the helper may release itself through its owner callbacks while
  // exec runs.
  QPointer<TWebHelper> helper = new TWebHelper(HelperOwner(), this);
  helper->Title = title;
  if (callback_owner && callback) helper->SetCommandCallback(callback_owner, std::move(callback));
  helper->Launch(1, PageGreeting(fields));
  helper->SetFrame(frame);
  frame->raise();
  frame->activateWindow();
  // Blocks in a nested event loop until the frame closes.
  frame->exec();
  delete frame;
  // The frame is closed: the companion is closed and ended with its helper.
  if (helper) Release(helper);
}

// Each known title maps to a fixed static page and size, for example "意见反馈" to
// /static/feedback.html at 1300 by 820. Any other title opens nothing.
void TCompanionPages::OpenSettingsPage(QWidget* owner, const QString& base_url,
                                       const QString& title) {
  // Without a base address (the login window's drop-down) the pages come
  // from the platform's web host.
  const QString base =
      !base_url.isEmpty() ? base_url
                          : QStringLiteral("http://") + QString::fromStdString(Global.Texts[kTextWebHost]);
  if (title == QStringLiteral("联系我们")) {
    OpenPage(owner, base, base + QStringLiteral("/static/contact_us.html"), title, {}, nullptr, {},
             1000, 650);
  } else if (title == QStringLiteral("意见反馈")) {
    OpenPage(owner, base, base + QStringLiteral("/static/feedback.html"), title, {}, nullptr, {},
             1300, 820);
  } else if (title == QStringLiteral("网络检测")) {
    OpenPage(owner, base, base + QStringLiteral("/static/network_check.html"), title, {}, nullptr,
             {}, 1300, 820);
  }
}

void InstallCompanionHooks() {
  // The singleton is built lazily on the first page request.
  Hooks().OpenCompanionPage = [](QWidget* owner, const QString& base_url, const QString& title) {
    TCompanionPages::Instance().OpenSettingsPage(owner, base_url, title);
  };
}

}  // namespace kx::web
