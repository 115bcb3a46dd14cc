// Playback of 16-bit mono PCM on a sound device (ALSA).
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace kx::platform {

// Plays `samples` on the ALSA device `device` ("default", "hw:0", ...) and
// returns when they have been played (the device is drained). The device is
// opened for this call only, so a speaker plugged in later is used and other
// programs get the device between utterances. False with the reason in
// `error` when the device cannot be opened or playback fails; `opened` tells
// the two apart.
bool PlayPcm(std::string_view device, std::span<const int16_t> samples, int sample_rate,
             std::string* error, bool* opened = nullptr);

// True when the ALSA device can be opened for playback now.
bool AudioDeviceAvailable(std::string_view device, std::string* error = nullptr);

}  // namespace kx::platform
