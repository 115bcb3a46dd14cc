// The display settings of the waiting-car display: the fifteen values of the
// ClientInfo section of Conf/VMSWaitCar.conf, read at start-up, replaced by
// the configuration window and read by the board and the announcements.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "clientlib/ini_file.h"

namespace kx {

inline constexpr std::string_view kClientInfoSection = "ClientInfo";

// Screen colour when C is empty: red 11, green 49, blue 98.
inline constexpr int32_t kDefaultScreenColor = 6435083;
// Table colour when TC is empty: black.
inline constexpr int32_t kDefaultTableColor = 0;
inline constexpr int32_t kDefaultLines = 10;

struct DisplaySettings {
  std::string Danwei;  // site number used for the login check
  std::string TN;      // training subject name
  std::string PN;      // training place name
  std::string PI;      // training place id (an integer as text)
  int32_t T = 0;       // minutes: also list students in training short of this
  int32_t W = 0;       // board width in pixels
  int32_t H = 0;       // board height in pixels
  int32_t L = kDefaultLines;  // table lines per page
  int32_t S = 0;       // font height in pixels, 0 = derived
  std::string C;       // screen colour, six hex digits RRGGBB
  std::string TC;      // table colour, six hex digits RRGGBB
  int32_t ONLYGO = 0;  // 1: show nothing but the scrolling line
  int32_t NoSign = 1;  // 1: leave out students who have not arrived
  int32_t NoWait = 0;  // 1: leave out students whose stop state is "恢复"
  int32_t WTimes = 0;  // minutes of remaining training that call the next student

  bool operator==(const DisplaySettings&) const = default;
};

// The process-wide display settings.
extern DisplaySettings ClientInfo;

// Half the height of one board row; the board has lines + 3 rows. Both
// divisions truncate. 0 when there is no row to divide into.
int32_t FontHeightFor(int32_t height, int32_t lines);

// RootFolder() + "Conf/VMSWaitCar.conf".
std::filesystem::path VMSWaitCarConfPath();

// Reads every key of ClientInfo; missing keys take their defaults, a value
// that is not a number reads as 0. A missing S is derived from the H and L
// just read; then W and H of 0 become the screen size and an L of 0 becomes
// 10. A negative W, H or L is treated like 0: such a board cannot be drawn.
DisplaySettings ReadDisplaySettings(const IniFile& file, int32_t screen_width,
                                    int32_t screen_height);

// Writes the fifteen keys in their order. False when a key could not be
// written (the ini writer has logged why); the keys before it stay written.
bool WriteDisplaySettings(IniFile& file, const DisplaySettings& settings);

// A colour value (red + green × 256 + blue × 65536; higher bits ignored) as
// six upper-case hex digits RRGGBB.
std::string ColorToHex(int32_t color);
// Six hex digits RRGGBB as a colour value; nothing when the text is not
// exactly six hex digits.
std::optional<int32_t> HexToColor(std::string_view text);

// The board's colours: the colour of C (TC), the default when the text is
// empty, and also the default when the text is not a colour, with a
// debug-log entry naming the key.
int32_t ScreenColorOf(const DisplaySettings& settings);
int32_t TableColorOf(const DisplaySettings& settings);

}  // namespace kx
