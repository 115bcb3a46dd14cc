// The hourglass cursor, shown while a step keeps the user waiting (a login,
// a long remote call). The library only says when; the program installs how
// it is shown (uicommon/hourglass_cursor.h for Qt windows). Without a display
// installed nothing shows.
#pragma once

#include <functional>

namespace kx {

// Called with true when the first hourglass starts, with false when the last
// one ends.
using HourglassDisplay = std::function<void(bool shown)>;
// Installs the display; an empty one removes it.
void InstallHourglassDisplay(HourglassDisplay display);

// Shows the hourglass for the life of the object. Holds may nest and come
// from any thread: the hourglass shows while at least one lives.
class Hourglass {
 public:
  Hourglass();
  ~Hourglass();
  Hourglass(const Hourglass&) = delete;
  Hourglass& operator=(const Hourglass&) = delete;
};

}  // namespace kx
