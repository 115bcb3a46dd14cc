/*
 * Speaks text through libespeak-ng. Every call takes one process-wide lock, initialises the
 * library on first use and switches the voice only when it differs from the one loaded last.
 * Synthesis runs synchronously, and the callback appends the samples to a vector passed as user
 * data. The samples then go to the sound device. They go into a WAV file in the speech folder
 * instead when output is WavFolder or when the device cannot be opened.
 */
#include "platform/speech_engine.h"

#include <espeak-ng/espeak_ng.h>
#include <espeak-ng/speak_lib.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <vector>

#include "kxdebuglog/kxdebuglog.h"
#include "platform/audio_output.h"
#include "platform/wav_file.h"

namespace kx::platform {
namespace {

// libespeak-ng keeps its state in globals: one lock for every call into it.
std::mutex& EspeakLock() {
  static std::mutex m;
  return m;
}

struct EspeakState {
  // Initialisation is attempted once; a failure is kept in status and error and reported by every
  // later call without a retry.
  bool tried = false;
  espeak_ng_STATUS status = ENS_NOT_INITIALIZED;
  std::string error;
  int sample_rate = 0;
  // Cleared after a failed switch, so the next call retries SetVoiceByName even for the same name.
  std::string voice;  // the voice loaded last
};

EspeakState& State() {
  static EspeakState s;
  return s;
}

std::string StatusText(espeak_ng_STATUS status) {
  char buf[256] = {};
  espeak_ng_GetStatusCodeMessage(status, buf, sizeof buf);
  return buf;
}

// Receives the synthesised samples; `user_data` of the first event is the
// buffer of the utterance being synthesised.
int CollectSamples(short* wav, int count, espeak_EVENT* events) {
  if (wav && count > 0 && events) {
    // user_data is the last argument given to espeak_ng_Synthesize in Speak; returning 0 lets
    // synthesis continue.
    auto* out = static_cast<std::vector<int16_t>*>(events->user_data);
    if (out) out->insert(out->end(), wav, wav + count);
  }
  return 0;
}

// Called with the lock held. Initialises the library once per process.
bool EnsureInitialised(std::string* error) {
  EspeakState& s = State();
  if (!s.tried) {
    s.tried = true;
    espeak_ng_InitializePath(nullptr);
    espeak_ng_ERROR_CONTEXT context = nullptr;
    s.status = espeak_ng_Initialize(&context);
    if (context) espeak_ng_ClearErrorContext(&context);
    if (s.status == ENS_OK) {
      s.status = espeak_ng_InitializeOutput(ENOUTPUT_MODE_SYNCHRONOUS, 0, nullptr);
    }
    if (s.status == ENS_OK) {
      espeak_SetSynthCallback(&CollectSamples);
      s.sample_rate = espeak_ng_GetSampleRate();
    } else {
      s.error = "speech engine cannot start: " + StatusText(s.status);
    }
  }
  if (s.status != ENS_OK && error) *error = s.error;
  return s.status == ENS_OK;
}

// Called with the lock held.
bool SelectVoice(const SpeechSettings& settings, std::string* error) {
  EspeakState& s = State();
  if (s.voice != settings.voice) {
    espeak_ng_STATUS st = espeak_ng_SetVoiceByName(settings.voice.c_str());
    if (st != ENS_OK) {
      s.voice.clear();
      if (error) *error = "voice \"" + settings.voice + "\" not available: " + StatusText(st);
      return false;
    }
    s.voice = settings.voice;
  }
  // Rate and volume are set on every call, not only when the voice changes, because instances with
  // different settings share one library.
  espeak_ng_SetParameter(espeakRATE, settings.rate > 0 ? settings.rate : espeakRATE_NORMAL, 0);
  espeak_ng_SetParameter(espeakVOLUME, settings.volume >= 0 ? settings.volume : 100, 0);
  return true;
}

}  // namespace

bool ParseSpeechOutput(std::string_view text, SpeechOutput& output) {
  std::string t;
  for (char c : text) {
    // Blanks and tabs anywhere are dropped and letters lowered, so " W a V " parses as WavFolder.
    if (c != ' ' && c != '\t') t.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  }
  if (t == "device") output = SpeechOutput::Device;
  else if (t == "wav") output = SpeechOutput::WavFolder;
  else if (t == "none") output = SpeechOutput::None;
  else return false;
  return true;
}

std::filesystem::path DefaultSpeechFolder() {
  return std::filesystem::path(DebugLogFolder()) / "Speech";
}

std::string UtteranceFileName() {
  static std::atomic<unsigned> sequence{0};
  const unsigned n = ++sequence;
  const auto now = std::chrono::system_clock::now();
  const std::time_t t = std::chrono::system_clock::to_time_t(now);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[96];
  std::snprintf(buf, sizeof buf, "%04d%02d%02d-%02d%02d%02d-%03d_%06u_%d.wav", tm.tm_year + 1900,
                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms),
                n % 1000000u, static_cast<int>(::getpid()));
  return buf;
}

EspeakSpeechEngine::EspeakSpeechEngine(SpeechSettings settings) : settings_(std::move(settings)) {}

bool EspeakSpeechEngine::Open(std::string* error) {
  std::lock_guard lock(EspeakLock());
  return EnsureInitialised(error) && SelectVoice(settings_, error);
}

SpeakResult EspeakSpeechEngine::Speak(std::string_view utf8_text) {
  SpeakResult result;
  // None reports success without initialising or touching the library.
  if (settings_.output == SpeechOutput::None) {
    result.ok = true;
    return result;
  }
  std::vector<int16_t> samples;
  int sample_rate = 0;
  {
    std::lock_guard lock(EspeakLock());
    if (!EnsureInitialised(&result.error) || !SelectVoice(settings_, &result.error)) return result;
    const std::string text(utf8_text);  // the library wants a terminated text
    espeak_ng_STATUS st =
        espeak_ng_Synthesize(text.c_str(), text.size() + 1, 0, POS_CHARACTER, 0,
                             espeakCHARS_UTF8, nullptr, &samples);
    if (st != ENS_OK) {
      result.error = "synthesis failed: " + StatusText(st);
      return result;
    }
    sample_rate = State().sample_rate;
  }
  // For example, 22050 samples at 22050 Hz give 1.0 seconds; a zero rate gives 0.
  result.seconds = sample_rate > 0 ? static_cast<double>(samples.size()) / sample_rate : 0;

  if (settings_.output == SpeechOutput::Device) {
    bool opened = false;
    std::string play_error;
    // `opened` tells whether the device was opened. A failure after opening ends the call with
    // that error, while a device that cannot be opened falls through to a WAV file.
    if (PlayPcm(settings_.device, samples, sample_rate, &play_error, &opened)) {
      result.ok = true;
      return result;
    }
    if (opened) {
      result.error = play_error;
      return result;
    }
    // The play error is kept so that a failed write below reports both, joined by "; ".
    result.error = play_error;  // kept as a note when the file below is written
  }
  const std::filesystem::path folder =
      settings_.wav_folder.empty() ? DefaultSpeechFolder() : settings_.wav_folder;
  const std::filesystem::path file = folder / UtteranceFileName();
  std::string write_error;
  if (!WriteWavFile(file, samples, sample_rate, &write_error)) {
    result.error = result.error.empty() ? write_error : result.error + "; " + write_error;
    return result;
  }
  result.ok = true;
  result.wav_file = file;
  return result;
}

// Each call makes a new engine with its own copy of the settings; the library state stays shared
// between engines.
std::unique_ptr<SpeechEngine> CreateSpeechEngine(const SpeechSettings& settings) {
  return std::make_unique<EspeakSpeechEngine>(settings);
}

}  // namespace kx::platform
