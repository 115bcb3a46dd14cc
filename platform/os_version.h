// The operating system's version numbers, and the marker that tells module
// libraries they run on the old Windows XP generation.
#pragma once

#include <optional>
#include <string>

namespace kx::platform {

struct OsVersion {
  int Major = 0;
  int Minor = 0;
  bool WindowsNt = false;  // the Windows NT family
};

// The running system's version (here the kernel release, not Windows), or
// the version set for tests.
OsVersion CurrentOsVersion();
// Replaces what CurrentOsVersion answers; nullopt restores the real one.
void SetOsVersionForTesting(std::optional<OsVersion> version);

// "Windows Xp" when the system is of the NT family and its version, written
// as "major.minor" and read as a number, equals 5.1; empty otherwise.
std::string WindowsXpMarker(const OsVersion& version);
inline std::string WindowsXpMarker(int major, int minor) {
  return WindowsXpMarker(OsVersion{major, minor, true});
}
// WindowsXpMarker(CurrentOsVersion()).
std::string WindowsXpMarker();

}  // namespace kx::platform
