/*
 * Starts a companion program and serves it over a local pipe on a worker thread that hands each
 * message to the main thread. Launch has the thread listen first, spawns the companion, then
 * reports its pid. The thread admits only a peer with this user's uid and that pid, writes the
 * greeting, and delivers each read, and finally the pipe's end, through blocking queued calls.
 * Code that stops the thread from the main thread must keep running posted meta-calls while it
 * waits, or both threads block.
 */
#include "site/web/web_helper.h"

#include <signal.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QGuiApplication>
#include <QWindow>
#include <chrono>
#include <filesystem>

#include "clientlib/log.h"
#include "platform/program_path.h"
#include "site/web/form_web_view.h"

namespace kx::web {
namespace {

constexpr char kSource[] = "TWebHelper";
// How long a connecting peer waits for the companion's process id.
constexpr auto kStartWait = std::chrono::seconds(10);

// Shared by every helper; on its first call the static is set to the running program's folder.
std::string& CompanionFolder() {
  static std::string folder =
      std::filesystem::path(platform::ProgramPath()).parent_path().string();
  return folder;
}

}  // namespace

TWebHelperThread::TWebHelperThread(TWebHelper* helper, std::string greeting, bool chat_mode)
    : Helper_(helper), Greeting_(std::move(greeting)), ChatMode_(chat_mode) {}

// Stop comes first because it interrupts the pipe and ends IsCompanion's wait, so that wait() can
// return.
TWebHelperThread::~TWebHelperThread() {
  Stop();
  wait();
}

bool TWebHelperThread::Listen(std::string* error) {
  const std::string path = platform::LocalPipePath(kCompanionPipeName, error);
  return !path.empty() && Pipe_.Listen(path, error);
}

// A pid of 0 or less, as after a failed spawn, also stops the thread, so it does not wait for a
// companion that never comes.
void TWebHelperThread::SetCompanionPid(pid_t pid) {
  {
    std::lock_guard lock(mutex_);
    pid_ = pid;
    pid_set_ = true;
  }
  pid_known_.notify_all();
  if (pid <= 0) Stop();
}

// Once pid_set_ is true while pid_ is still 0, IsCompanion refuses at once instead of waiting out
// kStartWait.
void TWebHelperThread::Stop() {
  Pipe_.Interrupt();
  std::lock_guard lock(mutex_);
  pid_set_ = true;
  pid_known_.notify_all();
}

std::string TWebHelperThread::LastText() const {
  std::lock_guard lock(mutex_);
  return LastText_;
}

// Waits up to kStartWait for Launch to report the pid; on timeout pid_ is 0 and the peer is
// refused. Example: after pid 4242 is reported, a peer with pid 4242 is admitted and one with 4243
// is not.
bool TWebHelperThread::IsCompanion(const platform::PeerCredentials& peer) {
  if (peer.uid != getuid()) return false;
  std::unique_lock lock(mutex_);
  // A companion may connect before its starter has noted its process id.
  pid_known_.wait_for(lock, kStartWait, [this] { return pid_set_; });
  return pid_ > 0 && peer.pid == pid_;
}

// If no companion connects, run returns without PipeClosed. A failed greeting write is only
// logged. When Read yields nothing the loop ends and PipeClosed runs on the helper's thread.
void TWebHelperThread::run() {
  const bool connected = Pipe_.Accept(
      [this](const platform::PeerCredentials& peer) { return IsCompanion(peer); },
      [](const platform::PeerCredentials& peer) {
        WriteLog(nullptr, kSource, "Accept",
                 "refused a peer that is not the companion: pid " + std::to_string(peer.pid) +
                     ", uid " + std::to_string(peer.uid));
      });
  if (!connected) return;
  if (!Pipe_.Write(Greeting_)) WriteLog(nullptr, kSource, "WriteGreeting", "write failed");
  while (auto text = Pipe_.Read(kCompanionMessageMax)) {
    {
      std::lock_guard lock(mutex_);
      LastText_ = *text;
    }
    WriteLog(nullptr, kSource, "Read", *text);
    TWebHelper* helper = Helper_;
    // The thread waits until the main thread has handled the message, so messages are handled one
    // at a time and in read order.
    QMetaObject::invokeMethod(
        helper, [helper, message = std::move(*text)] { helper->HandleMessage(message); },
        Qt::BlockingQueuedConnection);
  }
  Pipe_.Close();
  TWebHelper* helper = Helper_;
  QMetaObject::invokeMethod(helper, [helper] { helper->PipeClosed(); },
                            Qt::BlockingQueuedConnection);
}

TWebHelper::TWebHelper(Owner owner, QObject* parent) : QObject(parent), Owner_(std::move(owner)) {}

TWebHelper::~TWebHelper() {
  // Set first, so that messages still in flight are ignored.
  Closing_ = true;
  if (Thread_) {
    Thread_->Stop();
    // The thread may be handing a message over right now: run it (it does
    // nothing any more) so that the thread can end.
    while (!Thread_->wait(20)) QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
    Thread_.reset();
  }
  EndCompanion();
}

void TWebHelper::SetCompanionFolder(const std::string& folder) { CompanionFolder() = folder; }

bool TWebHelper::Launch(int mode, const std::string& greeting) {
  const bool chat = mode == 0;
  // Any earlier thread and companion are ended before the new pair starts.
  if (Thread_) {
    Thread_->Stop();
    while (!Thread_->wait(20)) QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
  }
  EndCompanion();
  Thread_ = std::make_unique<TWebHelperThread>(this, greeting, chat);
  std::string error;
  if (!Thread_->Listen(&error)) {
    WriteLog(nullptr, kSource, "Listen", error);
    Thread_.reset();
    return false;
  }
  // Started before the spawn; its accept check waits for the pid that is set below.
  Thread_->start();

  // The job stand-in: a process group of the companion's own, ended with
  // the helper, and a parent-death signal for when this process is killed.
  platform::ProcessOptions options;
  // Lets the bare name be found, which CompanionProgram returns when nothing executable lies in
  // the folder.
  options.search_path = true;
  options.own_process_group = true;
  options.parent_death_signal = SIGKILL;
  const std::string program =
      CompanionProgram(chat ? kChatProgram : kPageProgram, CompanionFolder());
  Process_ = platform::SpawnProcess(program, {}, options, &error);
  if (!Process_) {
    WriteLog(nullptr, kSource, "Launch", program + ": " + error);
    Thread_->SetCompanionPid(0);
    return false;
  }
  Thread_->SetCompanionPid(Process_.Pid());
  return true;
}

// CallbackOwner_ is a QPointer: once the owner is destroyed it becomes null and Callback_ is no
// longer called.
void TWebHelper::SetCommandCallback(QObject* owner, std::function<void(const QString&)> callback) {
  CallbackOwner_ = owner;
  HasCallback_ = owner != nullptr && callback != nullptr;
  Callback_ = std::move(callback);
}

void TWebHelper::SetFrame(TFormWebView* frame) {
  Frame_ = frame;
  if (frame) frame->SetCompanionWindow(CompanionWindow_);
}

// A process still running is killed and reaped. The handle is then reset, so CompanionPid reports
// 0 and a repeated call does nothing.
void TWebHelper::EndCompanion() {
  if (!Process_) return;
  if (!Process_.Poll()) {
    Process_.Signal(SIGKILL);
    Process_.Wait();
  }
  Process_ = platform::ChildProcess();
}

void TWebHelper::RaiseCompanion() {
  if (CompanionWindow_ == 0 || QGuiApplication::platformName() != QLatin1String("xcb")) return;
  // Wraps the foreign window; the wrapper is released with deleteLater once the window is raised.
  if (QWindow* window = QWindow::fromWinId(WId(CompanionWindow_))) {
    window->raise();
    window->requestActivate();
    window->deleteLater();
  }
}

// CallChat, CallDistory and SetCookie stop here. Handle and any unrecognised text also reach the
// callback as raw text. Example: "handle|123" sets window 123, tells the frame, then passes
// "handle|123" on.
void TWebHelper::HandleMessage(const std::string& text) {
  if (Closing_) return;
  const CompanionMessage message = ParseCompanionMessage(text);
  switch (message.kind) {
    case CompanionMessage::CallChat:
      if (Owner_.OpenChat) Owner_.OpenChat();
      return;
    case CompanionMessage::CallDistory:
      if (Owner_.Release) Owner_.Release(this);
      return;
    case CompanionMessage::SetCookie:
      if (Owner_.SetCookie) Owner_.SetCookie(message.cookie);
      return;
    case CompanionMessage::Handle:
      CompanionWindow_ = message.handle;
      if (Frame_) Frame_->SetCompanionWindow(message.handle);
      break;
    case CompanionMessage::Command:
      break;
  }
  if (HasCallback_ && CallbackOwner_ && Callback_) Callback_(QString::fromStdString(text));
}

// When a chat companion closes the pipe, the helper is released directly. Otherwise the close is
// handled as a "calldistory" message, which also ends in Owner_.Release.
void TWebHelper::PipeClosed() {
  if (Closing_) return;
  if (Thread_ && Thread_->ChatMode()) {
    if (Owner_.Release) Owner_.Release(this);
  } else {
    HandleMessage("calldistory");
  }
}

}  // namespace kx::web
