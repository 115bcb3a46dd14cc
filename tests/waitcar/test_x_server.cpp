#include "tests/waitcar/test_x_server.h"

#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace kx::test {

TestXServer::TestXServer() {
  int fds[2];
  if (pipe(fds) != 0) return;
  // Xvfb writes the number of the display it found free into the pipe; only
  // its write end goes over to the server. -noreset: by default the server
  // resets itself whenever its last client leaves, and a client that connects
  // during that reset can wait forever for the greeting; the tests open and
  // close connections one after another.
  fcntl(fds[0], F_SETFD, FD_CLOEXEC);
  platform::ProcessOptions options;
  options.search_path = true;
  options.error_file = "/dev/null";
  xvfb_ = platform::SpawnProcess(
      "Xvfb",
      {"-displayfd", std::to_string(fds[1]), "-nolisten", "tcp", "-noreset", "-screen", "0",
       "320x240x24"},
      options);
  close(fds[1]);
  std::string number;
  pollfd p{fds[0], POLLIN, 0};
  while (xvfb_ && poll(&p, 1, 10000) > 0) {
    char c;
    if (read(fds[0], &c, 1) != 1 || c == '\n') break;
    number += c;
  }
  close(fds[0]);
  if (!number.empty()) display_ = ":" + number;
}

TestXServer::~TestXServer() {
  if (xvfb_.Signal(SIGTERM)) xvfb_.Wait();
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
