// Starting another program, the stand-in for WinExec and CreateProcess.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace kx::platform {

// How a program is started. The arguments always reach it one by one as
// they stand: blanks and quotes in them never split or join arguments, and
// no shell is involved.
struct ProcessOptions {
  // NAME=VALUE entries set on top of this process's environment: an entry
  // replaces a variable of the same name, the other variables are inherited.
  // The changes reach only the new program.
  std::vector<std::string> environment;
  // Looks the program up in PATH when its name holds no '/'.
  bool search_path = false;
  // The program leads a process group of its own, so that it and everything
  // it starts can be signalled at once (ChildProcess::Signal).
  bool own_process_group = false;
  // A signal the program receives when the thread that started it ends,
  // which includes this process ending in any way (Linux's parent-death
  // signal); 0 for none. Start such programs from a thread that lives as
  // long as they should, e.g. the main thread.
  int parent_death_signal = 0;
  // Files (created or emptied) that take the program's standard output and
  // standard error; empty keeps this process's.
  std::string output_file;
  std::string error_file;
};

// A started program that its starter waits for. A child that is neither
// waited for nor signalled to its end is left running when the object goes
// and reaped in the background.
class ChildProcess {
 public:
  ChildProcess() = default;
  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ~ChildProcess();

  // False for an object that holds no program (it could not be started).
  explicit operator bool() const { return pid_ > 0; }
  pid_t Pid() const { return pid_; }

  // The exit code once the program has ended (128 + the signal number when a
  // signal ended it); nothing while it runs.
  std::optional<int> Poll();
  std::optional<int> WaitFor(std::chrono::milliseconds timeout);
  int Wait();
  // Sends `signal` to the program, or to its whole group when it was started
  // in a group of its own. False once it has been waited for.
  bool Signal(int signal);

 private:
  friend ChildProcess SpawnProcess(const std::string&, const std::vector<std::string>&,
                                   const ProcessOptions&, std::string*);
  ChildProcess(pid_t pid, bool group) : pid_(pid), group_(group) {}
  void Release();

  pid_t pid_ = -1;
  bool group_ = false;
  std::optional<int> exit_code_;
};

// Starts `program` with `arguments` as its argv[1..] and hands it to the
// caller. An empty object when it cannot be started, with the reason in
// `error` (also when it is not found or cannot be executed).
ChildProcess SpawnProcess(const std::string& program, const std::vector<std::string>& arguments,
                          const ProcessOptions& options = {}, std::string* error = nullptr);

// Starts `program` and does not wait for it; the ended child is reaped in the
// background. True when it was started; otherwise false with the reason in
// `error`.
bool StartProcess(const std::string& program, const std::vector<std::string>& arguments,
                  const ProcessOptions& options, std::string* error = nullptr);
// The same with a path (not searched in PATH) and nothing else set.
bool StartProcess(const std::string& program, const std::vector<std::string>& arguments,
                  std::string* error = nullptr);
// The same with environment changes (ProcessOptions::environment).
bool StartProcess(const std::string& program, const std::vector<std::string>& arguments,
                  const std::vector<std::string>& environment, std::string* error = nullptr);

}  // namespace kx::platform
