#include "waitcar/logic/thread_sound.h"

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

TThreadSound::TThreadSound(TClientDataSet& dataset, Params params, Hooks hooks)
    : dataset_(dataset),
      place_id_(params.place_id),
      status_after_(params.status_after),
      hooks_(std::move(hooks)),
      repeats_(params.repeats),
      gap_ms_(params.gap_ms),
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
  repeats_ = repeats;
  gap_ms_ = gap_ms;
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
  if (hooks_.sleep) {
    hooks_.sleep(milliseconds);
    return;
  }
  std::unique_lock lock(sleep_mutex_);
  sleep_cv_.wait_for(lock, std::chrono::milliseconds(milliseconds), [this] { return stop_.load(); });
}

void TThreadSound::Execute() {
  try {
    index_counter_ = 0;
    std::unique_ptr<platform::SpeechEngine> voice;
    if (hooks_.make_voice) voice = hooks_.make_voice();
    if (!voice) throw std::runtime_error("no speech engine");
    std::string error;
    if (!voice->Open(&error)) throw std::runtime_error(error);
    if (!hooks_.load_list) throw std::runtime_error("no waiting-list loader");
    while (!StopRequested()) {
      slept_this_pass_ = false;
      GetSpeakeConent();
      const bool nothing_to_call = texts_.empty();
      AnnounceAll(*voice);
      // A pass that found no list at all (not logged in, a failed request or
      // a packet the preparation could not read) would otherwise be followed
      // at once by the next, spinning on the list request.
      if (nothing_to_call && !slept_this_pass_ && !StopRequested()) Sleep(kIdlePauseMs);
    }
  } catch (const std::exception& e) {
    WriteLog(this, kSource, "Execute", std::string("announcements stop: ") + e.what());
  }
  texts_.clear();
  registration_ids_.clear();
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
      for (dataset_.First(); !dataset_.Eof(); dataset_.Next()) {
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

void TThreadSound::SpeakOnce(platform::SpeechEngine& voice, const std::string& text) {
  WriteLog(this, kSource, "Speak", text);
  try {
    const platform::SpeakResult result = voice.Speak(text);
    if (!result.ok) {
      WriteLog(this, kSource, "Speak", "speaking failed: " + result.error);
    } else if (result.error != last_speech_note_) {
      // A note such as "no sound device, written to a file" once per change,
      // not once per utterance.
      if (!result.error.empty()) WriteLog(this, kSource, "Speak", result.error);
      last_speech_note_ = result.error;
    }
  } catch (const std::exception& e) {
    WriteLog(this, kSource, "Speak", std::string("speaking failed: ") + e.what());
  }
}

void TThreadSound::AnnounceAll(platform::SpeechEngine& voice) {
  for (size_t i = 0; i < texts_.size() && !StopRequested(); ++i) {
    if (!TrimView(texts_[i]).empty()) {
      const int repeats = Repeats();
      for (int r = 0; r < repeats && !StopRequested(); ++r) {
        SpeakOnce(voice, texts_[i]);
        Sleep(GapMs());
      }
      if (StopRequested()) break;
      ReportCalled(place_id_, IntegerOrZero(registration_ids_[i]), status_after_,
                   hooks_.change_status);
    }
    Sleep(GapMs());
  }
  texts_.clear();
  registration_ids_.clear();
}

}  // namespace kx
