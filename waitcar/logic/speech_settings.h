// The optional [Speech] section of VMSWaitCar.conf:
//
//   [Speech]
//   Voice=cmn-latn-pinyin     ; espeak-ng voice name
//   Rate=175                  ; words per minute, 80-450; 0 or missing: normal
//   Volume=100                ; 0-200; missing: normal
//   Output=device             ; device | wav | none
//   Folder=/var/log/kestrix/Speech  ; WAV files; missing: the log folder's "Speech"
//   Device=default            ; ALSA device name
//
// The configuration window leaves this section alone.
#pragma once

#include <filesystem>

#include "platform/speech_engine.h"

namespace kx {

// Reads the section from `conf_file`. Missing keys keep the defaults of
// platform::SpeechSettings; a value that cannot be used keeps the default and
// writes a debug-log entry naming the key.
platform::SpeechSettings ReadSpeechSettings(const std::filesystem::path& conf_file);

}  // namespace kx
