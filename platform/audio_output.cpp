#include "platform/audio_output.h"

#include <alsa/asoundlib.h>

#include <cstdarg>
#include <mutex>

namespace kx::platform {
namespace {

// ALSA writes its own diagnostics to stderr (for example "cannot find card
// '0'" on a machine without sound hardware); the callers report failures
// themselves, so these lines are dropped.
void QuietAlsaErrors(const char*, int, const char*, int, const char*, ...) {}

void InstallQuietHandler() {
  static std::once_flag once;
  std::call_once(once, [] { snd_lib_error_set_handler(&QuietAlsaErrors); });
}

struct Pcm {
  snd_pcm_t* handle = nullptr;
  ~Pcm() {
    if (handle) snd_pcm_close(handle);
  }
};

bool Open(std::string_view device, Pcm& pcm, std::string* error) {
  InstallQuietHandler();
  const std::string name(device.empty() ? std::string_view("default") : device);
  int rc = snd_pcm_open(&pcm.handle, name.c_str(), SND_PCM_STREAM_PLAYBACK, 0);
  if (rc < 0) {
    pcm.handle = nullptr;
    if (error) *error = "cannot open sound device \"" + name + "\": " + snd_strerror(rc);
    return false;
  }
  return true;
}

}  // namespace

bool AudioDeviceAvailable(std::string_view device, std::string* error) {
  Pcm pcm;
  return Open(device, pcm, error);
}

bool PlayPcm(std::string_view device, std::span<const int16_t> samples, int sample_rate,
             std::string* error, bool* opened) {
  if (opened) *opened = false;
  Pcm pcm;
  if (!Open(device, pcm, error)) return false;
  if (opened) *opened = true;
  auto fail = [&](const char* what, int rc) {
    if (error) *error = std::string(what) + ": " + snd_strerror(rc);
    return false;
  };
  // Half a second of device buffer: enough against underruns, short enough
  // that draining does not hold the caller long after the speech has ended.
  int rc = snd_pcm_set_params(pcm.handle, SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED,
                              1, static_cast<unsigned>(sample_rate), 1, 500000);
  if (rc < 0) return fail("cannot set up the sound device", rc);
  size_t done = 0;
  while (done < samples.size()) {
    snd_pcm_sframes_t n =
        snd_pcm_writei(pcm.handle, samples.data() + done, samples.size() - done);
    if (n < 0) {
      // An underrun or a suspended device is recovered once per failure.
      rc = snd_pcm_recover(pcm.handle, static_cast<int>(n), 1);
      if (rc < 0) return fail("playback failed", rc);
      continue;
    }
    done += static_cast<size_t>(n);
  }
  rc = snd_pcm_drain(pcm.handle);
  if (rc < 0) return fail("playback failed", rc);
  return true;
}

}  // namespace kx::platform
