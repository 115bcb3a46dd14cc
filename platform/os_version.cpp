/*
 * CurrentOsVersion returns a test override, read under a mutex, or else the major and minor
 * numbers parsed from the kernel release. WindowsXpMarker formats a version as text and reads it
 * back as a double.
 */
#include "platform/os_version.h"

#include <sys/utsname.h>

#include <charconv>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace kx::platform {
namespace {

std::mutex g_mutex;
std::optional<OsVersion> g_override;

}  // namespace

OsVersion CurrentOsVersion() {
  {
    std::lock_guard lock(g_mutex);
    if (g_override) return *g_override;
  }
  OsVersion v;
  utsname u{};
  // "6.8.0-generic" gives 6 and 8, and unparsed fields stay 0. WindowsNt stays false, so without
  // an override the marker is always empty.
  if (uname(&u) == 0) std::sscanf(u.release, "%d.%d", &v.Major, &v.Minor);
  return v;
}

void SetOsVersionForTesting(std::optional<OsVersion> version) {
  std::lock_guard lock(g_mutex);
  g_override = version;
}

std::string WindowsXpMarker(const OsVersion& version) {
  if (!version.WindowsNt) return {};
  // Compared as a number, as the version text has always been: "5.10" also
  // reads as 5.1.
  char text[32];
  std::snprintf(text, sizeof text, "%d.%d", version.Major, version.Minor);
  double number = 0;
  std::from_chars(text, text + std::strlen(text), number);  // not locale-dependent
  return number == 5.1 ? "Windows Xp" : "";
}

std::string WindowsXpMarker() { return WindowsXpMarker(CurrentOsVersion()); }

}  // namespace kx::platform
