/*
 * Writes each debug entry as one line into a per-day file in a folder chosen once per process.
 * DebugLog builds the stamped line first, then under g_mutex opens the day's file when none is
 * open or the date has changed, prunes this program's older dated files, and writes the line. The
 * folder is chosen on first use and cached. A test clock set through DebugLogSetClock replaces the
 * system clock under its own mutex.
 */
#include "kxdebuglog.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>

namespace {

// Guards g_folder, g_folder_ready, g_fd and g_fd_day. Folder() takes no lock itself, so every
// caller must already hold this mutex (DebugLog and DebugLogFolder do).
std::mutex g_mutex;
std::string g_folder;
bool g_folder_ready = false;
int g_fd = -1;
// Built as year*10000 + month*100 + day, so a plain integer comparison orders days by date.
int g_fd_day = -1;  // yyyymmdd of the open file

std::mutex g_clock_mutex;
DebugLogClock g_clock = nullptr;
void* g_clock_context = nullptr;

// The test clock runs while g_clock_mutex is held, so it must not call DebugLogSetClock; that
// std::mutex is not recursive.
void CurrentTime(struct timespec* now) {
  {
    std::lock_guard<std::mutex> lock(g_clock_mutex);
    if (g_clock) {
      g_clock(g_clock_context, now);
      return;
    }
  }
  clock_gettime(CLOCK_REALTIME, now);
}

// Creates every prefix ending at a '/', then the whole path. The search starts at pos + 1, so a
// leading '/' never yields an empty prefix. For "/a/b" it makes "/a", then "/a/b". EEXIST is
// tolerated, and the final stat rejects a path that exists as a file.
bool MakeDirs(const std::string& path) {
  if (path.empty()) return false;
  std::string partial;
  size_t pos = 0;
  while (pos != std::string::npos) {
    pos = path.find('/', pos + 1);
    partial = path.substr(0, pos);
    if (partial.empty()) continue;
    if (mkdir(partial.c_str(), 0755) != 0 && errno != EEXIST) return false;
  }
  struct stat st{};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool UsableFolder(const std::string& path) {
  return MakeDirs(path) && access(path.c_str(), W_OK) == 0;
}

std::string ProgramPath() {
  char buf[PATH_MAX];
  // readlink does not zero-terminate, so the string is built from the returned length. Failure
  // gives an empty path.
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return {};
  return std::string(buf, static_cast<size_t>(n));
}

std::string ProgramName() {
  std::string p = ProgramPath();
  size_t slash = p.rfind('/');
  std::string name = slash == std::string::npos ? p : p.substr(slash + 1);
  return name.empty() ? "program" : name;
}

std::string ChooseFolder() {
  if (const char* env = std::getenv("KXDEBUGLOG_DIR"); env && *env) {
    if (UsableFolder(env)) return env;
  }
  // Installation root: the parent of the folder that holds the program.
  std::string exe = ProgramPath();
  size_t slash = exe.rfind('/');
  if (slash != std::string::npos && slash > 0) {
    std::string bin = exe.substr(0, slash);
    size_t slash2 = bin.rfind('/');
    // "/opt/k/bin/app" gives root "/opt/k" and log "/opt/k/Log". A program in "/bin" gives an
    // empty root and "/Log". The slash > 0 test skips a program that sits directly in "/".
    std::string root = slash2 == std::string::npos ? std::string() : bin.substr(0, slash2);
    std::string log = root + "/Log";
    if (UsableFolder(log)) return log;
  }
  std::string state;
  if (const char* xdg = std::getenv("XDG_STATE_HOME"); xdg && *xdg) {
    state = xdg;
  } else if (const char* home = std::getenv("HOME"); home && *home) {
    state = std::string(home) + "/.local/state";
  } else {
    state = "/tmp";
  }
  std::string log = state + "/kestrix/Log";
  if (UsableFolder(log)) return log;
  // Last resort, returned without checking that it is writable.
  return "/tmp";
}

const std::string& Folder() {
  if (!g_folder_ready) {
    g_folder = ChooseFolder();
    g_folder_ready = true;
  }
  return g_folder;
}

// Appends text, replacing line breaks so that one entry stays one line.
void AppendOneLine(std::string& out, const char* s, int32_t len) {
  if (!s) return;
  // A negative length reads up to the terminating zero. A zero inside the given length also ends
  // the text.
  size_t n = len < 0 ? std::strlen(s) : static_cast<size_t>(len);
  for (size_t i = 0; i < n; ++i) {
    char c = s[i];
    if (c == '\r') out += "\\r";
    else if (c == '\n') out += "\\n";
    else if (c == '\0') break;
    else out += c;
  }
}

// Dated files older than this many days are removed when a new file is
// opened, so a screen that runs for months never fills its disk.
// $KXDEBUGLOG_KEEP_DAYS overrides it; 0 keeps every file.
int KeepDays() {
  if (const char* env = std::getenv("KXDEBUGLOG_KEEP_DAYS"); env && *env) {
    char* end = nullptr;
    // The whole value must be digits. Trailing characters, negatives and values of 100000 or more
    // fall back to 30.
    long v = std::strtol(env, &end, 10);
    if (end && *end == '\0' && v >= 0 && v < 100000) return static_cast<int>(v);
  }
  return 30;
}

// Removes this program's files "<program>_YYYYMMDD.log" dated before
// `oldest_kept` (yyyymmdd). Other programs' files and other names stay.
void PruneOldFiles(const std::string& folder, const std::string& program, int oldest_kept) {
  DIR* dir = opendir(folder.c_str());
  if (!dir) return;
  const std::string prefix = program + "_";
  while (dirent* e = readdir(dir)) {
    std::string name = e->d_name;
    // prefix + 8 date digits + ".log" is 12 characters more than the prefix. A file of another
    // program with a longer name that shares the prefix fails the digit check.
    if (name.size() != prefix.size() + 12 || name.compare(0, prefix.size(), prefix) != 0 ||
        name.compare(name.size() - 4, 4, ".log") != 0)
      continue;
    int date = 0;
    bool digits = true;
    for (size_t i = prefix.size(); i < prefix.size() + 8; ++i) {
      if (name[i] < '0' || name[i] > '9') { digits = false; break; }
      date = date * 10 + (name[i] - '0');
    }
    // yyyymmdd integers order like dates, so a plain < is enough.
    if (digits && date < oldest_kept) unlink((folder + "/" + name).c_str());
  }
  closedir(dir);
}

bool WriteAll(int fd, const std::string& line) {
  const char* p = line.data();
  size_t left = line.size();
  // write may store less than asked, so the loop resumes after the bytes already written. EINTR
  // retries the write.
  while (left > 0) {
    ssize_t w = write(fd, p, left);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += w;
    left -= static_cast<size_t>(w);
  }
  return true;
}

}  // namespace

extern "C" int32_t DebugLog(intptr_t context, const char* source, const char* method,
                            const char* message, int32_t source_len, int32_t method_len,
                            int32_t message_len) {
  struct timespec ts{};
  CurrentTime(&ts);
  struct tm local{};
  localtime_r(&ts.tv_sec, &local);
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d:%02d:%02d.%03ld", local.tm_year + 1900,
                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                ts.tv_nsec / 1000000);
  long tid = syscall(SYS_gettid);

  std::string line;
  line.reserve(128);
  line += stamp;
  char head[64];
  // %#lx prints a nonzero context as "0x1f" and a zero context as "0".
  std::snprintf(head, sizeof head, " [%ld] ctx=%#lx ", tid, static_cast<unsigned long>(context));
  line += head;
  AppendOneLine(line, source, source_len);
  line += " | ";
  AppendOneLine(line, method, method_len);
  line += " | ";
  AppendOneLine(line, message, message_len);
  line += '\n';

  int day = (local.tm_year + 1900) * 10000 + (local.tm_mon + 1) * 100 + local.tm_mday;
  std::lock_guard<std::mutex> lock(g_mutex);
  // If open fails, g_fd stays -1 and the next call tries to open the file again.
  if (g_fd < 0 || g_fd_day != day) {
    if (g_fd >= 0) close(g_fd);
    char name[32];
    std::snprintf(name, sizeof name, "_%08d.log", day);
    std::string path = Folder() + "/" + ProgramName() + name;
    g_fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    g_fd_day = day;
    if (int keep = KeepDays(); keep > 0) {
      // With 30 kept days the cutoff lands on the calendar date 30 days back. Files of that date
      // survive, and only earlier dates are removed.
      time_t cutoff = ts.tv_sec - static_cast<time_t>(keep) * 86400;
      struct tm old{};
      localtime_r(&cutoff, &old);
      PruneOldFiles(Folder(), ProgramName(),
                    (old.tm_year + 1900) * 10000 + (old.tm_mon + 1) * 100 + old.tm_mday);
    }
    // Pruning has already run even when the open failed.
    if (g_fd < 0) return -1;
  }
  return WriteAll(g_fd, line) ? 0 : -1;
}

extern "C" void DebugLogSetClock(DebugLogClock now, void* context) {
  std::lock_guard<std::mutex> lock(g_clock_mutex);
  g_clock = now;
  // A null clock also clears the context, so a stale context is never handed to a later clock.
  g_clock_context = now ? context : nullptr;
}

extern "C" const char* DebugLogFolder(void) {
  std::lock_guard<std::mutex> lock(g_mutex);
  // The pointer stays valid after the lock is released because g_folder is assigned only once.
  return Folder().c_str();
}
