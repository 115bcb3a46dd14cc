/*
 * Builds a 44-byte RIFF header for 16-bit mono PCM followed by the samples, all little-endian. The
 * bytes are written to a ".tmp" file, which is renamed into place only after it has been fully
 * written and closed; on any failure it is removed.
 */
#include "platform/wav_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <system_error>

namespace kx::platform {
namespace {

// Low byte first, as RIFF requires: 0x1234 is written as 0x34, 0x12.
void PutU16(std::string& out, uint16_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>(v >> 8));
}

void PutU32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// Loops because write may take fewer bytes than asked; EINTR is retried, and any other error
// returns false with errno left for the caller.
bool WriteAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

std::string EncodeWav(std::span<const int16_t> samples, int sample_rate) {
  // The RIFF sizes are 32-bit: a longer utterance (over 27 hours) is cut.
  const size_t max_samples = (std::numeric_limits<uint32_t>::max() - 36u) / 2u;
  if (samples.size() > max_samples) samples = samples.first(max_samples);
  const uint32_t data_bytes = static_cast<uint32_t>(samples.size() * 2);
  std::string out;
  out.reserve(44 + data_bytes);
  out += "RIFF";
  PutU32(out, 36 + data_bytes);
  out += "WAVEfmt ";
  PutU32(out, 16);  // size of the PCM format block
  PutU16(out, 1);   // PCM
  PutU16(out, 1);   // mono
  PutU32(out, static_cast<uint32_t>(sample_rate));
  PutU32(out, static_cast<uint32_t>(sample_rate) * 2);  // bytes per second
  PutU16(out, 2);                                        // bytes per frame
  PutU16(out, 16);                                       // bits per sample
  out += "data";
  PutU32(out, data_bytes);
  // The cast keeps the two's-complement bits, so -1 is written as FF FF.
  for (int16_t s : samples) PutU16(out, static_cast<uint16_t>(s));
  return out;
}

bool WriteWavFile(const std::filesystem::path& path, std::span<const int16_t> samples,
                  int sample_rate, std::string* error) {
  auto fail = [&](const std::string& what) {
    if (error) *error = what;
    return false;
  };
  std::error_code ec;
  if (path.has_parent_path()) {
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec) return fail("cannot create " + path.parent_path().string() + ": " + ec.message());
  }
  const std::string bytes = EncodeWav(samples, sample_rate);
  std::filesystem::path tmp = path;
  tmp += ".tmp";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return fail("cannot create " + tmp.string() + ": " + std::strerror(errno));
  const bool written = WriteAll(fd, bytes);
  // errno is saved before close, so a failed write reports the write's error rather than close's.
  const int write_errno = errno;
  if (::close(fd) != 0 || !written) {
    ::unlink(tmp.c_str());
    return fail("cannot write " + tmp.string() + ": " + std::strerror(written ? errno : write_errno));
  }
  // A rename within one folder replaces any existing file in one step.
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    const int e = errno;
    ::unlink(tmp.c_str());
    return fail("cannot rename to " + path.string() + ": " + std::strerror(e));
  }
  return true;
}

}  // namespace kx::platform
