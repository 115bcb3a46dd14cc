#include "tests/waitcar/test_x_server.h"

#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

extern char** environ;

namespace kx::test {

TestXServer::TestXServer() {
  int fds[2];
  if (pipe(fds) != 0) return;
  // Xvfb writes the number of the display it found free into the pipe.
  const std::string fd = std::to_string(fds[1]);
  const char* argv[] = {"Xvfb", "-displayfd", fd.c_str(), "-nolisten", "tcp",
                        "-screen", "0", "320x240x24", nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  if (posix_spawnp(&pid_, "Xvfb", &actions, nullptr, const_cast<char**>(argv), environ) != 0)
    pid_ = -1;
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  std::string number;
  pollfd p{fds[0], POLLIN, 0};
  while (pid_ > 0 && poll(&p, 1, 10000) > 0) {
    char c;
    if (read(fds[0], &c, 1) != 1 || c == '\n') break;
    number += c;
  }
  close(fds[0]);
  if (!number.empty()) display_ = ":" + number;
}

TestXServer::~TestXServer() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  waitpid(pid_, nullptr, 0);
}

bool SaverComesOn(const std::string& display, int wait_ms) {
  ::Display* d = XOpenDisplay(display.c_str());
  if (d == nullptr) return false;
  XSetScreenSaver(d, 1, 0, DontPreferBlanking, AllowExposures);
  XResetScreenSaver(d);
  XSync(d, False);
  std::this_thread::sleep_for(std::chrono::milliseconds(wait_ms));
  XScreenSaverInfo* info = XScreenSaverAllocInfo();
  XScreenSaverQueryInfo(d, DefaultRootWindow(d), info);
  const bool on = info->state == ScreenSaverOn;
  XFree(info);
  XResetScreenSaver(d);
  XCloseDisplay(d);
  return on;
}

}  // namespace kx::test
