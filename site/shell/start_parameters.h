// The site client's start parameters and the hand-over of the credentials to
// the instance that the main window starts after a network failure.
//
// Two forms start a login by itself:
//   ZIReze_ZENTA USER PASSWORD               (launchers, scripts)
//   KX_SITE_PASSWORD=PASSWORD ZIReze_ZENTA USER   (the restart)
// Any local user can read a process's command line for as long as it runs,
// while its environment is readable only by the same user: the restart
// therefore hands the password over in the environment, and the program
// wipes the password from both as soon as it has read them.
#pragma once

#include <string>
#include <vector>

namespace kx {

inline constexpr const char* kPasswordVariable = "KX_SITE_PASSWORD";

// The parameters the program was started with (argv[1..]); with exactly one
// parameter and the password variable set, the variable's value follows as
// the second, so both forms read as (user, password). Afterwards the
// password is no longer in the argument memory the kernel shows (its
// characters become NUL bytes there, so whoever reads argv later sees an
// empty argument), and the variable is out of the environment whatever the
// parameters were, so programs started later never inherit it.
std::vector<std::string> TakeStartParameters(int argc, char** argv);

// What the restart runs with: argv[1..] (the user name as one argument) and
// the environment changes for the new instance (the password variable).
struct RestartHandOver {
  std::vector<std::string> Arguments;
  std::vector<std::string> Environment;  // NAME=VALUE entries set on top of ours
};
RestartHandOver BuildRestartHandOver(const std::string& user, const std::string& password);

}  // namespace kx
