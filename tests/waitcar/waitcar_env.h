// Shared set-up of the waiting-car display's window tests: the in-process
// sandbox environment (the board looks its server up on the sandbox's
// dispatch server) with the display's own resets and queue helpers.
#pragma once

#include <string>

#include "tests/support/qt/ui_recorder.h"
#include "tests/support/sandbox_env.h"

namespace kx::test {

class WaitcarEnv : public SandboxEnv {
 public:
  explicit WaitcarEnv(std::string listen) : SandboxEnv(Quiet(listen)) {}

  std::filesystem::path ConfPath() const { return Root() / "Conf" / "VMSWaitCar.conf"; }

  // Back to the demo data with an empty call log, logged out, the display
  // settings at their defaults.
  void Fresh();
  // Replaces the queue of a place by `count` waiting students (status 4),
  // index 1..count, boarding numbers 0001.., names 学员01...
  void SetQueue(int place_id, int count);
};

// The environment of this test program (created on first use).
WaitcarEnv& Env();

}  // namespace kx::test
