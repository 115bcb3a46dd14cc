// Starting another program, the stand-in for WinExec and CreateProcess.
#pragma once

#include <string>
#include <vector>

namespace kx::platform {

// Starts `program` (a path; not searched in PATH) with `arguments` as its
// argv[1..], each one argument as it stands: blanks and quotes in them never
// split or join arguments, and no shell is involved. Does not wait for the
// program; the ended child is reaped in the background. True when it was
// started; otherwise false with the reason in `error`.
bool StartProcess(const std::string& program, const std::vector<std::string>& arguments,
                  std::string* error = nullptr);

// The same with `environment` (NAME=VALUE entries) set on top of this
// process's environment: an entry replaces a variable of the same name, the
// other variables are inherited. The changes reach only the new program.
bool StartProcess(const std::string& program, const std::vector<std::string>& arguments,
                  const std::vector<std::string>& environment, std::string* error = nullptr);

}  // namespace kx::platform
