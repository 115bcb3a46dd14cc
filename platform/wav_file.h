// WAV files of 16-bit mono PCM, as the speech engine writes its utterances
// when no sound device is there.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

namespace kx::platform {

// The bytes of a RIFF/WAVE file holding `samples` (16-bit signed, one channel).
std::string EncodeWav(std::span<const int16_t> samples, int sample_rate);

// Writes the file through a temporary file in the same folder and a rename, so
// a reader never sees half a file. Creates missing folders. False with the
// reason in `error` when the file cannot be written.
bool WriteWavFile(const std::filesystem::path& path, std::span<const int16_t> samples,
                  int sample_rate, std::string* error);

}  // namespace kx::platform
