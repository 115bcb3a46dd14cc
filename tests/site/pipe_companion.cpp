// A stand-in companion for the web helper's tests, installed under the
// companion programs' names. It connects to the pipe, writes the greeting it
// reads into $KX_COMPANION_OUT, sends each line of $KX_COMPANION_SEND as one
// message, then waits for the site client to close the pipe, or ends at once
// when $KX_COMPANION_EXIT is set. $KX_COMPANION_DELAY_MS delays the connection.
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "platform/local_pipe.h"

int main() {
  if (const char* delay = std::getenv("KX_COMPANION_DELAY_MS")) {
    std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(delay)));
  }
  const std::string path = kx::platform::LocalPipePath("kestrix/chat");
  kx::platform::LocalPipeClient pipe;
  if (path.empty() || !pipe.Connect(path)) return 2;
  const auto greeting = pipe.Read(4096);
  if (!greeting) return 3;
  if (const char* out = std::getenv("KX_COMPANION_OUT")) {
    std::ofstream(out, std::ios::binary | std::ios::app) << *greeting << '\n';
  }
  if (const char* send = std::getenv("KX_COMPANION_SEND")) {
    std::istringstream lines(send);
    std::string line;
    while (std::getline(lines, line)) {
      pipe.Write(line);
      // One message per read on the other side.
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
  if (std::getenv("KX_COMPANION_EXIT")) return 0;
  while (pipe.Read(4096)) {
  }
  return 0;
}
