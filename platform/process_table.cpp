/*
 * Builds a list of the machine's processes from a /proc-style folder. ProcessSnapshot gathers the
 * numeric entry names, sorts them and passes each to ReadProcessEntry. That function needs the
 * stat file for the parent id, then takes the executable name from the exe link, cmdline or comm,
 * in that order. A process whose stat file is gone or cannot be parsed is dropped, so processes
 * that end during the walk do not stop it.
 */
#include "platform/process_table.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <climits>
#include <fstream>
#include <iterator>

namespace kx::platform {
namespace {

// Only a whole non-negative decimal text passes, so ".", "..", "self" and "12a" are rejected; this
// is what keeps non-process entries out of the snapshot.
std::optional<int32_t> ParseId(std::string_view text) {
  int32_t value = 0;
  const char* end = text.data() + text.size();
  auto [p, ec] = std::from_chars(text.data(), end, value);
  if (ec != std::errc() || p != end || value < 0) return std::nullopt;
  return value;
}

std::optional<std::string> ReadSmallFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text;
  char buf[4096];
  // /proc files report size 0: read in pieces, at most 64 KiB.
  while (in.read(buf, sizeof buf) || in.gcount() > 0) {
    text.append(buf, static_cast<size_t>(in.gcount()));
    if (text.size() >= 65536) break;
  }
  return text;
}

std::string FileNamePart(std::string_view path) {
  const size_t slash = path.find_last_of('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

}  // namespace

std::optional<int32_t> ParentFromStat(std::string_view stat_text) {
  const size_t close = stat_text.rfind(')');
  if (close == std::string_view::npos) return std::nullopt;
  // After ") ": state, then the parent id.
  std::string_view rest = stat_text.substr(close + 1);
  auto next_field = [&rest]() -> std::string_view {
    while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
    const size_t end = std::min(rest.find(' '), rest.size());
    std::string_view field = rest.substr(0, end);
    rest.remove_prefix(end);
    return field;
  };
  // The first field after the last ')' is the state and is skipped; an empty one means the text
  // ends at ')'. For "12 (a) b) S 1 ..." the fields read are "S", then "1".
  if (next_field().empty()) return std::nullopt;
  return ParseId(next_field());
}

std::optional<ProcessEntry> ReadProcessEntry(std::string_view proc_root, int32_t pid) {
  const std::string dir = std::string(proc_root) + "/" + std::to_string(pid);
  const auto stat = ReadSmallFile(dir + "/stat");
  if (!stat) return std::nullopt;
  const auto parent = ParentFromStat(*stat);
  if (!parent) return std::nullopt;

  ProcessEntry e;
  e.ProcessId = pid;
  e.ParentProcessId = *parent;

  char link[PATH_MAX];
  const ssize_t n = readlink((dir + "/exe").c_str(), link, sizeof link - 1);
  // When the link cannot be read (n <= 0), ExePath stays empty and the name falls back to cmdline.
  if (n > 0) {
    std::string path(link, static_cast<size_t>(n));
    // A replaced executable still runs under its old name.
    constexpr std::string_view kDeleted = " (deleted)";
    if (path.size() > kDeleted.size() && path.ends_with(kDeleted))
      path.resize(path.size() - kDeleted.size());
    e.ExePath = path;
    e.ExeFile = FileNamePart(path);
  }
  if (e.ExeFile.empty()) {
    if (auto cmdline = ReadSmallFile(dir + "/cmdline"); cmdline && !cmdline->empty())
      e.ExeFile = FileNamePart(std::string_view(cmdline->c_str()));
  }
  if (e.ExeFile.empty()) {
    if (auto comm = ReadSmallFile(dir + "/comm")) {
      while (!comm->empty() && (comm->back() == '\n' || comm->back() == '\0')) comm->pop_back();
      e.ExeFile = *comm;
    }
  }
  return e;
}

std::vector<ProcessEntry> ProcessSnapshot(std::string_view proc_root) {
  std::vector<int32_t> ids;
  if (DIR* d = opendir(std::string(proc_root).c_str())) {
    while (const dirent* entry = readdir(d)) {
      if (auto id = ParseId(entry->d_name)) ids.push_back(*id);
    }
    closedir(d);
  }
  // Sorting gives ascending ids whatever order readdir returns.
  std::sort(ids.begin(), ids.end());
  std::vector<ProcessEntry> out;
  out.reserve(ids.size());
  for (int32_t id : ids) {
    if (auto e = ReadProcessEntry(proc_root, id)) out.push_back(std::move(*e));
  }
  return out;
}

}  // namespace kx::platform
