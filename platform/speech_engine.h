// Speech output: a speech engine speaks one UTF-8 text at a time and returns
// when it has been spoken.
//
// The implementation here synthesises with libespeak-ng into memory and plays
// the samples on the sound device. Without a sound device each utterance is
// written as a WAV file instead, so an unattended machine keeps an audit of
// what it said.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace kx::platform {

enum class SpeechOutput {
  Device,     // the sound device; a WAV file when no device can be opened
  WavFolder,  // always a WAV file
  None,       // nothing is synthesised
};

struct SpeechSettings {
  // espeak-ng's "cmn" voice misreads most characters; the pinyin variant
  // reads them correctly.
  std::string voice = "cmn-latn-pinyin";
  int rate = 0;     // words per minute (80-450); 0 = the engine's normal rate
  int volume = -1;  // 0-200, 100 = normal; below 0 = the engine's normal volume
  SpeechOutput output = SpeechOutput::Device;
  std::filesystem::path wav_folder;  // empty: DefaultSpeechFolder()
  std::string device = "default";    // ALSA device name
};

// "device", "wav", "none" (any case) to the mode; false for any other text.
bool ParseSpeechOutput(std::string_view text, SpeechOutput& output);

// The "Speech" folder below the debug-log folder.
std::filesystem::path DefaultSpeechFolder();

// A file name for the next utterance: "YYYYMMDD-HHMMSS-mmm_NNNNNN_PID.wav"
// (local time, a per-process sequence number, the process id), so names sort
// by time and never repeat.
std::string UtteranceFileName();

struct SpeakResult {
  bool ok = false;
  std::string error;                // why the utterance failed, or a note (no device)
  std::filesystem::path wav_file;   // the file written, when one was
  double seconds = 0;               // length of the synthesised audio
};

class SpeechEngine {
 public:
  virtual ~SpeechEngine() = default;
  // Makes the engine ready to speak (loads the voice). False, with the reason
  // in `error`, when it cannot speak at all, for example when the voice is not
  // installed.
  virtual bool Open(std::string* error) = 0;
  // Speaks the text and returns when it has been spoken (played, or written).
  virtual SpeakResult Speak(std::string_view utf8_text) = 0;
};

// The libespeak-ng engine. The library is one per process: instances share
// it under a lock, each setting its own voice, rate and volume per utterance.
class EspeakSpeechEngine final : public SpeechEngine {
 public:
  explicit EspeakSpeechEngine(SpeechSettings settings);
  bool Open(std::string* error) override;
  SpeakResult Speak(std::string_view utf8_text) override;
  const SpeechSettings& Settings() const { return settings_; }

 private:
  SpeechSettings settings_;
};

std::unique_ptr<SpeechEngine> CreateSpeechEngine(const SpeechSettings& settings);

}  // namespace kx::platform
