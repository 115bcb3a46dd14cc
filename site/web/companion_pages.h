// The chat and the platform pages shown by the companion programs: the
// chat web helper (at most one), the chat cookies, and the modal frame of a
// page. All on the main thread.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <functional>
#include <vector>

#include "site/web/form_web_view.h"
#include "site/web/web_helper.h"
#include "site/web/web_helper_protocol.h"

class QWidget;

namespace kx::web {


class TCompanionPages : public QObject {
  Q_OBJECT
 public:
  // The one instance, owned by the application.
  static TCompanionPages& Instance();

  // From "CallChat": brings the running chat to the front, or fetches the
  // cookies (once per run) and starts the chat. False when the server
  // refused the cookies (its text shown under "提示") or the chat program
  // could not be started.
  bool OpenChat();

  // Shows the page in the page companion inside a modal frame and returns
  // when the frame has closed; the companion is then ended.
  void OpenPage(QWidget* owner, const QString& base_url, const QString& page_url,
                const QString& title, const QStringList& commands, QObject* callback_owner,
                std::function<void(const QString&)> callback, int width, int height);
  // The settings drop-down's page with this title ("联系我们", "意见反馈",
  // "网络检测"); nothing for another title.
  void OpenSettingsPage(QWidget* owner, const QString& base_url, const QString& title);

  TWebHelper* ChatHelper() const { return Chat_; }
  TChatCookies& Cookies() { return Cookies_; }
  // The frame of the page being shown, null when none.
  TFormWebView* Frame() const { return Frame_; }
  // Forgets the chat and the cookies (tests start afresh).
  void Reset();

 private:
  TCompanionPages();
  TWebHelper::Owner HelperOwner();
  void Release(TWebHelper* helper);

  TWebHelper* Chat_ = nullptr;
  TChatCookies Cookies_;
  QPointer<TFormWebView> Frame_;
};

// Fills the shell's hook for the settings drop-down's companion pages.
void InstallCompanionHooks();

}  // namespace kx::web
