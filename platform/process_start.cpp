#include "platform/process_start.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string_view>
#include <thread>

extern char** environ;

namespace kx::platform {

namespace {

// The variable name of a NAME=VALUE entry, with its "=".
std::string_view NamePart(std::string_view entry) {
  const size_t eq = entry.find('=');
  return eq == std::string_view::npos ? entry : entry.substr(0, eq + 1);
}

}  // namespace

bool StartProcess(const std::string& program, const std::vector<std::string>& arguments,
                  std::string* error) {
  return StartProcess(program, arguments, {}, error);
}

bool StartProcess(const std::string& program, const std::vector<std::string>& arguments,
                  const std::vector<std::string>& environment, std::string* error) {
  std::vector<std::string> args;
  args.reserve(arguments.size() + 1);
  args.push_back(program);
  args.insert(args.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  std::vector<char*> envp;
  for (char** e = environ; e && *e; ++e) {
    bool replaced = false;
    for (const std::string& change : environment)
      replaced = replaced || NamePart(*e) == NamePart(change);
    if (!replaced) envp.push_back(*e);
  }
  for (const std::string& change : environment) envp.push_back(const_cast<char*>(change.c_str()));
  envp.push_back(nullptr);

  pid_t pid = 0;
  const int rc = posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), envp.data());
  if (rc != 0) {
    if (error) *error = std::strerror(rc);
    return false;
  }
  // Nobody else waits for it: a reaper keeps it from lingering as a zombie.
  std::thread([pid] {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return true;
}

}  // namespace kx::platform
