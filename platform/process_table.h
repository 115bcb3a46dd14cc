// The processes of the machine, as a snapshot walked from first to last: the
// stand-in for a tool-help process snapshot, read from /proc.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kx::platform {

struct ProcessEntry {
  int32_t ProcessId = 0;
  int32_t ParentProcessId = 0;
  // File-name part of the executable ("ZIReze_ZENTA", "nautilus").
  std::string ExeFile;
  // Full path of the executable; empty when it cannot be read (a process of
  // another user, a kernel thread).
  std::string ExePath;
};

// Every process under `proc_root`, in ascending process id. Processes that
// end while the folder is walked are left out.
std::vector<ProcessEntry> ProcessSnapshot(std::string_view proc_root = "/proc");

// One process from the files of proc_root/<pid>; nullopt when it is gone or
// its stat file cannot be understood. The executable name comes from the exe
// link, else from the first word of cmdline, else from comm.
std::optional<ProcessEntry> ReadProcessEntry(std::string_view proc_root, int32_t pid);

// The parent id in the text of a /proc/<pid>/stat file. The command name in
// parentheses may itself hold blanks and ')', so the fields are counted from
// the last ')'.
std::optional<int32_t> ParentFromStat(std::string_view stat_text);

}  // namespace kx::platform
