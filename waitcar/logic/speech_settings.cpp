/*
 * Reads the [Speech] section into platform::SpeechSettings. Each field keeps its default unless
 * its key holds a usable value. Text keys are trimmed and ignored when blank, and numbers go
 * through ReadBounded. Every rejected value reaches the debug log through Reject.
 */
#include "waitcar/logic/speech_settings.h"

#include "clientlib/ini_file.h"
#include "clientlib/log.h"
#include "clientlib/text_codec.h"

namespace kx {
namespace {
constexpr std::string_view kSection = "Speech";

void Reject(std::string_view key, std::string_view value) {
  WriteLog(nullptr, "VMSWaitCar", "ReadSpeechSettings",
           "[Speech] " + std::string(key) + "=" + std::string(value) +
               " cannot be used; the default applies");
}

// An integer key within [low, high]; `fallback` when missing or unusable.
int ReadBounded(const IniFile& ini, std::string_view key, int low, int high, int fallback) {
  // A blank or missing key returns the fallback silently; only present but unusable text is
  // logged.
  const std::string text = Trim(ini.ReadString(kSection, key, ""));
  if (text.empty()) return fallback;
  int32_t value = 0;
  if (!ParseProfileInteger(text, value) || value < low || value > high) {
    Reject(key, text);
    return fallback;
  }
  return value;
}

}  // namespace

platform::SpeechSettings ReadSpeechSettings(const std::filesystem::path& conf_file) {
  platform::SpeechSettings settings;
  const IniFile ini(conf_file);
  // With no section, nothing is read or logged.
  if (!ini.SectionExists(kSection)) return settings;

  const std::string voice = Trim(ini.ReadString(kSection, "Voice", ""));
  if (!voice.empty()) settings.voice = voice;

  // 0 means normal. Values 1 to 79 pass the bounds but are rejected below, so Rate=50 is logged
  // and becomes 0.
  settings.rate = ReadBounded(ini, "Rate", 0, 450, 0);
  if (settings.rate > 0 && settings.rate < 80) {
    Reject("Rate", std::to_string(settings.rate));
    settings.rate = 0;
  }
  // A missing or rejected volume becomes -1, outside the valid 0-200 range, so it stays distinct
  // from Volume=0.
  settings.volume = ReadBounded(ini, "Volume", 0, 200, -1);

  const std::string output = Trim(ini.ReadString(kSection, "Output", ""));
  if (!output.empty() && !platform::ParseSpeechOutput(output, settings.output)) {
    Reject("Output", output);
  }

  const std::string folder = Trim(ini.ReadString(kSection, "Folder", ""));
  if (!folder.empty()) settings.wav_folder = folder;

  const std::string device = Trim(ini.ReadString(kSection, "Device", ""));
  if (!device.empty()) settings.device = device;
  return settings;
}

}  // namespace kx
