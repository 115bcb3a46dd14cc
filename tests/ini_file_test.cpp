/*
 * Tests IniFile, a reader and writer of INI configuration files, against files in a temporary
 * folder. Reads follow Windows profile rules: section and key names match without regard to case,
 * values are trimmed and lose one pair of enclosing quotes, the first section and first key of a
 * name win, and a missing or unreadable file reads as defaults. Writes change only the lines they
 * touch, keep the file's encoding (UTF-8, GBK or UTF-16) and its line ends, refuse names and
 * values that would add lines, and keep permissions and symbolic links. Reads through an IniFile
 * see the writes made through it.
 */
#include "clientlib/ini_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <random>
#include <thread>
#include <vector>

#include "tests/support/temp_dir.h"

namespace kx {
namespace {

namespace fs = std::filesystem;
using test::ReadFile;
using test::TempDir;
using test::WriteFile;

// A file that has everything a hand-edited or copied file may have.
const char kMessyFile[] =
    "\xEF\xBB\xBF"                      // BOM
    "Orphan=before any section\r\n"     // belongs to no section
    "; comment line\r\n"
    "[ Host ]\r\n"
    "  ip = 10.1.2.3:4002  \r\n"
    "IP1=\r\n"
    "IsTest=10\r\n"
    "no equals sign here\r\n"
    "\x01\x02\xFF garbage\r\n"          // not UTF-8: the whole file reads as GBK
    "IP=second value loses\r\n"
    "Quoted=\"  spaced  \"\r\n"
    "Half=\"open\r\n"
    "Inline=abc ; not a comment\r\n"
    "=no name\r\n"
    "[model]\r\n"
    "count=2\r\n"
    "[HOST]\r\n"
    "User=the duplicate section is not read\r\n"
    "[Empty]\r\n";

// Each case reads with DEFAULT as fallback, so DEFAULT expected means the key counts as absent
// from the first [Host]: an orphan line before any section, a line without '=', and keys of the
// later [HOST].
TEST(IniFile, ReadsWithWindowsRules) {
  TempDir dir;
  WriteFile(dir / "Host.cfg", kMessyFile);
  IniFile ini(dir / "Host.cfg");
  struct Case {
    const char* section;
    const char* key;
    const char* expected;
  } cases[] = {
      {"Host", "IP", "10.1.2.3:4002"},    // trimmed, names without case, first key wins
      {"host", "ip", "10.1.2.3:4002"},
      {"Host", "IP1", ""},                // present and empty: empty, not the default
      {"Host", "Quoted", "  spaced  "},   // matching quotes dropped
      {"Host", "Half", "\"open"},
      {"Host", "Inline", "abc ; not a comment"},
      {"Host", "User", "DEFAULT"},        // only the first [Host] is read
      {"Host", "Orphan", "DEFAULT"},
      {"Host", "no equals sign here", "DEFAULT"},
      {"MODEL", "Count", "2"},
      {"Empty", "x", "DEFAULT"},
      {"Missing", "IP", "DEFAULT"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ini.ReadString(c.section, c.key, "DEFAULT"), c.expected) << c.section << "/" << c.key;
  EXPECT_TRUE(ini.SectionExists("empty"));
  // IP1 exists with an empty value; User exists only in the duplicate section, which is ignored.
  EXPECT_TRUE(ini.ValueExists("Host", "IP1"));
  EXPECT_FALSE(ini.ValueExists("Host", "User"));
  // Keys are listed once each, in file order and in their own spelling; the repeated IP, the
  // nameless =no name and the lines without '=' are left out.
  EXPECT_EQ(ini.ReadSection("host"),
            (std::vector<std::string>{"ip", "IP1", "IsTest", "Quoted", "Half", "Inline"}));
  // Sections keep their first spelling, and the duplicate [HOST] is not listed again.
  EXPECT_EQ(ini.ReadSections(), (std::vector<std::string>{"Host", "model", "Empty"}));
}

TEST(IniFile, MissingOrUnreadableFileGivesDefaults) {
  TempDir dir;
  fs::create_directories(dir / "folder.cfg");
  // A missing file, a directory with the file's name and a path through missing folders all behave
  // as an empty file.
  for (const fs::path& p : {dir / "none.cfg", dir / "folder.cfg", dir / "no" / "such" / "x.cfg"}) {
    IniFile ini(p);
    EXPECT_EQ(ini.ReadString("Host", "IP", "d"), "d") << p;
    EXPECT_EQ(ini.ReadInteger("Host", "IsTest", 7), 7) << p;
    EXPECT_FALSE(ini.SectionExists("Host")) << p;
    EXPECT_TRUE(ini.ReadSections().empty()) << p;
  }
}

// Leading blanks and quotes are skipped and the number ends at the first non-digit. Hex is read as
// 32 bits, so 0xFFFFFFFF wraps to -1 while 0x100000000 gives the default; a decimal beyond the
// int32 range, such as 2147483648, also gives the default. A bare 0x reads as 0, but a bare sign
// or no digits gives the default.
TEST(IniFile, IntegersReadTheLeadingNumber) {
  struct Case {
    const char* text;
    int32_t expected;
  } cases[] = {
      {"10", 10},          {"  42abc", 42},        {"-7", -7},           {"+5", 5},
      {"0x1F", 31},        {"0xFFFFFFFF", -1},     {"\"12\"", 12},       {"2147483647", 2147483647},
      {"-2147483648", INT32_MIN},
      {"abc", -99},        {"", -99},              {"-", -99},           {"0x", 0},
      {"2147483648", -99}, {"99999999999", -99},   {"0x100000000", -99},
  };
  TempDir dir;
  for (const auto& c : cases) {
    // Each case rewrites the file and reads it through a newly built IniFile.
    WriteFile(dir / "a.ini", std::string("[S]\nN=") + c.text + "\n");
    EXPECT_EQ(IniFile(dir / "a.ini").ReadInteger("S", "N", -99), c.expected) << c.text;
  }
  EXPECT_EQ(IniFile(dir / "a.ini").ReadInteger("S", "Missing", -99), -99);
}

TEST(IniFile, WriteKeepsEverythingElseByteForByte) {
  TempDir dir;
  const std::string original =
      "\xEF\xBB\xBF; settings\r\n"
      "[Host]\r\n"
      "ip=1.2.3.4\r\n"
      "Danwei=1001\r\n"
      "\r\n"
      "; module list\r\n"
      "[model]\r\n"
      "count=0";  // no line end at the end of the file
  WriteFile(dir / "Host.cfg", original);
  IniFile ini(dir / "Host.cfg");

  // The existing line keeps its lowercase ip and the header keeps [Host]; only the value changes.
  ASSERT_TRUE(ini.WriteString("HOST", "IP", "5.6.7.8"));  // keeps the key's own spelling
  // A new key goes after the section's last key, ahead of the blank line and comment that follow
  // it.
  ASSERT_TRUE(ini.WriteString("Host", "User", "admin"));  // after the last key of the section
  ASSERT_TRUE(ini.WriteInteger("model", "count", 1));
  // The file had no final line end, so one is added after count=1 before the new line; every new
  // line uses the file's CRLF.
  ASSERT_TRUE(ini.WriteString("model", "1", "VMSCarPlan.so"));
  ASSERT_TRUE(ini.WriteString("Endpoints", "Web", "127.0.0.5:8080"));  // a new section at the end
  EXPECT_EQ(ReadFile(dir / "Host.cfg"),
            "\xEF\xBB\xBF; settings\r\n"
            "[Host]\r\n"
            "ip=5.6.7.8\r\n"
            "Danwei=1001\r\n"
            "User=admin\r\n"
            "\r\n"
            "; module list\r\n"
            "[model]\r\n"
            "count=1\r\n"
            "1=VMSCarPlan.so\r\n"
            "[Endpoints]\r\n"
            "Web=127.0.0.5:8080\r\n");

  // Both names match without case; erasing [model] removes its header and keys but keeps the
  // comment line above it.
  ASSERT_TRUE(ini.DeleteKey("host", "danwei"));
  ASSERT_TRUE(ini.EraseSection("MODEL"));
  EXPECT_EQ(ReadFile(dir / "Host.cfg"),
            "\xEF\xBB\xBF; settings\r\n"
            "[Host]\r\n"
            "ip=5.6.7.8\r\n"
            "User=admin\r\n"
            "\r\n"
            "; module list\r\n"
            "[Endpoints]\r\n"
            "Web=127.0.0.5:8080\r\n");
  // Only the file itself is left in the folder: no temporary files.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(IniFile, NewFileIsUtf8AndEmptyValueReadsEmpty) {
  TempDir dir;
  IniFile ini(dir / "new.cfg");
  ASSERT_TRUE(ini.WriteString("Host", "User", "张三"));
  ASSERT_TRUE(ini.WriteString("Host", "IP", ""));
  // A file created by a write gets no BOM and plain LF line ends.
  EXPECT_EQ(ReadFile(dir / "new.cfg"), "[Host]\nUser=张三\nIP=\n");
  EXPECT_EQ(ini.ReadString("Host", "IP", "default"), "");
}

TEST(IniFile, GbkFileIsReadAndWrittenBackInGbk) {
  TempDir dir;
  // "; 考场配置", [Host], User=张三 in GBK.
  const std::string gbk_comment = "; \xBF\xBC\xB3\xA1\xC5\xE4\xD6\xC3";
  const std::string original = gbk_comment + "\r\n[Host]\r\nUser=\xD5\xC5\xC8\xFD\r\n";
  WriteFile(dir / "Host.cfg", original);
  IniFile ini(dir / "Host.cfg");
  EXPECT_EQ(ini.ReadString("Host", "User", ""), "张三");

  ASSERT_TRUE(ini.WriteString("Host", "Danwei", "驾校"));
  // The new key is encoded in GBK like the rest of the file, and CRLF line ends are kept.
  EXPECT_EQ(ReadFile(dir / "Host.cfg"), original + "Danwei=\xBC\xDD\xD0\xA3\r\n");  // 驾校 in GBK
  EXPECT_EQ(ini.ReadString("Host", "Danwei", ""), "驾校");

  // A character GBK cannot hold: the file becomes UTF-8 rather than losing it.
  ASSERT_TRUE(ini.WriteString("Host", "User", "张三😀"));
  // The whole file, comment included, is re-encoded into UTF-8, still with CRLF line ends.
  EXPECT_EQ(ReadFile(dir / "Host.cfg"), "; 考场配置\r\n[Host]\r\nUser=张三😀\r\nDanwei=驾校\r\n");
  EXPECT_EQ(ini.ReadString("Host", "User", ""), "张三😀");
}

TEST(IniFile, Utf16FileKeepsItsEncoding) {
  TempDir dir;
  // Builds little-endian UTF-16 with its FF FE mark, two bytes per char16_t; every character used
  // here fits one code unit.
  auto utf16 = [](std::u16string_view s) {
    std::string out = "\xFF\xFE";
    for (char16_t c : s) {
      out.push_back(static_cast<char>(c & 0xFF));
      out.push_back(static_cast<char>(c >> 8));
    }
    return out;
  };
  WriteFile(dir / "u.cfg", utf16(u"[Host]\r\nUser=张三\r\n"));
  IniFile ini(dir / "u.cfg");
  EXPECT_EQ(ini.ReadString("Host", "User", ""), "张三");
  ASSERT_TRUE(ini.WriteString("Host", "IP", "1.2.3.4"));
  // The written file is still little-endian UTF-16 with the mark and CRLF ends.
  EXPECT_EQ(ReadFile(dir / "u.cfg"), utf16(u"[Host]\r\nUser=张三\r\nIP=1.2.3.4\r\n"));
}

TEST(IniFile, RefusedWritesLeaveTheFileAsItWas) {
  TempDir dir;
  const std::string original = "[Host]\nIP=1.2.3.4\n";
  WriteFile(dir / "Host.cfg", original);
  IniFile ini(dir / "Host.cfg");
  // A line break would smuggle extra lines (keys, sections) into the file.
  EXPECT_FALSE(ini.WriteString("Host", "User", "x\n[Host]\nIP=6.6.6.6"));
  EXPECT_FALSE(ini.WriteString("Host", "User", "x\ry"));
  // An '=' in a key, ']' in a section name, an empty key or a key with an edge blank would not
  // read back as written, so these are refused too.
  EXPECT_FALSE(ini.WriteString("Host", "A=B", "x"));
  EXPECT_FALSE(ini.WriteString("Ho]st", "User", "x"));
  EXPECT_FALSE(ini.WriteString("Host", "", "x"));
  EXPECT_FALSE(ini.WriteString("Host", " User", "x"));
  // None of the refused calls changed the file.
  EXPECT_EQ(ReadFile(dir / "Host.cfg"), original);

  // Missing folder, and a path that exists but is no file.
  EXPECT_FALSE(IniFile(dir / "Conf" / "Host.cfg").WriteString("Host", "User", "x"));
  EXPECT_FALSE(fs::exists(dir / "Conf"));
  fs::create_directories(dir / "dir.cfg");
  EXPECT_FALSE(IniFile(dir / "dir.cfg").WriteString("Host", "User", "x"));
  EXPECT_TRUE(fs::is_directory(dir / "dir.cfg"));
}

TEST(IniFile, WriteKeepsPermissionsAndFollowsLinks) {
  TempDir dir;
  WriteFile(dir / "real.cfg", "[Host]\n");
  ASSERT_EQ(chmod((dir / "real.cfg").c_str(), 0600), 0);
  // A relative target, resolved against the link's own folder.
  fs::create_symlink("real.cfg", dir / "link.cfg");
  // The write goes through the link into real.cfg: the link stays a link and real.cfg keeps mode
  // 0600.
  ASSERT_TRUE(IniFile(dir / "link.cfg").WriteString("Host", "User", "a"));
  EXPECT_TRUE(fs::is_symlink(dir / "link.cfg"));
  EXPECT_EQ(ReadFile(dir / "real.cfg"), "[Host]\nUser=a\n");
  struct stat st {};
  ASSERT_EQ(stat((dir / "real.cfg").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// Whatever a file holds, reading never fails and a write adds its lines
// without changing a single byte of what was there.
TEST(IniFile, GarbageFilesSurviveWrites) {
  // Pieces include brackets, '=', lone CR and LF, a NUL byte, quotes and non-UTF-8 bytes, so
  // random joins make malformed headers and lines.
  const std::string pieces[] = {"[", "]", "=", ";", "\r", "\n", "\r\n", " ", "Host", "ip", "x",
                                "\xD5\xC5", "张", "\x80", "\xFE", std::string(1, '\0'), "\"", "[Host]\n"};
  // A fixed seed makes the 150 files the same on every run, so a failing round can be reproduced.
  std::mt19937 rng(20240601);
  TempDir dir;
  for (int round = 0; round < 150; ++round) {
    std::string original;
    // Up to 39 pieces; n may be 0, giving an empty file.
    int n = static_cast<int>(rng() % 40);
    for (int i = 0; i < n; ++i) original += pieces[rng() % std::size(pieces)];
    WriteFile(dir / "g.cfg", original);
    IniFile ini(dir / "g.cfg");
    (void)ini.ReadString("Host", "ip", "");
    (void)ini.ReadInteger("host", "x", 0);
    (void)ini.ReadSections();
    ASSERT_TRUE(ini.WriteString("New", "K", "v")) << round;
    std::string eol = "\n";
    size_t nl = original.find('\n');
    // The expected line end is CRLF only when the file's first LF follows a CR; otherwise it is
    // LF.
    if (nl != std::string::npos && nl > 0 && original[nl - 1] == '\r') eol = "\r\n";
    std::string expected = original;
    // A file not ending in LF first gets one line end, then the new section and key follow, so the
    // original bytes stay an exact prefix.
    if (!expected.empty() && expected.back() != '\n') expected += eol;
    expected += "[New]" + eol + "K=v" + eol;
    ASSERT_EQ(ReadFile(dir / "g.cfg"), expected) << "round " << round;
    // Names match without case, so new/k reads the key just written.
    EXPECT_EQ(ini.ReadString("new", "k", ""), "v") << round;
  }
}

TEST(IniFile, ConcurrentWritersLoseNoKey) {
  TempDir dir;
  // One IniFile shared by four threads, each writing 25 keys into its own section.
  IniFile ini(dir / "c.cfg");
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&ini, t] {
      for (int i = 0; i < 25; ++i)
        ini.WriteInteger("S" + std::to_string(t), "K" + std::to_string(i), t * 100 + i);
    });
  for (auto& th : threads) th.join();
  // All 100 values must read back, so no write was lost to another thread's rewrite of the same
  // file.
  for (int t = 0; t < 4; ++t)
    for (int i = 0; i < 25; ++i)
      EXPECT_EQ(ini.ReadInteger("S" + std::to_string(t), "K" + std::to_string(i), -1), t * 100 + i);
}

}  // namespace
}  // namespace kx
