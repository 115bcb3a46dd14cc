// The espeak-ng speech engine as the board uses it on a machine without a
// sound device, the WAV files it leaves, and the [Speech] settings.
#include "platform/speech_engine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "platform/wav_file.h"
#include "tests/support/temp_dir.h"
#include "waitcar/logic/speech_settings.h"

namespace kx {
namespace {

using platform::SpeechOutput;
using platform::SpeechSettings;

// Reads four bytes as a little-endian unsigned value. The loop starts at the highest byte and
// shifts it up, so the byte at `at` ends up lowest: bytes 0x44 0xAC 0x00 0x00 give 0xAC44, which
// is 44100. The caller must keep at+3 inside the string.
uint32_t U32(const std::string& b, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b[at + i]);
  return v;
}
// Two bytes, little-endian with the first one low, as the 16-bit fields of the WAV header are
// stored.
uint16_t U16(const std::string& b, size_t at) {
  return static_cast<uint16_t>(static_cast<unsigned char>(b[at]) |
                               (static_cast<unsigned char>(b[at + 1]) << 8));
}

// Holds the decoded WAV content. Samples are kept interleaved as stored, so Seconds is the playing
// time only for one channel, which is what the engine tests expect.
struct Wav {
  int rate = 0, channels = 0, bits = 0;
  std::vector<int16_t> samples;
  double Seconds() const { return rate ? double(samples.size()) / rate : 0; }
  // Root mean square of the samples as a share of full scale, or 0 when there are no samples. The
  // tests treat a value above 0.02 as audible rather than near silence.
  double Rms() const {
    double sum = 0;
    for (int16_t s : samples) sum += double(s) * s;
    return samples.empty() ? 0 : std::sqrt(sum / samples.size()) / 32768.0;
  }
};

// Checks the 44-byte header: RIFF size, "WAVEfmt ", PCM format 1, the byte rate, and a "data" size
// equal to the rest of the string. It returns the decoded fields. The checks are non-fatal
// expectations, so a bad file shows every mismatch in one run.
Wav ParseWav(const std::string& b) {
  Wav w;
  EXPECT_GE(b.size(), 44u);
  // Shorter input returns the empty Wav before any fixed-offset read could run past the end of the
  // string.
  if (b.size() < 44) return w;
  EXPECT_EQ(b.substr(0, 4), "RIFF");
  EXPECT_EQ(U32(b, 4), b.size() - 8);
  EXPECT_EQ(b.substr(8, 8), "WAVEfmt ");
  EXPECT_EQ(U16(b, 20), 1);  // PCM
  w.channels = U16(b, 22);
  w.rate = static_cast<int>(U32(b, 24));
  // The byte rate must equal rate × channels × 2, that is, 16-bit samples; 22050 Hz mono gives
  // 44100.
  EXPECT_EQ(U32(b, 28), static_cast<uint32_t>(w.rate) * w.channels * 2);
  w.bits = U16(b, 34);
  EXPECT_EQ(b.substr(36, 4), "data");
  const uint32_t n = U32(b, 40);
  EXPECT_EQ(n, b.size() - 44);
  // An odd data length drops its last byte; only whole 16-bit samples are copied.
  w.samples.resize(n / 2);
  std::memcpy(w.samples.data(), b.data() + 44, w.samples.size() * 2);
  return w;
}

// Lists the .wav files directly inside folder, in sorted path order. A folder that was never
// created gives an empty list instead of reaching directory_iterator.
std::vector<std::filesystem::path> WavFiles(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> files;
  if (!std::filesystem::exists(folder)) return files;
  for (const auto& e : std::filesystem::directory_iterator(folder))
    if (e.path().extension() == ".wav") files.push_back(e.path());
  std::sort(files.begin(), files.end());
  return files;
}

// Each Speak writes one file into wav_folder and returns its path and length. The file is checked
// as 22050 Hz, 16-bit mono, and its length must agree with r.seconds to within 0.01 s.
TEST(EspeakSpeechEngine, MandarinSentenceBecomesAWavFileOfSpeechLength) {
  test::TempDir dir;
  SpeechSettings s;
  s.output = SpeechOutput::WavFolder;
  s.wav_folder = dir / "Speech";
  platform::EspeakSpeechEngine engine(s);
  std::string error;
  ASSERT_TRUE(engine.Open(&error)) << error;

  const platform::SpeakResult r = engine.Speak("请一十二号张三到三号车上车，上车时间08点30分");
  ASSERT_TRUE(r.ok) << r.error;
  const auto files = WavFiles(s.wav_folder);
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(r.wav_file, files[0]);

  const Wav w = ParseWav(test::ReadFile(files[0]));
  EXPECT_EQ(w.channels, 1);
  EXPECT_EQ(w.bits, 16);
  EXPECT_EQ(w.rate, 22050);
  // About twenty syllables and a time: several seconds of audible speech, not
  // a blip and not a voice spelling out unknown characters one by one.
  EXPECT_GT(w.Seconds(), 3.0);
  EXPECT_LT(w.Seconds(), 15.0);
  EXPECT_NEAR(w.Seconds(), r.seconds, 0.01);
  EXPECT_GT(w.Rms(), 0.02);

  // Each utterance its own file; names sort in speaking order.
  ASSERT_TRUE(engine.Speak("请上车").ok);
  // The second, shorter utterance must arrive as a second file that sorts after the first, with
  // the first file still in place.
  const auto two = WavFiles(s.wav_folder);
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(two[0], files[0]);
  EXPECT_LT(ParseWav(test::ReadFile(two[1])).Seconds(), w.Seconds());
}

// Open names the unknown voice in its error. Speak on an engine whose Open failed returns not ok
// with an error instead of speaking.
TEST(EspeakSpeechEngine, MissingVoiceIsReportedByOpen) {
  SpeechSettings s;
  s.voice = "no-such-voice";
  platform::EspeakSpeechEngine engine(s);
  std::string error;
  EXPECT_FALSE(engine.Open(&error));
  EXPECT_NE(error.find("no-such-voice"), std::string::npos) << error;
  const platform::SpeakResult r = engine.Speak("请上车");
  EXPECT_FALSE(r.ok);
  EXPECT_FALSE(r.error.empty());

  // A good voice afterwards still works: the failure left the library usable.
  test::TempDir dir;
  SpeechSettings good;
  good.output = SpeechOutput::WavFolder;
  good.wav_folder = dir.path();
  // A second engine in the same process opening and speaking shows that the failed Open left
  // nothing that blocks later engines.
  platform::EspeakSpeechEngine engine2(good);
  ASSERT_TRUE(engine2.Open(&error)) << error;
  EXPECT_TRUE(engine2.Speak("请上车").ok);
}

// With the default Device output and a device that cannot be opened, Speak still succeeds. The
// utterance goes to wav_folder and r.error carries a note naming the sound device, so ok with a
// non-empty error marks this fallback.
TEST(EspeakSpeechEngine, WithoutSoundDeviceTheUtteranceGoesToAFile) {
  test::TempDir dir;
  SpeechSettings s;  // output: device
  s.device = "hw:97";  // a card no machine has
  s.wav_folder = dir / "audit";
  platform::EspeakSpeechEngine engine(s);
  std::string error;
  ASSERT_TRUE(engine.Open(&error)) << error;
  const platform::SpeakResult r = engine.Speak("一百零五号");
  EXPECT_TRUE(r.ok) << r.error;
  EXPECT_NE(r.error.find("sound device"), std::string::npos) << r.error;  // the note says why
  EXPECT_EQ(WavFiles(s.wav_folder).size(), 1u);
}

TEST(EspeakSpeechEngine, PlaysOnADeviceThatOpens) {
  // ALSA's "null" device accepts and drops the samples: the playback path
  // runs to its end without sound hardware.
  test::TempDir dir;
  SpeechSettings s;
  s.device = "null";
  s.wav_folder = dir.path();
  platform::EspeakSpeechEngine engine(s);
  // Speak runs here without Open, so it must open the engine by itself. A device that accepts
  // samples leaves no file, no wav_file path and an empty note.
  const platform::SpeakResult r = engine.Speak("请上车");
  EXPECT_TRUE(r.ok) << r.error;
  EXPECT_TRUE(r.error.empty()) << r.error;
  EXPECT_GT(r.seconds, 0.3);
  EXPECT_TRUE(r.wav_file.empty());
  EXPECT_TRUE(WavFiles(dir.path()).empty());
}

// None output still counts as success but writes nothing into wav_folder.
TEST(EspeakSpeechEngine, OutputNoneWritesNothing) {
  test::TempDir dir;
  SpeechSettings s;
  s.output = SpeechOutput::None;
  s.wav_folder = dir.path();
  platform::EspeakSpeechEngine engine(s);
  const platform::SpeakResult r = engine.Speak("请上车");
  EXPECT_TRUE(r.ok);
  EXPECT_TRUE(WavFiles(dir.path()).empty());
}

TEST(WavFile, UnwritableFolderIsAnErrorNotACrash) {
  test::TempDir dir;
  test::WriteFile(dir / "file", "x");
  const int16_t samples[] = {1, -1};
  std::string error;
  // The parent "file" is a regular file, so the folder cannot exist. WriteWavFile must return
  // false with an error and leave no .wav behind.
  EXPECT_FALSE(platform::WriteWavFile(dir / "file" / "a.wav", samples, 22050, &error));
  EXPECT_FALSE(error.empty());
  EXPECT_EQ(WavFiles(dir.path()).size(), 0u);
}

TEST(WavFile, HeaderAndLittleEndianSamples) {
  // The extremes 32767 and -32768 and the sign of -2 would expose any byte-order or sign mistake
  // in EncodeWav.
  const int16_t samples[] = {0, 1, -2, 32767, -32768};
  const std::string b = platform::EncodeWav(samples, 16000);
  const Wav w = ParseWav(b);
  EXPECT_EQ(w.rate, 16000);
  EXPECT_EQ(w.samples, std::vector<int16_t>(std::begin(samples), std::end(samples)));
}

TEST(UtteranceFileName, UniqueAndSortedInOrder) {
  std::vector<std::string> names;
  // Fifty names made back to back must already be in sorted order. Because the list is sorted,
  // checking neighbours for equality is enough to prove all names differ.
  for (int i = 0; i < 50; ++i) names.push_back(platform::UtteranceFileName());
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
  EXPECT_EQ(std::adjacent_find(names.begin(), names.end()), names.end());
}

TEST(ReadSpeechSettings, SectionKeysAndBadValues) {
  const SpeechSettings defaults;
  // Each case is a whole config file and the settings expected from it. Section and key names
  // match in any case. Volume 150 is kept but 900 is not. An unknown Output or an empty Voice
  // keeps the defaults, and Rate 20 is rejected as below the engine's minimum.
  const struct {
    const char* what;
    const char* file;
    std::string voice;
    int rate, volume;
    SpeechOutput output;
    std::string folder, device;
  } cases[] = {
      {"no section", "[ClientInfo]\nPI=3\n", defaults.voice, 0, -1, SpeechOutput::Device, "", "default"},
      {"every key, any case",
       "[ClientInfo]\nPI=3\n[speech]\nvoice=cmn\nRATE=200\nVolume=150\nOutput=WAV\nFolder=/tmp/x\nDevice=hw:1\n",
       "cmn", 200, 150, SpeechOutput::WavFolder, "/tmp/x", "hw:1"},
      {"output none", "[Speech]\nOutput=none\n", defaults.voice, 0, -1, SpeechOutput::None, "", "default"},
      {"unusable values keep the defaults",
       "[Speech]\nRate=fast\nVolume=900\nOutput=speaker\nVoice=\n", defaults.voice, 0, -1,
       SpeechOutput::Device, "", "default"},
      {"rate below the engine's minimum", "[Speech]\nRate=20\n", defaults.voice, 0, -1,
       SpeechOutput::Device, "", "default"},
  };
  // A fresh folder for each case, so no earlier case's file is read.
  for (const auto& c : cases) {
    test::TempDir dir;
    test::WriteFile(dir / "VMSWaitCar.conf", c.file);
    const SpeechSettings s = ReadSpeechSettings(dir / "VMSWaitCar.conf");
    EXPECT_EQ(s.voice, c.voice) << c.what;
    EXPECT_EQ(s.rate, c.rate) << c.what;
    EXPECT_EQ(s.volume, c.volume) << c.what;
    EXPECT_EQ(s.output, c.output) << c.what;
    EXPECT_EQ(s.wav_folder.string(), c.folder) << c.what;
    EXPECT_EQ(s.device, c.device) << c.what;
  }
  // A file that cannot be read gives the defaults too.
  EXPECT_EQ(ReadSpeechSettings("/nonexistent/VMSWaitCar.conf").voice, defaults.voice);
}

}  // namespace
}  // namespace kx
