// The announcement thread: calls the students whose turn has come (status 8)
// by speech, each a set number of times, and reports each call to the server.
#pragma once

#include <atomic>
#include <cstdint>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/speech_engine.h"
#include "waitcar/logic/wait_list.h"

namespace kx {

class TClientDataSet;

// Reports an announced student to the server (CarManageIntf_ChangeStuStatus).
using StatusCall = std::function<void(int place_id, int registration_id, int status)>;

// The status call over RemoteCall; the answer is read and not used.
void ChangeStuStatus(int place_id, int registration_id, int status);

// Does nothing when the place id or the registration id is 0 or below;
// otherwise makes the status call.
void ReportCalled(int place_id, int registration_id, int status,
                  const StatusCall& call = ChangeStuStatus);

class TThreadSound {
 public:
  using VoiceFactory = std::function<std::unique_ptr<platform::SpeechEngine>()>;
  // Loads the waiting list into the thread's dataset (LoadWaitList with the
  // board's display settings).
  using ListLoader = std::function<void(int& index_counter, std::string_view base_filter,
                                        TClientDataSet& dataset)>;
  using Sleeper = std::function<void(int milliseconds)>;

  // What the board sets when it creates the thread.
  struct Params {
    int place_id = 0;         // PI as an integer, 0 when not a number
    int repeats = 0;          // Broadcast_Times
    int gap_ms = 1000;        // Broadcast_TimeSpace × 1000 (see CreationGap)
    int status_after = 0;     // Broadcast_Status
    std::string template_text;  // Broadcast_Content
  };

  // The gap at creation: 1000 ms when the options give 0 (later updates take
  // the value unchanged).
  static int CreationGap(int gap_ms) { return gap_ms == 0 ? 1000 : gap_ms; }

  // Pauses of a pass with nobody to call, and after a pass that failed.
  static constexpr int kIdlePauseMs = 5000;

  // Bounds on what the server's options and lists can ask of the thread, so
  // that no answer makes it spin, flood the log or stick to one list: at most
  // kMaxRepeats utterances of a text, a gap of 0..kMaxGapMs, at most
  // kMaxCallsPerPass students per pass (the others are called in later
  // passes), and each student's turn (utterances, pauses, report) lasting at
  // least kMinTurnMs, the pause after it lengthened when speech took less.
  static constexpr int kMaxRepeats = 10;
  static constexpr int kMaxGapMs = 60000;
  static constexpr int kMaxCallsPerPass = 20;
  static constexpr int kMinTurnMs = 1000;
  static int ClampRepeats(int64_t repeats);
  static int ClampGapMs(int64_t gap_ms);

  struct Hooks {
    VoiceFactory make_voice;  // required: the thread creates and releases its voice
    ListLoader load_list;     // required
    Sleeper sleep;            // default: a sleep that Stop() cuts short
    StatusCall change_status; // default: ChangeStuStatus
    // Runs on the thread when its body has ended (for any reason).
    std::function<void()> on_finished;
  };

  // `dataset` is used by this thread alone and must outlive it.
  TThreadSound(TClientDataSet& dataset, Params params, Hooks hooks);
  // Asks the thread to stop and waits for it.
  ~TThreadSound();
  TThreadSound(const TThreadSound&) = delete;
  TThreadSound& operator=(const TThreadSound&) = delete;

  void Start();
  // Asks the thread to stop: it leaves at the next step and a running sleep
  // ends at once. Speech and remote calls in progress are finished first.
  // Nothing else ends the thread: a failed step is logged and the next pass
  // follows, a voice that cannot be set up is tried again at each pass.
  void Stop();
  // Waits until the thread body has ended.
  void WaitFor();
  bool Started() const { return started_; }
  // True once the thread body has ended (after Stop()).
  bool Finished() const { return finished_.load(); }

  // Option updates from the board, safe while the thread runs; repeats and
  // gap are brought into their bounds.
  void UpdateBroadcast(int repeats, int gap_ms, std::string template_text);
  int Repeats() const;
  int GapMs() const;
  std::string TemplateText() const;
  int PlaceId() const { return place_id_; }
  int StatusAfter() const { return status_after_; }

  // The thread body; Start() runs it on the thread. Public so that a test can
  // run it on its own thread.
  void Execute();

  // Steps of one pass, public for tests. GetSpeakeConent prepares the texts
  // and registration ids; AnnounceAll speaks and reports them, then clears
  // both lists. A failed status report is logged and the next student follows.
  void GetSpeakeConent();
  void AnnounceAll(platform::SpeechEngine& voice);
  const std::vector<std::string>& Texts() const { return texts_; }
  const std::vector<std::string>& RegistrationIds() const { return registration_ids_; }

 private:
  void Sleep(int milliseconds);
  // Returns the milliseconds of audio played on a device (0 when nothing was
  // heard: no device, a file written, a failure).
  int SpeakOnce(platform::SpeechEngine& voice, const std::string& text);
  // The voice, created and set up; null (failure logged once per reason)
  // when it cannot speak.
  std::unique_ptr<platform::SpeechEngine> OpenVoice();
  bool StopRequested() const { return stop_.load(); }

  TClientDataSet& dataset_;
  const int place_id_;
  const int status_after_;
  Hooks hooks_;

  mutable std::mutex params_mutex_;
  int repeats_;
  int gap_ms_;
  std::string template_text_;

  int index_counter_ = 0;
  std::vector<std::string> texts_;
  std::vector<std::string> registration_ids_;
  bool slept_this_pass_ = false;
  int64_t turn_ms_ = 0;  // time accounted to the current student's turn
  std::string last_speech_note_;
  std::string last_voice_error_;

  std::atomic<bool> stop_{false};
  std::atomic<bool> finished_{false};
  bool started_ = false;
  std::mutex sleep_mutex_;
  std::condition_variable sleep_cv_;
  std::thread thread_;
};

// The hooks of a running board: a speech engine with `speech`, LoadWaitList
// with `query`, the stoppable sleep and the remote status call.
TThreadSound::Hooks DefaultAnnouncementHooks(WaitListQuery query,
                                             platform::SpeechSettings speech);

}  // namespace kx
