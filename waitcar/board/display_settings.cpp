/*
 * Loads, saves and interprets the ClientInfo settings. ReadDisplaySettings fills a DisplaySettings
 * from an IniFile and derives the font height from the height and line count. WriteDisplaySettings
 * writes the same keys back in a fixed order. Colours are kept as six-hex-digit text;
 * ScreenColorOf and TableColorOf turn that text into colour values and fall back to the defaults
 * when it does not parse. ColorToHex and HexToColor are inverses for values from 0 to 0xFFFFFF.
 */
#include "waitcar/board/display_settings.h"

#include <cstdio>

#include "clientlib/log.h"
#include "clientlib/settings.h"

namespace kx {

// Replaced as a whole by the configuration window, and only after its save has succeeded (see
// BtnLogInClick).
DisplaySettings ClientInfo;

int32_t FontHeightFor(int32_t height, int32_t lines) {
  const int64_t rows = static_cast<int64_t>(lines) + 3;
  // Covers lines of -3 or less, which would otherwise divide by zero or give a negative height.
  if (rows <= 0) return 0;
  return static_cast<int32_t>(height / rows / 2);
}

std::filesystem::path VMSWaitCarConfPath() {
  return std::filesystem::path(RootFolder() + "Conf/VMSWaitCar.conf");
}

namespace {

// A key that is present but not a number reads as 0; a missing key gives the
// default.
int32_t ReadNumber(const IniFile& file, std::string_view key, int32_t default_value) {
  if (!file.ValueExists(kClientInfoSection, key)) return default_value;
  return file.ReadInteger(kClientInfoSection, key, 0);
}

}  // namespace

DisplaySettings ReadDisplaySettings(const IniFile& file, int32_t screen_width,
                                    int32_t screen_height) {
  DisplaySettings s;
  // Missing string keys read as empty text, which the colour helpers below treat as the default
  // colour.
  const auto text = [&](std::string_view key) {
    return file.ReadString(kClientInfoSection, key, "");
  };
  s.Danwei = text("Danwei");
  s.TN = text("TN");
  s.PN = text("PN");
  s.PI = text("PI");
  s.T = ReadNumber(file, "T", 0);
  s.W = ReadNumber(file, "W", screen_width);
  s.H = ReadNumber(file, "H", screen_height);
  s.L = ReadNumber(file, "L", kDefaultLines);
  // S is derived from H and L as they were read, before the corrections below. So an H of 0 in the
  // file gives a derived S of 0, even though H itself then becomes the screen height.
  s.S = ReadNumber(file, "S", FontHeightFor(s.H, s.L));
  s.C = text("C");
  s.TC = text("TC");
  s.ONLYGO = ReadNumber(file, "ONLYGO", 0);
  s.NoSign = ReadNumber(file, "NoSign", 1);
  s.NoWait = ReadNumber(file, "NoWait", 0);
  s.WTimes = ReadNumber(file, "WTimes", 0);
  // These corrections apply only to W, H and L; a stored S is kept as it is.
  if (s.W <= 0) s.W = screen_width;
  if (s.H <= 0) s.H = screen_height;
  if (s.L <= 0) s.L = kDefaultLines;
  return s;
}

bool WriteDisplaySettings(IniFile& file, const DisplaySettings& s) {
  const auto str = [&](std::string_view key, const std::string& value) {
    return file.WriteString(kClientInfoSection, key, value);
  };
  const auto num = [&](std::string_view key, int32_t value) {
    return file.WriteInteger(kClientInfoSection, key, value);
  };
  // && short-circuits, so writing stops at the first key that fails.
  return str("Danwei", s.Danwei) && str("TN", s.TN) && str("PN", s.PN) && str("PI", s.PI) &&
         num("T", s.T) && num("W", s.W) && num("H", s.H) && num("L", s.L) && num("S", s.S) &&
         str("C", s.C) && str("TC", s.TC) && num("ONLYGO", s.ONLYGO) &&
         num("NoSign", s.NoSign) && num("NoWait", s.NoWait) && num("WTimes", s.WTimes);
}

std::string ColorToHex(int32_t color) {
  const uint32_t v = static_cast<uint32_t>(color);
  char buf[8];
  // Red is the low byte and is printed first. Example: 6435083 has red 11, green 49 and blue 98,
  // and gives "0B3162". The buffer holds the six digits and the terminator.
  std::snprintf(buf, sizeof buf, "%02X%02X%02X", v & 0xFF, (v >> 8) & 0xFF, (v >> 16) & 0xFF);
  return buf;
}

std::optional<int32_t> HexToColor(std::string_view text) {
  // Signs, blanks and prefixes are refused: only exactly six characters from 0-9, A-F or a-f are
  // accepted.
  if (text.size() != 6) return std::nullopt;
  int32_t bytes[3];
  for (int i = 0; i < 3; ++i) {
    int32_t b = 0;
    for (int j = 0; j < 2; ++j) {
      const char c = text[i * 2 + j];
      int d;
      if (c >= '0' && c <= '9') d = c - '0';
      else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
      else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
      else return std::nullopt;
      b = b * 16 + d;
    }
    bytes[i] = b;
  }
  // Example: "0B3162" gives 11 + 49 × 256 + 98 × 65536 = 6435083. The result never exceeds
  // 0xFFFFFF.
  return bytes[0] + bytes[1] * 256 + bytes[2] * 65536;
}

namespace {

int32_t ColorOrDefault(std::string_view key, const std::string& text, int32_t default_color) {
  // Empty text is the ordinary "not set" case and is not logged.
  if (text.empty()) return default_color;
  if (auto c = HexToColor(text)) return *c;
  WriteLog(nullptr, "VMSWaitCar", "HexToColor",
           std::string(key) + "=" + text + " is not a colour (six hex digits RRGGBB); the "
           "default colour " + ColorToHex(default_color) + " applies");
  return default_color;
}

}  // namespace

int32_t ScreenColorOf(const DisplaySettings& s) {
  return ColorOrDefault("C", s.C, kDefaultScreenColor);
}

int32_t TableColorOf(const DisplaySettings& s) {
  return ColorOrDefault("TC", s.TC, kDefaultTableColor);
}

}  // namespace kx
