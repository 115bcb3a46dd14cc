// A speech engine that speaks nothing: it tells each text to a listener (when
// there is one) and answers as told, for tests of what is announced when.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "platform/speech_engine.h"

namespace kx::test {

class FakeVoice : public platform::SpeechEngine {
 public:
  using Listener = std::function<void(std::string_view text)>;
  // `seconds`: the audio length a spoken text reports, as if a device had
  // played it (0: nothing was heard).
  explicit FakeVoice(Listener on_speak = {}, bool open_ok = true, bool speak_ok = true,
                     double seconds = 1.5)
      : on_speak_(std::move(on_speak)), open_ok_(open_ok), speak_ok_(speak_ok), seconds_(seconds) {}

  bool Open(std::string* error) override {
    if (!open_ok_ && error) *error = "voice \"cmn-latn-pinyin\" not available: test";
    return open_ok_;
  }
  platform::SpeakResult Speak(std::string_view text) override {
    if (on_speak_) on_speak_(text);
    platform::SpeakResult r;
    r.ok = speak_ok_;
    if (!speak_ok_) r.error = "device gone";
    else r.seconds = seconds_;
    return r;
  }

 private:
  Listener on_speak_;
  bool open_ok_, speak_ok_;
  double seconds_;
};

}  // namespace kx::test
