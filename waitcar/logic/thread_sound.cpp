#include "waitcar/logic/thread_sound.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <stdexcept>

#include "clientlib/client_dataset.h"
#include "clientlib/log.h"
#include "clientlib/remote_call.h"
#include "clientlib/text_codec.h"
#include "clientlib/variant.h"
#include "waitcar/logic/sound_text.h"
#include "waitcar/logic/wait_list.h"

namespace kx {
namespace {
constexpr std::string_view kSource = "VMSWaitCar";
}

void ChangeStuStatus(int place_id, int registration_id, int status) {
  std::vector<Variant> params{Variant::Int32(place_id), Variant::Int32(registration_id),
                              Variant::Int32(status)};
  std::vector<Variant> results{Variant::Int32(0)};
  RemoteCall("VMSCarManageSvr", "CarManageIntf_ChangeStuStatus", params, results);
}

void ReportCalled(int place_id, int registration_id, int status, const StatusCall& call) {
  if (place_id <= 0 || registration_id <= 0) return;
  call(place_id, registration_id, status);
}

TThreadSound::Hooks DefaultAnnouncementHooks(WaitListQuery query,
                                             platform::SpeechSettings speech) {
  TThreadSound::Hooks h;
  h.make_voice = [speech = std::move(speech)] { return platform::CreateSpeechEngine(speech); };
  h.load_list = [query = std::move(query)](int& counter, std::string_view filter,
                                           TClientDataSet& dataset) {
    LoadWaitList(counter, filter, dataset, query);
  };
  return h;
}

int TThreadSound::ClampRepeats(int64_t repeats) {
  return int(std::clamp<int64_t>(repeats, 0, kMaxRepeats));
}

int TThreadSound::ClampGapMs(int64_t gap_ms) {
  return int(std::clamp<int64_t>(gap_ms, 0, kMaxGapMs));
}

TThreadSound::TThreadSound(TClientDataSet& dataset, Params params, Hooks hooks)
    : dataset_(dataset),
      place_id_(params.place_id),
      status_after_(params.status_after),
      hooks_(std::move(hooks)),
      repeats_(ClampRepeats(params.repeats)),
      gap_ms_(ClampGapMs(params.gap_ms)),
      template_text_(std::move(params.template_text)) {
  if (!hooks_.change_status) hooks_.change_status = ChangeStuStatus;
}

TThreadSound::~TThreadSound() {
  Stop();
  WaitFor();
}

void TThreadSound::Start() {
  if (started_) return;
  started_ = true;
  thread_ = std::thread([this] { Execute(); });
}

void TThreadSound::Stop() {
  {
    std::lock_guard lock(sleep_mutex_);
    stop_ = true;
  }
  sleep_cv_.notify_all();
}

void TThreadSound::WaitFor() {
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void TThreadSound::UpdateBroadcast(int repeats, int gap_ms, std::string template_text) {
  std::lock_guard lock(params_mutex_);
  repeats_ = ClampRepeats(repeats);
  gap_ms_ = ClampGapMs(gap_ms);
  template_text_ = std::move(template_text);
}

int TThreadSound::Repeats() const {
  std::lock_guard lock(params_mutex_);
  return repeats_;
}

int TThreadSound::GapMs() const {
  std::lock_guard lock(params_mutex_);
  return gap_ms_;
}

std::string TThreadSound::TemplateText() const {
  std::lock_guard lock(params_mutex_);
  return template_text_;
}

void TThreadSound::Sleep(int milliseconds) {
  slept_this_pass_ = true;
  if (milliseconds < 0) milliseconds = 0;
  turn_ms_ += milliseconds;
  if (hooks_.sleep) {
    hooks_.sleep(milliseconds);
    return;
  }
  std::unique_lock lock(sleep_mutex_);
  sleep_cv_.wait_for(lock, std::chrono::milliseconds(milliseconds), [this] { return stop_.load(); });
}

std::unique_ptr<platform::SpeechEngine> TThreadSound::OpenVoice() {
  std::string error;
  std::unique_ptr<platform::SpeechEngine> voice;
  try {
    if (hooks_.make_voice) voice = hooks_.make_voice();
    if (!voice) error = "no speech engine";
    else if (!voice->Open(&error)) voice.reset();
  } catch (const std::exception& e) {
    voice.reset();
    error = e.what();
  }
  if (voice) {
    if (!last_voice_error_.empty()) WriteLog(this, kSource, "Execute", "voice ready");
    last_voice_error_.clear();
  } else if (error != last_voice_error_) {
    // Tried again at every pass, logged once per reason.
    WriteLog(this, kSource, "Execute", "no voice, announcements wait: " + error);
    last_voice_error_ = error;
  }
  return voice;
}

void TThreadSound::Execute() {
  index_counter_ = 0;
  std::unique_ptr<platform::SpeechEngine> voice;
  while (!StopRequested()) {
    slept_this_pass_ = false;
    bool idle = false;
    try {
      if (!voice) voice = OpenVoice();
      if (!voice) {
        idle = true;  // nobody is called (or reported) without a voice
      } else {
        if (!hooks_.load_list) throw std::runtime_error("no waiting-list loader");
        GetSpeakeConent();
        idle = texts_.empty();
        AnnounceAll(*voice);
      }
    } catch (const std::exception& e) {
      // Whatever a step threw, the next pass follows after the idle pause.
      WriteLog(this, kSource, "Execute", std::string("pass failed: ") + e.what());
      idle = true;
      slept_this_pass_ = false;
    } catch (...) {
      WriteLog(this, kSource, "Execute", "pass failed");
      idle = true;
      slept_this_pass_ = false;
    }
    texts_.clear();
    registration_ids_.clear();
    // A pass that found no list at all (not logged in, a failed request, a
    // packet the preparation could not read) would otherwise be followed at
    // once by the next, spinning on the list request.
    if (idle && !slept_this_pass_ && !StopRequested()) Sleep(kIdlePauseMs);
  }
  finished_ = true;
  if (hooks_.on_finished) hooks_.on_finished();
}

void TThreadSound::GetSpeakeConent() {
  try {
    texts_.clear();
    registration_ids_.clear();
    hooks_.load_list(index_counter_, kCalledStudentsFilter, dataset_);
    if (!dataset_.Active()) return;
    dataset_.SetFilter(kCalledStudentsFilter);
    dataset_.SetFiltered(true);
    if (!dataset_.IsEmpty()) {
      const std::string template_text = TemplateText();
      for (dataset_.First(); !dataset_.Eof() && texts_.size() < size_t(kMaxCallsPerPass);
           dataset_.Next()) {
        const TField& plan = dataset_.FieldByName("planStartTime");
        std::optional<double> plan_start;
        // No planned time (null, or blank text): the time is left out.
        if (!plan.IsNull() && !TrimView(plan.AsString()).empty()) plan_start = plan.AsDateTime();
        const std::string name = dataset_.FieldByName("StuAllName").AsString();
        std::string text;
        try {
          text = FillAnnouncement(template_text, dataset_.FieldByName("GoOnNum").AsString(), name,
                                  plan_start);
        } catch (const EConvertError& e) {
          // A boarding number that cannot be read costs this student's
          // announcement only; the others of the pass are still called.
          WriteLog(this, kSource, "GetSpeakeConent",
                   std::string(e.what()) + ": " + name + " not announced");
          continue;
        }
        // Every field is read before either list grows, so the two lists stay
        // parallel when a record fails.
        std::string registration_id = dataset_.FieldByName("registerid").AsString();
        texts_.push_back(std::move(text));
        registration_ids_.push_back(std::move(registration_id));
      }
      SetStudentsToCall(!texts_.empty());
    } else {
      SetStudentsToCall(false);
      Sleep(kIdlePauseMs);
    }
  } catch (const std::exception& e) {
    // Texts prepared before the failure stay and are spoken.
    WriteLog(this, kSource, "GetSpeakeConent", e.what());
  }
}

int TThreadSound::SpeakOnce(platform::SpeechEngine& voice, const std::string& text) {
  WriteLog(this, kSource, "Speak", text);
  try {
    const platform::SpeakResult result = voice.Speak(text);
    if (!result.ok) {
      WriteLog(this, kSource, "Speak", "speaking failed: " + result.error);
      return 0;
    }
    if (result.error != last_speech_note_) {
      // A note such as "no sound device, written to a file" once per change,
      // not once per utterance.
      if (!result.error.empty()) WriteLog(this, kSource, "Speak", result.error);
      last_speech_note_ = result.error;
    }
    if (!result.wav_file.empty() || !(result.seconds > 0)) return 0;
    return int(std::min(result.seconds, 3600.0) * 1000);
  } catch (const std::exception& e) {
    WriteLog(this, kSource, "Speak", std::string("speaking failed: ") + e.what());
  }
  return 0;
}

void TThreadSound::AnnounceAll(platform::SpeechEngine& voice) {
  for (size_t i = 0; i < texts_.size() && !StopRequested(); ++i) {
    turn_ms_ = 0;
    if (!TrimView(texts_[i]).empty()) {
      const int repeats = Repeats();
      for (int r = 0; r < repeats && !StopRequested(); ++r) {
        turn_ms_ += SpeakOnce(voice, texts_[i]);
        Sleep(GapMs());
      }
      if (StopRequested()) break;
      try {
        ReportCalled(place_id_, IntegerOrZero(registration_ids_[i]), status_after_,
                     hooks_.change_status);
      } catch (const std::exception& e) {
        // The student stays called on the server and comes again next pass.
        WriteLog(this, kSource, "ReportCalled", e.what());
      }
    }
    // The turn lasts at least kMinTurnMs, however quickly it was spoken.
    Sleep(int(std::max<int64_t>(GapMs(), kMinTurnMs - turn_ms_)));
  }
  texts_.clear();
  registration_ids_.clear();
}

}  // namespace kx
