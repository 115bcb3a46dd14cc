/*
 * Counts the live Hourglass objects in one shared, mutex-guarded state; the installed display gets
 * true when the count leaves zero and false when it returns to zero.
 */
#include "clientlib/hourglass.h"

#include <mutex>

namespace kx {
namespace {

struct State {
  std::mutex mutex;
  HourglassDisplay display;
  int holds = 0;
};

State& Shared() {
  static State state;
  return state;
}

}  // namespace

void InstallHourglassDisplay(HourglassDisplay display) {
  State& s = Shared();
  std::lock_guard lock(s.mutex);
  s.display = std::move(display);
}

Hourglass::Hourglass() {
  State& s = Shared();
  std::lock_guard lock(s.mutex);
  if (s.holds++ == 0 && s.display) s.display(true);
}

Hourglass::~Hourglass() {
  State& s = Shared();
  std::lock_guard lock(s.mutex);
  if (--s.holds == 0 && s.display) s.display(false);
}

}  // namespace kx
