/*
 * Starts programs with fork and execve and tracks them through ChildProcess. SpawnProcess builds
 * the file path, the argument and environment arrays, the output files and a close-on-exec report
 * pipe before forking. The child sets its group and death signal, redirects its output and execs,
 * writing errno to the pipe if exec fails. ChildProcess owns the pid and caches the exit code once
 * the child is reaped. On destruction or overwrite, a still-running child passes to a detached
 * reaper thread.
 */
#include "platform/process_start.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <utility>
#include <thread>

extern char** environ;

namespace kx::platform {
namespace {

// The variable name of a NAME=VALUE entry, with its "=".
std::string_view NamePart(std::string_view entry) {
  const size_t eq = entry.find('=');
  return eq == std::string_view::npos ? entry : entry.substr(0, eq + 1);
}

// The file to execute: the program itself, or its first executable match in
// PATH. Empty when the search finds none.
std::string FileToExecute(const std::string& program, bool search_path) {
  if (!search_path || program.find('/') != std::string::npos) return program;
  const char* path = std::getenv("PATH");
  std::string_view dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
  while (true) {
    const size_t colon = dirs.find(':');
    std::string dir(dirs.substr(0, colon));
    std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + program;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    if (colon == std::string_view::npos) return {};
    dirs.remove_prefix(colon + 1);
  }
}

// A death by signal maps to 128 plus the signal number, so signal 9 gives 137.
int ExitCode(int status) {
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

void Fail(std::string* error, const std::string& what) {
  if (error) *error = what;
}

// A descriptor closed when it goes.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

ChildProcess SpawnProcess(const std::string& program, const std::vector<std::string>& arguments,
                          const ProcessOptions& options, std::string* error) {
  // Everything that allocates happens before the fork: the child only calls
  // what is safe between fork and exec in a program with threads.
  const std::string file = FileToExecute(program, options.search_path);
  if (file.empty()) {
    Fail(error, std::strerror(ENOENT));
    return {};
  }
  std::vector<std::string> args;
  args.reserve(arguments.size() + 1);
  args.push_back(program);
  args.insert(args.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  // An environ entry is dropped when any change has the same name, and every change is appended,
  // so LANG=C with the change LANG=de leaves only LANG=de.
  std::vector<char*> envp;
  for (char** e = environ; e && *e; ++e) {
    bool replaced = false;
    for (const std::string& change : options.environment)
      replaced = replaced || NamePart(*e) == NamePart(change);
    if (!replaced) envp.push_back(*e);
  }
  for (const std::string& change : options.environment)
    envp.push_back(const_cast<char*>(change.c_str()));
  envp.push_back(nullptr);

  Fd out, err;
  const std::pair<const std::string*, Fd*> files[] = {{&options.output_file, &out},
                                                      {&options.error_file, &err}};
  for (auto [name, fd] : files) {
    if (name->empty()) continue;
    // O_CLOEXEC closes these originals at exec, while the dup2 copies on descriptors 1 and 2 stay
    // open in the program.
    fd->fd = ::open(name->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd->fd < 0) {
      Fail(error, *name + ": " + std::strerror(errno));
      return {};
    }
  }
  // The child reports a failed exec through this pipe; a successful exec
  // closes it.
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) {
    Fail(error, std::strerror(errno));
    return {};
  }
  Fd report_read{report[0]}, report_write{report[1]};

  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid < 0) {
    Fail(error, std::strerror(errno));
    return {};
  }
  if (pid == 0) {
    if (options.own_process_group) ::setpgid(0, 0);
    if (options.parent_death_signal) {
      ::prctl(PR_SET_PDEATHSIG, options.parent_death_signal);
      if (::getppid() != parent) ::_exit(127);  // the starter has already gone
    }
    if (out.fd >= 0) ::dup2(out.fd, STDOUT_FILENO);
    if (err.fd >= 0) ::dup2(err.fd, STDERR_FILENO);
    ::execve(file.c_str(), argv.data(), envp.data());
    const int code = errno;
    (void)!::write(report_write.fd, &code, sizeof code);
    ::_exit(127);
  }
  // Also here, so that the group exists before anyone signals it.
  if (options.own_process_group) ::setpgid(pid, pid);
  ::close(report_write.fd);
  report_write.fd = -1;
  // The parent's write end is closed above, so read returns 0 once a successful exec closes the
  // child's copy. It returns a full int only when the child wrote the errno of a failed exec.
  int code = 0;
  ssize_t n;
  while ((n = ::read(report_read.fd, &code, sizeof code)) < 0 && errno == EINTR) {
  }
  // The failed child has already called _exit, so it is reaped here before the error is reported.
  if (n == sizeof code) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    Fail(error, std::strerror(code));
    return {};
  }
  return ChildProcess(pid, options.own_process_group);
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(other.pid_), group_(other.group_), exit_code_(other.exit_code_) {
  other.pid_ = -1;
}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    Release();
    pid_ = other.pid_;
    group_ = other.group_;
    exit_code_ = other.exit_code_;
    other.pid_ = -1;
  }
  return *this;
}

ChildProcess::~ChildProcess() { Release(); }

// Only an unreaped child gets a reaper thread. Once an exit code is cached, the pid is simply
// forgotten.
void ChildProcess::Release() {
  if (pid_ > 0 && !exit_code_) {
    // Nobody else waits for it: a reaper keeps it from lingering as a zombie.
    std::thread([pid = pid_] {
      int status = 0;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  }
  pid_ = -1;
}

// The exit code is cached, so waitpid is not called again for a child that has already been
// reaped.
std::optional<int> ChildProcess::Poll() {
  if (pid_ <= 0 || exit_code_) return exit_code_;
  int status = 0;
  if (::waitpid(pid_, &status, WNOHANG) == pid_) exit_code_ = ExitCode(status);
  return exit_code_;
}

// Poll runs at least once, then every 10 ms until the child exits or the deadline passes. Nothing
// is returned while the child still runs.
std::optional<int> ChildProcess::WaitFor(std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (!Poll() && pid_ > 0 && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return exit_code_;
}

// A waitpid failure stores -1 as the exit code. With no child and no cached code, the result is
// also -1.
int ChildProcess::Wait() {
  if (pid_ > 0 && !exit_code_) {
    int status = 0;
    pid_t r;
    while ((r = ::waitpid(pid_, &status, 0)) < 0 && errno == EINTR) {
    }
    exit_code_ = r == pid_ ? ExitCode(status) : -1;
  }
  return exit_code_.value_or(-1);
}

bool ChildProcess::Signal(int signal) {
  if (pid_ <= 0 || exit_code_) return false;
  // With its own group, the negative pid signals the whole group. Once the exit code is known,
  // nothing is sent.
  return ::kill(group_ ? -pid_ : pid_, signal) == 0;
}

bool StartProcess(const std::string& program, const std::vector<std::string>& arguments,
                  const ProcessOptions& options, std::string* error) {
  // The child object's end leaves the program running and reaps it later.
  return static_cast<bool>(SpawnProcess(program, arguments, options, error));
}

bool StartProcess(const std::string& program, const std::vector<std::string>& arguments,
                  std::string* error) {
  return StartProcess(program, arguments, ProcessOptions{}, error);
}

bool StartProcess(const std::string& program, const std::vector<std::string>& arguments,
                  const std::vector<std::string>& environment, std::string* error) {
  ProcessOptions options;
  options.environment = environment;
  return StartProcess(program, arguments, options, error);
}

}  // namespace kx::platform
