// Where the running program lies.
#pragma once

#include <string>

namespace kx::platform {

// Full path of the running program's file ("/opt/app/Bin/VMSWaitCar"),
// empty when it cannot be read.
std::string ProgramPath();

}  // namespace kx::platform
