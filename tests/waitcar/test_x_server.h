// An Xvfb of the test's own (the display number chosen by the server), and a
// second client that watches whether the X server's screen saver comes on.
// Kept apart from the tests so that Xlib's macros meet no Qt header.
#pragma once

#include <string>

#include "platform/process_start.h"

namespace kx::test {

class TestXServer {
 public:
  TestXServer();   // starts Xvfb; Display() is empty when that failed
  ~TestXServer();  // stops it
  TestXServer(const TestXServer&) = delete;
  TestXServer& operator=(const TestXServer&) = delete;
  const std::string& Display() const { return display_; }

 private:
  platform::ChildProcess xvfb_;
  std::string display_;
};

// Sets the server's saver time-out to one second, restarts its timer and
// answers whether the saver is on `wait_ms` later.
bool SaverComesOn(const std::string& display, int wait_ms = 2500);

}  // namespace kx::test
