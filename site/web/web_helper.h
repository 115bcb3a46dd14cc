// TWebHelper starts a companion program, ties it to the site client's
// lifetime and serves it over the companion pipe on its own thread
// (TWebHelperThread). Every message and every release is handled on the
// main thread.
#pragma once

#include <sys/types.h>

#include <QObject>
#include <QPointer>
#include <QThread>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "platform/local_pipe.h"
#include "platform/process_start.h"
#include "site/web/form_web_view.h"
#include "site/web/web_helper_protocol.h"

namespace kx::web {

class TWebHelper;

// The pipe server of one web helper: waits for the companion it started,
// writes the greeting, then hands each read to the helper's thread.
class TWebHelperThread : public QThread {
  Q_OBJECT
 public:
  TWebHelperThread(TWebHelper* helper, std::string greeting, bool chat_mode);
  ~TWebHelperThread() override;

  // Binds the pipe before the companion starts, so that it finds it.
  bool Listen(std::string* error);
  // The companion's process id; 0 when it could not be started (the thread
  // then ends).
  void SetCompanionPid(pid_t pid);
  // Wakes the thread and makes it end.
  void Stop();

  const std::string& Greeting() const { return Greeting_; }
  bool ChatMode() const { return ChatMode_; }
  std::string LastText() const;

 protected:
  void run() override;

 private:
  bool IsCompanion(const platform::PeerCredentials& peer);

  TWebHelper* Helper_;
  std::string Greeting_;
  bool ChatMode_;
  platform::LocalPipeServer Pipe_;
  mutable std::mutex mutex_;
  std::condition_variable pid_known_;
  bool pid_set_ = false;
  pid_t pid_ = 0;
  std::string LastText_;
};

class TWebHelper : public QObject {
  Q_OBJECT
 public:
  // What the helper cannot do itself: open the chat, take a reported chat
  // cookie, and be released (freed) by its owner.
  struct Owner {
    std::function<bool()> OpenChat;
    std::function<void(const std::string& cookie)> SetCookie;
    std::function<void(TWebHelper* helper)> Release;
  };

  TWebHelper(Owner owner, QObject* parent = nullptr);
  // Ends the pipe thread and the companion's process group.
  ~TWebHelper() override;

  // Mode 0 (chat) or 1 (page): starts the pipe thread with the greeting and
  // then the companion program. Answers whether the program was started.
  bool Launch(int mode, const std::string& greeting);

  // The callback that receives the texts not handled here, with its owner:
  // nothing reaches it once the owner is gone.
  void SetCommandCallback(QObject* owner, std::function<void(const QString&)> callback);
  void SetFrame(TFormWebView* frame);

  uint64_t CompanionWindow() const { return CompanionWindow_; }
  QString Title;
  // Process id of the companion, 0 when none runs.
  pid_t CompanionPid() const { return Process_ ? Process_.Pid() : 0; }
  // Ends the companion and everything it started.
  void EndCompanion();
  // Brings the companion to the front (a chat asked for again).
  void RaiseCompanion();
  TWebHelperThread* Thread() const { return Thread_.get(); }

  // The folder searched first for companion programs; the running program's
  // folder unless set.
  static void SetCompanionFolder(const std::string& folder);

  // Runs the message handling; called on the helper's thread (the main
  // thread) for every read of the pipe.
  void HandleMessage(const std::string& text);
  // The companion closed the pipe.
  void PipeClosed();

 private:
  Owner Owner_;
  std::unique_ptr<TWebHelperThread> Thread_;
  platform::ChildProcess Process_;
  uint64_t CompanionWindow_ = 0;
  QPointer<QObject> CallbackOwner_;
  bool HasCallback_ = false;
  std::function<void(const QString&)> Callback_;
  QPointer<TFormWebView> Frame_;
  std::atomic<bool> Closing_{false};
};

}  // namespace kx::web
