// Wiping a secret out of the memory the kernel shows about this process to
// other processes: the command line (/proc/<pid>/cmdline, `ps`) and the
// environment (/proc/<pid>/environ).
#pragma once

#include <optional>
#include <string>

namespace kx::platform {

// Overwrites the characters of argv[index] with NUL bytes where they lie, in
// the argument memory the kernel reads the command line from. The argument
// keeps its place and becomes empty for everyone who reads argv afterwards
// (the Qt application object among them); the other arguments are untouched.
// An index outside 1..argc-1 does nothing.
void ScrubArgument(int argc, char** argv, int index);

// Takes the environment variable `name` out of the process: returns its
// value, overwrites the value's characters in the environment memory and
// removes the variable, so that neither /proc/<pid>/environ nor a program
// started later sees it. Empty when the variable is not set.
std::optional<std::string> TakeEnvironmentSecret(const char* name);

}  // namespace kx::platform
