/*
 * Reads and edits profile files while keeping their bytes. Each call loads the whole file into a
 * Document of lines, each holding its raw bytes, line end, decoded text and kind; the encoding is
 * UTF-16LE by its BOM, else UTF-8 when the bytes are valid UTF-8 (with or without BOM), else GBK.
 * Readers load the file afresh and match section and key names without regard to case, the first
 * match winning. Writers go through Modify, which under a process-wide mutex loads, applies a
 * change, rebuilds the bytes from the untouched raw lines, and swaps the file in by rename.
 */
#include "clientlib/ini_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>

#include "clientlib/log.h"
#include "clientlib/text_codec.h"

namespace kx {
namespace {

namespace fs = std::filesystem;

// Far above any real profile file; a larger file is not ours to rewrite.
constexpr off_t kMaxFileSize = 16 * 1024 * 1024;

// For Utf16Le, raw already holds UTF-8 text, and Serialize turns the whole body back into UTF-16
// on write; for Gbk, raw holds the GBK bytes.
enum class Encoding { Utf8, Gbk, Utf16Le };

// Other lines are neither blank, comment, section nor key, but WriteString still treats them as
// section content when it places a new key.
enum class Kind { Blank, Comment, Section, Key, Other };

// raw is written back as it is unless SetLineText replaces the line, so lines that were not edited
// keep their exact bytes.
struct Line {
  std::string raw;   // the line's bytes without its line end (UTF-16 files: the UTF-8 text)
  std::string eol;   // "\n", "\r\n" or "" (last line without a line end)
  std::string text;  // decoded UTF-8 text of raw
  Kind kind = Kind::Other;
  std::string name;   // section or key name, trimmed
  std::string value;  // value, trimmed, quotes kept
};

struct Document {
  Encoding encoding = Encoding::Utf8;
  std::string bom;
  std::vector<Line> lines;
  std::string eol = "\n";  // line end used for new lines
};

// Missing is kept apart from Unreadable because a writer may create a missing file but must leave
// an unreadable one alone, while readers treat both as absent.
enum class LoadResult { Ok, Missing, Unreadable };

// Checks run in order: a comment before a section and a section before a key, so ";a=b" is a
// comment and "[x]=y" is section "x".
void Classify(Line& line) {
  std::string_view t = TrimView(line.text);
  line.name.clear();
  line.value.clear();
  if (t.empty()) {
    line.kind = Kind::Blank;
  } else if (t.front() == ';') {
    line.kind = Kind::Comment;
  } else if (size_t close = t.rfind(']'); t.front() == '[' && close != std::string_view::npos) {
    line.kind = Kind::Section;
    line.name = Trim(t.substr(1, close - 1));
  } else if (size_t eq = t.find('='); eq != std::string_view::npos && eq > 0) {
    line.kind = Kind::Key;
    line.name = Trim(t.substr(0, eq));
    // Quotes stay in value; Lookup strips a matching pair.
    line.value = Trim(t.substr(eq + 1));
    if (line.name.empty()) line.kind = Kind::Other;
  } else {
    line.kind = Kind::Other;
  }
}

std::string Decode(std::string_view raw, Encoding enc) {
  return enc == Encoding::Gbk ? GbkToUtf8(raw) : std::string(raw);
}

std::string Encode(std::string_view text, Encoding enc) {
  return enc == Encoding::Gbk ? Utf8ToGbk(text) : std::string(text);
}

// Splits on '\n' and moves a '\r' just before it into eol; for example "a\r\nb" gives "a" with
// "\r\n" and "b" with "". A body ending in "\n" adds no empty last line, and an empty body gives
// no lines.
void SplitLines(std::string_view body, Document& doc) {
  bool eol_seen = false;
  size_t pos = 0;
  while (pos < body.size()) {
    size_t nl = body.find('\n', pos);
    Line line;
    std::string_view seg = body.substr(pos, nl == std::string_view::npos ? body.size() - pos
                                                                          : nl - pos);
    if (nl != std::string_view::npos) {
      if (!seg.empty() && seg.back() == '\r') {
        seg.remove_suffix(1);
        line.eol = "\r\n";
      } else {
        line.eol = "\n";
      }
      // The first line end found becomes the one used for inserted lines, so they match the file's
      // style.
      if (!eol_seen) doc.eol = line.eol;
      eol_seen = true;
      pos = nl + 1;
    } else {
      pos = body.size();
    }
    line.raw = std::string(seg);
    line.text = Decode(seg, doc.encoding);
    Classify(line);
    doc.lines.push_back(std::move(line));
  }
}

// Bytes are paired low byte first; an odd last byte is left out because units has size/2 elements.
std::string Utf16LeBytesToUtf8(std::string_view bytes) {
  std::u16string units(bytes.size() / 2, u'\0');
  for (size_t i = 0; i < units.size(); ++i)
    units[i] = static_cast<char16_t>(static_cast<uint8_t>(bytes[2 * i]) |
                                     (static_cast<uint8_t>(bytes[2 * i + 1]) << 8));
  return Utf16ToUtf8(units);
}

// The UTF-16LE BOM is tested before the UTF-8 one. After it, every line's raw and text hold the
// same UTF-8 string.
void ParseBytes(std::string_view bytes, Document& doc) {
  if (bytes.starts_with("\xFF\xFE")) {
    doc.encoding = Encoding::Utf16Le;
    doc.bom = "\xFF\xFE";
    std::string utf8 = Utf16LeBytesToUtf8(bytes.substr(2));
    SplitLines(utf8, doc);
    return;
  }
  if (bytes.starts_with("\xEF\xBB\xBF")) {
    doc.bom = "\xEF\xBB\xBF";
    bytes.remove_prefix(3);
  }
  // Pure ASCII is valid UTF-8, so it is read and written as UTF-8.
  doc.encoding = IsValidUtf8(bytes) ? Encoding::Utf8 : Encoding::Gbk;
  SplitLines(bytes, doc);
}

LoadResult ReadAll(const fs::path& path, std::string& bytes, std::string& error) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // Any other open failure is reported as Unreadable, with the system's error text.
    if (errno == ENOENT || errno == ENOTDIR) return LoadResult::Missing;
    error = std::strerror(errno);
    return LoadResult::Unreadable;
  }
  struct stat st {};
  LoadResult result = LoadResult::Ok;
  if (fstat(fd, &st) != 0) {
    error = std::strerror(errno);
    result = LoadResult::Unreadable;
  } else if (!S_ISREG(st.st_mode)) {
    error = "not a regular file";
    result = LoadResult::Unreadable;
  } else if (st.st_size > kMaxFileSize) {
    error = "file too large";
    result = LoadResult::Unreadable;
  } else {
    bytes.clear();
    char buf[65536];
    for (;;) {
      ssize_t n = ::read(fd, buf, sizeof buf);
      // An interrupted read is retried rather than treated as an error.
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        error = std::strerror(errno);
        result = LoadResult::Unreadable;
        break;
      }
      if (n == 0) break;
      bytes.append(buf, static_cast<size_t>(n));
      // The limit is checked again while reading because the file may have grown since fstat.
      if (bytes.size() > static_cast<size_t>(kMaxFileSize)) {
        error = "file too large";
        result = LoadResult::Unreadable;
        break;
      }
    }
  }
  ::close(fd);
  return result;
}

LoadResult Load(const fs::path& path, Document& doc, std::string& error) {
  std::string bytes;
  LoadResult r = ReadAll(path, bytes, error);
  if (r == LoadResult::Ok) ParseBytes(bytes, doc);
  return r;
}

// Index of the first section header of that name, or npos.
size_t FindSection(const Document& doc, std::string_view section) {
  for (size_t i = 0; i < doc.lines.size(); ++i)
    if (doc.lines[i].kind == Kind::Section && EqualsNoCase(doc.lines[i].name, section)) return i;
  return std::string::npos;
}

// One past the last line of the section whose header is at `header`.
size_t SectionEnd(const Document& doc, size_t header) {
  // It stops at the next header or at the end. Lines before the first header belong to no section
  // and are never searched.
  size_t i = header + 1;
  while (i < doc.lines.size() && doc.lines[i].kind != Kind::Section) ++i;
  return i;
}

// Only the first section of that name is searched, so with "[A] x=1" and later "[a] y=2", key y of
// section "a" is not found.
size_t FindKey(const Document& doc, size_t header, std::string_view key) {
  size_t end = SectionEnd(doc, header);
  for (size_t i = header + 1; i < end; ++i)
    if (doc.lines[i].kind == Kind::Key && EqualsNoCase(doc.lines[i].name, key)) return i;
  return std::string::npos;
}

std::optional<std::string> Lookup(const fs::path& path, std::string_view section,
                                  std::string_view key) {
  Document doc;
  std::string error;
  // Any load failure, a missing file included, counts as not found, so callers fall back to their
  // default.
  if (Load(path, doc, error) != LoadResult::Ok) return std::nullopt;
  size_t s = FindSection(doc, section);
  if (s == std::string::npos) return std::nullopt;
  size_t k = FindKey(doc, s, key);
  if (k == std::string::npos) return std::nullopt;
  std::string v = doc.lines[k].value;
  // The quotes come off only when they are a matching pair of one kind: 'a' gives a, "a' stays as
  // it is, and a lone quote character stays too.
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
    v = v.substr(1, v.size() - 2);
  return v;
}

void SetLineText(Document& doc, Line& line, std::string text) {
  // For Utf16Le, Encode returns the UTF-8 text unchanged, which is the form raw holds in that
  // encoding.
  line.raw = Encode(text, doc.encoding);
  line.text = std::move(text);
  Classify(line);
}

void InsertLine(Document& doc, size_t at, std::string text) {
  // A last line without a line end gets one first, so the new line does not join it.
  if (at > 0 && doc.lines[at - 1].eol.empty()) doc.lines[at - 1].eol = doc.eol;
  Line line;
  // A new line always carries a line end, so a file appended to ends with one.
  line.eol = doc.eol;
  SetLineText(doc, line, std::move(text));
  doc.lines.insert(doc.lines.begin() + static_cast<std::ptrdiff_t>(at), std::move(line));
}

// A GBK file cannot hold every character. Rather than turning the new text
// into question marks, the file is rewritten as UTF-8 (which is read back the
// same way), so nothing the caller stored is lost.
void KeepRepresentable(Document& doc, std::string_view text) {
  if (doc.encoding != Encoding::Gbk) return;
  // The text counts as representable only when its GBK round trip gives back the same UTF-8.
  if (GbkToUtf8(Utf8ToGbk(text)) == text) return;
  doc.encoding = Encoding::Utf8;
  // Every raw is reset from its decoded text because the GBK lines held GBK bytes.
  for (Line& line : doc.lines) line.raw = line.text;
}

// Joins each raw with its eol; for UTF-16 the joined UTF-8 body is converted and written low byte
// first after the BOM.
std::string Serialize(const Document& doc) {
  std::string body;
  for (const Line& line : doc.lines) {
    body += line.raw;
    body += line.eol;
  }
  if (doc.encoding != Encoding::Utf16Le) return doc.bom + body;
  std::u16string units = Utf8ToUtf16(body);
  std::string out = doc.bom;
  out.reserve(out.size() + units.size() * 2);
  for (char16_t u : units) {
    out.push_back(static_cast<char>(u & 0xFF));
    out.push_back(static_cast<char>(u >> 8));
  }
  return out;
}

// Partial writes are continued; a write of zero bytes counts as failure so the loop cannot spin.
bool WriteFully(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Writes the new content beside the file and renames it over the file, so a
// reader or a crash sees either the whole old or the whole new file.
bool ReplaceFile(const fs::path& path, std::string_view bytes, std::string& error) {
  static std::atomic<unsigned> counter{0};
  fs::path target = path;
  std::error_code ec;
  // A symbolic link is resolved so the rename replaces the file it points to and the link stays a
  // link.
  if (fs::is_symlink(path, ec)) {
    fs::path resolved = fs::weakly_canonical(path, ec);
    if (!ec) target = resolved;
  }
  fs::path dir = target.parent_path();
  if (dir.empty()) dir = ".";
  struct stat st {};
  bool existed = ::stat(target.c_str(), &st) == 0;
  // An existing file keeps its permission bits; a new one asks for 0666, from which open removes
  // the umask bits.
  mode_t mode = existed ? (st.st_mode & 07777) : 0666;
  // The temporary file sits in the same directory so rename stays within one filesystem; the
  // process id and the counter keep names apart between processes and between calls.
  fs::path tmp = dir / ("." + target.filename().string() + ".tmp-" + std::to_string(::getpid()) +
                        "-" + std::to_string(counter.fetch_add(1)));
  // O_EXCL never reuses a file that already exists under that name.
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) {
    error = std::string("cannot create ") + tmp.string() + ": " + std::strerror(errno);
    return false;
  }
  bool ok = WriteFully(fd, bytes);
  // open applied the umask to mode, so fchmod restores the old file's exact bits.
  if (ok && existed) (void)::fchmod(fd, mode);
  // The data reaches the disk before the rename makes it visible under the file's name.
  if (ok) ok = ::fsync(fd) == 0;
  if (!ok) error = std::string("cannot write ") + tmp.string() + ": " + std::strerror(errno);
  if (::close(fd) != 0 && ok) {
    ok = false;
    error = std::string("cannot write ") + tmp.string() + ": " + std::strerror(errno);
  }
  if (ok && ::rename(tmp.c_str(), target.c_str()) != 0) {
    ok = false;
    error = std::string("cannot replace ") + target.string() + ": " + std::strerror(errno);
  }
  // On any failure the temporary file is removed and the original is left as it was.
  if (!ok) {
    ::unlink(tmp.c_str());
    return false;
  }
  // Syncing the directory makes the rename itself durable; a failure here is ignored because the
  // file has already been replaced.
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    (void)::fsync(dfd);
    ::close(dfd);
  }
  return true;
}

bool HasLineBreakOrZero(std::string_view s) {
  // The length of 3 keeps the NUL in the set, where a plain string literal would end before it.
  return s.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

// A name that would read back as another name (or not at all) is refused.
bool ValidSectionName(std::string_view s) {
  // Names with blanks at either end are refused because Classify trims them, so they would read
  // back as different names.
  return !s.empty() && !HasLineBreakOrZero(s) && s.find(']') == std::string_view::npos &&
         TrimView(s).size() == s.size();
}

bool ValidKeyName(std::string_view s) {
  // An '=' would end the key early, and a leading ';' or '[' would read back as a comment or a
  // section.
  return !s.empty() && !HasLineBreakOrZero(s) && s.find('=') == std::string_view::npos &&
         s.front() != ';' && s.front() != '[' && TrimView(s).size() == s.size();
}

// One read-modify-write at a time within the process.
std::mutex& WriteMutex() {
  static std::mutex m;
  return m;
}

// When change returns false nothing is written, so a missing file stays missing, and the answer is
// true. A missing file loads as an empty document that change may fill.
template <typename Change>
bool Modify(const fs::path& path, std::string_view method, Change change) {
  std::lock_guard lock(WriteMutex());
  Document doc;
  std::string error;
  LoadResult r = Load(path, doc, error);
  if (r == LoadResult::Unreadable) {
    WriteLog(nullptr, "IniFile", method,
             "cannot read " + path.string() + ": " + error + "; file left unchanged");
    return false;
  }
  if (!change(doc)) return true;  // nothing to change
  if (!ReplaceFile(path, Serialize(doc), error)) {
    WriteLog(nullptr, "IniFile", method, error);
    return false;
  }
  return true;
}

}  // namespace

// Decimal values must fit int32_t, while hex values take any 32 bits and wrap. Reading stops at
// the first non-digit: "12abc" is 12 and "0x" is 0, because without a hex digit after "x" the text
// is decimal and stops at 'x'. "2147483648" fails, while "-2147483648" and "-0x1" (-1) succeed.
bool ParseProfileInteger(std::string_view text, int32_t& value) {
  std::string_view t = TrimView(text);
  bool negative = false;
  if (!t.empty() && (t.front() == '+' || t.front() == '-')) {
    negative = t.front() == '-';
    t.remove_prefix(1);
  }
  int base = 10;
  if (t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X') &&
      std::isxdigit(static_cast<unsigned char>(t[2]))) {
    base = 16;
    t.remove_prefix(2);
  }
  uint64_t n = 0;
  size_t digits = 0;
  for (char c : t) {
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (base == 16 && c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (base == 16 && c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else break;
    n = n * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
    // The check after each digit keeps n far from the uint64_t limit.
    if (n > 0xFFFFFFFFull) return false;
    ++digits;
  }
  if (digits == 0) return false;
  if (base == 16) {
    // "0xFFFFFFFF" is -1, as a 32-bit pattern.
    uint32_t bits = static_cast<uint32_t>(n);
    // Negation in unsigned arithmetic wraps modulo 2^32.
    if (negative) bits = 0u - bits;
    value = static_cast<int32_t>(bits);
    return true;
  }
  if (negative ? n > 0x80000000ull : n > 0x7FFFFFFFull) return false;
  // Negating in int64_t first lets -2147483648 be formed without overflow.
  value = negative ? static_cast<int32_t>(-static_cast<int64_t>(n)) : static_cast<int32_t>(n);
  return true;
}

std::string IniFile::ReadString(std::string_view section, std::string_view key,
                                std::string_view default_value) const {
  std::optional<std::string> v = Lookup(path_, section, key);
  return v ? *v : std::string(default_value);
}

int32_t IniFile::ReadInteger(std::string_view section, std::string_view key,
                             int32_t default_value) const {
  std::optional<std::string> v = Lookup(path_, section, key);
  int32_t n = 0;
  // A value that does not parse also gives the default.
  if (v && ParseProfileInteger(*v, n)) return n;
  return default_value;
}

bool IniFile::SectionExists(std::string_view section) const {
  Document doc;
  std::string error;
  return Load(path_, doc, error) == LoadResult::Ok && FindSection(doc, section) != std::string::npos;
}

bool IniFile::ValueExists(std::string_view section, std::string_view key) const {
  return Lookup(path_, section, key).has_value();
}

std::vector<std::string> IniFile::ReadSection(std::string_view section) const {
  std::vector<std::string> keys;
  Document doc;
  std::string error;
  if (Load(path_, doc, error) != LoadResult::Ok) return keys;
  size_t s = FindSection(doc, section);
  if (s == std::string::npos) return keys;
  size_t end = SectionEnd(doc, s);
  for (size_t i = s + 1; i < end; ++i) {
    if (doc.lines[i].kind != Kind::Key) continue;
    bool seen = false;
    // Names repeated with other casing are listed once, in the spelling of their first line and in
    // file order.
    for (const auto& k : keys) seen = seen || EqualsNoCase(k, doc.lines[i].name);
    if (!seen) keys.push_back(doc.lines[i].name);
  }
  return keys;
}

std::vector<std::string> IniFile::ReadSections() const {
  std::vector<std::string> names;
  Document doc;
  std::string error;
  if (Load(path_, doc, error) != LoadResult::Ok) return names;
  for (const Line& line : doc.lines) {
    if (line.kind != Kind::Section) continue;
    bool seen = false;
    // Every header counts here, though lookups only ever use the first of a name.
    for (const auto& n : names) seen = seen || EqualsNoCase(n, line.name);
    if (!seen) names.push_back(line.name);
  }
  return names;
}

bool IniFile::WriteString(std::string_view section, std::string_view key, std::string_view value) {
  // Checked before Modify takes the lock, so a refused write never touches the file; the value may
  // still hold '=' or ';'.
  if (!ValidSectionName(section) || !ValidKeyName(key) || HasLineBreakOrZero(value)) {
    WriteLog(nullptr, "IniFile", "WriteString",
             "refused to write [" + std::string(section) + "] " + std::string(key) + " to " +
                 path_.string() + ": name or value cannot be stored in a profile file");
    return false;
  }
  return Modify(path_, "WriteString", [&](Document& doc) {
    size_t s = FindSection(doc, section);
    std::string keep_key(key);
    if (s != std::string::npos) {
      size_t k = FindKey(doc, s, key);
      // The existing spelling of the key is kept, so writing "PORT" over "Port=1" gives "Port=2".
      if (k != std::string::npos) keep_key = doc.lines[k].name;
    }
    std::string text = keep_key + "=" + std::string(value);
    KeepRepresentable(doc, text);
    // Both texts are checked before anything is inserted, so a switch to UTF-8 also covers a new
    // header.
    KeepRepresentable(doc, "[" + std::string(section) + "]");
    if (s == std::string::npos) {
      // A missing section is appended at the end of the file, header first.
      size_t at = doc.lines.size();
      InsertLine(doc, at, "[" + std::string(section) + "]");
      InsertLine(doc, at + 1, std::move(text));
      return true;
    }
    size_t k = FindKey(doc, s, key);
    if (k != std::string::npos) {
      // A line that already reads exactly "key=value" is not rewritten, but "Port = 2" differs
      // from "Port=2" and is rewritten in the compact form.
      if (doc.lines[k].text == text) return false;
      SetLineText(doc, doc.lines[k], std::move(text));
      return true;
    }
    // A new key goes after the section's last key, ahead of blank lines and
    // comments that introduce the next section.
    size_t end = SectionEnd(doc, s);
    // In a section with no keys or Other lines, the key goes right after the header.
    size_t at = s + 1;
    for (size_t i = s + 1; i < end; ++i)
      if (doc.lines[i].kind == Kind::Key || doc.lines[i].kind == Kind::Other) at = i + 1;
    InsertLine(doc, at, std::move(text));
    return true;
  });
}

bool IniFile::WriteInteger(std::string_view section, std::string_view key, int32_t value) {
  return WriteString(section, key, std::to_string(value));
}

// Only the first matching key of the first matching section is removed.
bool IniFile::DeleteKey(std::string_view section, std::string_view key) {
  return Modify(path_, "DeleteKey", [&](Document& doc) {
    size_t s = FindSection(doc, section);
    if (s == std::string::npos) return false;
    size_t k = FindKey(doc, s, key);
    if (k == std::string::npos) return false;
    doc.lines.erase(doc.lines.begin() + static_cast<std::ptrdiff_t>(k));
    return true;
  });
}

bool IniFile::EraseSection(std::string_view section) {
  return Modify(path_, "EraseSection", [&](Document& doc) {
    size_t s = FindSection(doc, section);
    if (s == std::string::npos) return false;
    size_t end = SectionEnd(doc, s);
    // The erase runs from the header up to the next header, so blank lines and comments at the end
    // of the section go too.
    doc.lines.erase(doc.lines.begin() + static_cast<std::ptrdiff_t>(s),
                    doc.lines.begin() + static_cast<std::ptrdiff_t>(end));
    return true;
  });
}

}  // namespace kx
