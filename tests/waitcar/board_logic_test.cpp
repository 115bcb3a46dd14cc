// The board's logic without a screen: display settings in VMSWaitCar.conf,
// colours, the texts of the table cells, the board geometry and the texts of
// the scrolling line.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "clientlib/packet_writer.h"
#include "clientlib/text_codec.h"
#include "kxdebuglog/kxdebuglog.h"
#include "tests/support/temp_dir.h"
#include "waitcar/board/board_text.h"
#include "waitcar/board/broadcast_options.h"
#include "waitcar/board/display_settings.h"
#include "waitcar/board/message_line.h"

namespace kx {
namespace {

using test::ReadFile;
using test::TempDir;
using test::WriteFile;

// Concatenates every file in the debug log folder, so a test can look for a logged line without
// knowing which file it went to.
std::string ReadWholeLog() {
  std::string all;
  for (const auto& e : std::filesystem::directory_iterator(DebugLogFolder()))
    all += ReadFile(e.path());
  return all;
}

// --- Display settings -----------------------------------------------------------

TEST(DisplaySettingsTest, MissingFileGivesDefaultsAtScreenSize) {
  // A file that does not exist gives defaults: W and H from the screen size passed in, 10 lines, S
  // from FontHeightFor, and no screen colour text, which yields the default screen colour while
  // the table colour comes out as 0.
  TempDir dir;
  IniFile file(dir / "VMSWaitCar.conf");
  DisplaySettings s = ReadDisplaySettings(file, 1920, 1080);
  EXPECT_EQ(s.W, 1920);
  EXPECT_EQ(s.H, 1080);
  EXPECT_EQ(s.L, 10);
  EXPECT_EQ(s.S, FontHeightFor(1080, 10));
  EXPECT_EQ(s.NoSign, 1) << "a file without NoSign hides students that have not arrived";
  EXPECT_EQ(s.NoWait, 0);
  EXPECT_EQ(s.C, "");
  EXPECT_EQ(ScreenColorOf(s), kDefaultScreenColor);
  EXPECT_EQ(TableColorOf(s), 0);
}

// The height is H divided by L + 3 rows and then by 2, in integer steps: 600 over 13 is 46, halved
// 23; 768 over 4 is 192, halved 96; L of -3 gives no rows and a height of 0.
TEST(DisplaySettingsTest, FontHeightFormula) {
  EXPECT_EQ(FontHeightFor(1080, 10), 41);  // 1080 div 13 div 2
  EXPECT_EQ(FontHeightFor(600, 10), 23);
  EXPECT_EQ(FontHeightFor(768, 1), 96);
  EXPECT_EQ(FontHeightFor(768, -3), 0) << "no rows: no division by zero";
}

// One settings body under [ClientInfo] and the numbers it must read as.
struct ReadCase {
  const char* name;
  const char* body;
  int32_t W, H, L, S, T, WTimes;
};

// S is derived only when the key is missing: H 720 and L 8 give 720 div 11 = 65, halved 32. Zero
// or negative W, H and L fall back to the screen size and 10 lines, but an S given as 0 stays 0,
// and text that is not a number reads as 0 before those fallbacks.
TEST(DisplaySettingsTest, NumbersZeroFallbacksAndBadValues) {
  const ReadCase cases[] = {
      {"all given", "W=1280\nH=720\nL=8\nS=30\nT=15\nWTimes=5\n", 1280, 720, 8, 30, 15, 5},
      {"S missing: derived from H and L read", "W=1280\nH=720\nL=8\n", 1280, 720, 8, 32, 0, 0},
      {"zeros: screen size and 10 lines", "W=0\nH=0\nL=0\nS=0\n", 1920, 1080, 10, 0, 0, 0},
      // S is derived before the fallbacks: H 720 over 0 + 3 rows.
      {"L 0 and S missing", "H=720\nL=0\n", 1920, 720, 10, 120, 0, 0},
      {"not numbers read as 0", "W=wide\nH=x\nL=many\nS=big\nT=t\nWTimes=w\n", 1920, 1080, 10,
       0, 0, 0},
      {"negative sizes fall back", "W=-5\nH=-1\nL=-3\n", 1920, 1080, 10, 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    WriteFile(dir / "VMSWaitCar.conf", std::string("[ClientInfo]\n") + c.body);
    DisplaySettings s = ReadDisplaySettings(IniFile(dir / "VMSWaitCar.conf"), 1920, 1080);
    EXPECT_EQ(s.W, c.W);
    EXPECT_EQ(s.H, c.H);
    EXPECT_EQ(s.L, c.L);
    EXPECT_EQ(s.S, c.S);
    EXPECT_EQ(s.T, c.T);
    EXPECT_EQ(s.WTimes, c.WTimes);
  }
}

// The file is GBK with CRLF line ends, and the strings still come back as UTF-8. Colour text is
// RRGGBB with red in the low byte: "102030" gives 0x10 + 0x20 × 256 + 0x30 × 65536, and lower-case
// digits are accepted.
TEST(DisplaySettingsTest, ReadsGbkFileFromAnOlderInstallation) {
  TempDir dir;
  const std::string utf8 =
      "[ClientInfo]\r\nDanwei=1001\r\nTN=科目二\r\nPN=一号场地\r\nPI=3\r\nNoSign=0\r\nNoWait=1\r\n"
      "C=102030\r\nTC=0a0B0c\r\nONLYGO=1\r\n";
  WriteFile(dir / "VMSWaitCar.conf", Utf8ToGbk(utf8));
  DisplaySettings s = ReadDisplaySettings(IniFile(dir / "VMSWaitCar.conf"), 800, 600);
  EXPECT_EQ(s.Danwei, "1001");
  EXPECT_EQ(s.TN, "科目二");
  EXPECT_EQ(s.PN, "一号场地");
  EXPECT_EQ(s.PI, "3");
  EXPECT_EQ(s.NoSign, 0);
  EXPECT_EQ(s.NoWait, 1);
  EXPECT_EQ(s.ONLYGO, 1);
  EXPECT_EQ(ScreenColorOf(s), 0x10 + 0x20 * 256 + 0x30 * 65536);
  EXPECT_EQ(TableColorOf(s), 0x0A + 0x0B * 256 + 0x0C * 65536);
}

// Each key is searched for after the previous one's line, so a key written out of order is not
// found. Reading back on a 1 × 1 screen returns s unchanged: W, H and L are non-zero, so no
// fallback replaces them, and the S of 0 written stays 0.
TEST(DisplaySettingsTest, WritesFifteenKeysInOrderAndReadsThemBack) {
  TempDir dir;
  IniFile file(dir / "Conf" / "VMSWaitCar.conf");
  std::filesystem::create_directories(dir / "Conf");
  DisplaySettings s;
  s.Danwei = "1001";
  s.TN = "科目三";
  s.PN = "二号场地";
  s.PI = "12";
  s.T = 20;
  s.W = 1366;
  s.H = 768;
  s.L = 12;
  s.S = 0;
  s.C = "0B3162";
  s.TC = "";
  s.ONLYGO = 0;
  s.NoSign = 0;
  s.NoWait = 1;
  s.WTimes = 3;
  ASSERT_TRUE(WriteDisplaySettings(file, s));
  const std::string text = ReadFile(file.Path());
  const char* keys[] = {"Danwei", "TN", "PN", "PI", "T", "W", "H", "L",
                        "S", "C", "TC", "ONLYGO", "NoSign", "NoWait", "WTimes"};
  size_t pos = text.find("[ClientInfo]");
  ASSERT_NE(pos, std::string::npos);
  for (const char* key : keys) {
    const size_t at = text.find(std::string("\n") + key + "=", pos);
    ASSERT_NE(at, std::string::npos) << key;
    pos = at + 1;
  }
  EXPECT_NE(text.find("TN=科目三"), std::string::npos) << "a new file is written in UTF-8";
  EXPECT_EQ(ReadDisplaySettings(file, 1, 1), s);
}

// --- Colours ----------------------------------------------------------------------

TEST(ColorTest, HexTextRoundTripAndRefusals) {
  // ColorToHex writes the low byte first: 0x7F123456 has 0x56 red, 0x34 green and 0x12 blue,
  // giving "563412". HexToColor accepts exactly six hex digits, refusing empty text, five or seven
  // digits, non-hex letters, a leading space and a 0x prefix.
  EXPECT_EQ(ColorToHex(kDefaultScreenColor), "0B3162");
  EXPECT_EQ(ColorToHex(0x7F123456), "563412") << "only the low three bytes count";
  EXPECT_EQ(HexToColor("0B3162"), kDefaultScreenColor);
  EXPECT_EQ(HexToColor("ff0000"), 255);
  for (const char* bad : {"", "0B316", "0B31623", "GG0000", " B3162", "0x3162"})
    EXPECT_EQ(HexToColor(bad), std::nullopt) << bad;
}

// Unlike empty text, colour text that does not parse gives the default colours, and each bad key
// with its value goes to the debug log.
TEST(ColorTest, BadColourTextFallsBackAndLogsTheKey) {
  DisplaySettings s;
  s.C = "navy";
  s.TC = "12345";
  EXPECT_EQ(ScreenColorOf(s), kDefaultScreenColor);
  EXPECT_EQ(TableColorOf(s), kDefaultTableColor);
  const std::string log = ReadWholeLog();
  EXPECT_NE(log.find("C=navy"), std::string::npos);
  EXPECT_NE(log.find("TC=12345"), std::string::npos);
}

// --- Cell texts --------------------------------------------------------------------

TEST(BoardTextTest, StatusTexts) {
  // The text depends on the stop status as well as the code: with "恢复" only status 4 has a text,
  // and status 6 has none even with an empty stop status.
  struct Case {
    const char* stop;
    int status;
    const char* text;
  } cases[] = {
      {"", 4, "等待中"},     {"", 5, "未签到"},       {"未到", 7, "请准备上车"},
      {"暂停", 8, "请上车"}, {"", 9, "培训中"},       {"", 6, ""},
      {"恢复", 4, "过号暂停"}, {"恢复", 8, ""},        {"恢复", 9, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(StatusText(c.stop, c.status), c.text) << c.stop << c.status;
}

TEST(BoardTextTest, IdentityNumberMasking) {
  // The wide form keeps 6 leading and 4 trailing characters around six stars, so 18 characters
  // give 16; the narrow form keeps 3 and 4 around three stars, giving 10. Short input is not
  // padded: "ABCDE" keeps all five at the front and "BCDE" at the back, and empty input leaves
  // only the stars.
  EXPECT_EQ(MaskIdentityNumber("ABCDEFGHIJKLMNOPQR", true), "ABCDEF******OPQR");
  EXPECT_EQ(MaskIdentityNumber("ABCDEFGHIJKLMNOPQR", false), "ABC***OPQR");
  EXPECT_EQ(MaskIdentityNumber("", true), "******");
  EXPECT_EQ(MaskIdentityNumber("ABCDE", true), "ABCDE******BCDE");
  EXPECT_EQ(MaskIdentityNumber("护照ABCDEFGH", true), "护照ABCD******EFGH")
      << "characters, not bytes";
}

// Only the first 12 characters are kept; shorter numbers pass unchanged.
TEST(BoardTextTest, BoardingNumberKeepsTwelveCharacters) {
  EXPECT_EQ(BoardingNumberText("ABCDEFGHIJKLMNO"), "ABCDEFGHIJKL");
  EXPECT_EQ(BoardingNumberText("0012"), "0012");
}

TEST(BoardTextTest, NameCutByGbkBytes) {
  // Column 104 pixels, Chinese characters 20 wide: (104 − 60) div 20 × 2 = 4 bytes.
  EXPECT_EQ(NameKeepBytes(104, 20), 4);
  // Columns of 60 pixels or less keep nothing, and a character width of 0 gives 0 instead of
  // dividing.
  EXPECT_EQ(NameKeepBytes(50, 20), 0);
  EXPECT_EQ(NameKeepBytes(50, 0), 0);
  // CutNameGbk keeps whole GBK characters within the byte count and appends "..." even when the
  // whole name fits, as "欧阳" with 10 bytes shows.
  EXPECT_EQ(CutNameGbk("欧阳娜娜", 4), "欧阳...");
  // Byte 4 is the first byte of "娜": only three bytes stay.
  EXPECT_EQ(CutNameGbk("A欧阳娜娜", 4), "A欧...");
  // Two one-byte letters and one two-byte character fill exactly 4 bytes.
  EXPECT_EQ(CutNameGbk("AB欧阳娜", 4), "AB欧...");
  EXPECT_EQ(CutNameGbk("欧阳", 10), "欧阳...");
  EXPECT_EQ(CutNameGbk("欧阳", 0), "...");
}

// --- Geometry -------------------------------------------------------------------------

TEST(BoardGeometryTest, RowsAndColumnsOfAFullHdBoard) {
  // 1080 pixels with 10 lines give 13 rows of 1080 div 13 = 83 pixels. The table image holds the
  // header row and 10 body rows, 11 × 83, plus one pixel for the closing line; the scroll row top
  // is 1079 − 249 div 4 = 1017, 249 being three rows.
  const BoardGeometry g = ComputeGeometry(1080, 10);
  EXPECT_EQ(g.rows, 13);
  EXPECT_EQ(g.row_height, 83);
  EXPECT_EQ(g.image_height, 11 * 83 + 1);
  EXPECT_EQ(g.scroll_row_top, 13 * 83 - 249 / 4);
  const BoardColumns c = ComputeColumns(1920, 100);  // d = 364, q = 91
  // The column edges step by 3q, 5q, 5q and 3q from the left edge of 100: 373, 828, 1283 and 1556.
  EXPECT_EQ(c.x1, 100);
  EXPECT_EQ(c.x2, 373);
  EXPECT_EQ(c.x3, 828);
  EXPECT_EQ(c.x4, 1283);
  EXPECT_EQ(c.x5, 1556);
  // Centring a 73-pixel text between 100 and 373 leaves (273 − 73) div 2 = 100 on each side, so it
  // starts at 200.
  EXPECT_EQ(CenteredLeft(100, 373, 73), 200);
}

// --- Message line ------------------------------------------------------------------------

TClientDataSet& CalledStudents(PacketBuilder& b) {
  // Two rows have status 8, the second without a planned time, and one has status 4; the dataset
  // belongs to b, so b must outlive its use.
  b.AddField("GoOnNum", FieldType::String, 20)
      .AddField("StuAllName", FieldType::String, 40)
      .AddField("planStartTime", FieldType::DateTime)
      .AddField("status", FieldType::Integer);
  b.AddRow({"0012", "张三", "2026-12-12 08:30:00", 8});
  b.AddRow({"0013", "李四", nullptr, 8});
  b.AddRow({"0014", "王五", nullptr, 4});
  return b.DataSet();
}

TEST(MessageLineTest, CallMessagesJoinedWithFullWidthComma) {
  PacketBuilder b;
  TClientDataSet& ds = CalledStudents(b);
  // The filter keeps the two status 8 rows; their messages are joined by a full-width comma and a
  // space.
  ds.SetFilter("status=8");
  ds.SetFiltered(true);
  EXPECT_EQ(BuildGoOnMessage("请[预约号]号[姓名]上车", ds), "请0012号张三上车， 请0013号李四上车");
  EXPECT_EQ(BuildGoOnMessage("[姓名][预约号][预约号]", ds), "张三00120012， 李四00130013")
      << "every occurrence is replaced";
  // The expected time text is read from the first row; the second row's null time adds nothing
  // after the separator.
  ds.First();
  const std::string time_text = ds.FieldByName("planStartTime").AsString();
  EXPECT_FALSE(time_text.empty());
  EXPECT_EQ(BuildGoOnMessage("[上车时间]", ds), time_text + "， ")
      << "the planned time as its text; a null time reads as empty";
  // No row has status 9, and a dataset never opened has no rows: both give an empty line.
  ds.SetFilter("status=9");
  EXPECT_EQ(BuildGoOnMessage("请[预约号]号[姓名]上车", ds), "");
  TClientDataSet closed;
  EXPECT_EQ(BuildGoOnMessage("请[预约号]号[姓名]上车", closed), "");
}

TEST(MessageLineTest, MissingFieldsReadAsEmpty) {
  PacketBuilder b;
  b.AddField("GoOnNum", FieldType::String, 20);
  b.AddRow({"0020"});
  // A placeholder whose field the dataset lacks is replaced by nothing, so the name vanishes from
  // the message.
  EXPECT_EQ(BuildGoOnMessage("请[预约号]号[姓名]上车", b.DataSet()), "请0020号上车");
}

TEST(MessageLineTest, VehicleMessage) {
  PacketBuilder b;
  b.AddField("ischaoshi", FieldType::String, 10)
      .AddField("aa", FieldType::Integer)
      .AddField("Num", FieldType::String, 100);
  b.AddRow({"超时", 2, "A05,A07"});
  b.AddRow({"正常", 12, nullptr});
  // The row marked "超时" gives the overtime count and its car list, the other row the in-training
  // count; the message totals both, 12 + 2 = 14.
  const VehicleCounts c = ReadVehicleCounts(b.DataSet());
  EXPECT_EQ(c.in_training, 12);
  EXPECT_EQ(c.overtime, 2);
  EXPECT_EQ(VehicleMessage(c), "当前在训车辆:14台, 超时培训车辆:2台(A05,A07)！");
  // The car list is shown in parentheses only when some car is overtime and the list is not empty.
  EXPECT_EQ(VehicleMessage({5, 0, "A01"}), "当前在训车辆:5台, 超时培训车辆:0台！");
  EXPECT_EQ(VehicleMessage({5, 1, ""}), "当前在训车辆:6台, 超时培训车辆:1台！");
}

// --- Broadcast options -------------------------------------------------------------

// Whatever numbers the server sends, the options stay in their ranges and
// their products are computed without overflow.
TEST(BroadcastOptionsTest, EveryOptionIsBounded) {
  // kMax seconds would overflow int32 once multiplied by 1000, yet must come out as the caps:
  // pages at most 300 s with 0 or less giving 10 s, gaps 0 to 60 s, pass limit and repeats 0 to
  // 10.
  const int32_t kMax = 2147483647, kMin = -2147483647 - 1;
  const struct {
    int32_t led_space, led_times, gap_s, repeats;
    int page_ms, pass_limit, gap_ms, want_repeats;
  } cases[] = {
      {10, 2, 3, 2, 10000, 2, 3000, 2},                  // as configured
      {0, 0, 0, 0, 10000, 0, 0, 0},                      // 0 s pages are 10 s pages
      {-5, -1, -1, -1, 10000, 0, 0, 0},
      {3000000, 3000000, 3000000, 3000000, 300000, 10, 60000, 10},
      {kMax, kMax, kMax, kMax, 300000, 10, 60000, 10},
      {kMin, kMin, kMin, kMin, 10000, 0, 0, 0},
      {300, 10, 60, 10, 300000, 10, 60000, 10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.led_space << "/" << c.led_times << "/" << c.gap_s << "/"
                                    << c.repeats);
    PacketBuilder b;
    b.AddField("LED_TimeSpace", FieldType::Integer)
        .AddField("Broadcast_TimeSpace", FieldType::Integer)
        .AddField("Broadcast_Times", FieldType::Integer)
        .AddField("LED_Times", FieldType::Integer)
        .AddField("Broadcast_Content", FieldType::String, 40)
        .AddField("LED_Content", FieldType::String, 40)
        .AddField("Broadcast_Status", FieldType::Integer);
    b.AddRow({c.led_space, c.gap_s, c.repeats, c.led_times, "请[姓名]上车", "[姓名]", 9});
    b.AddRow({1, 1, 1, 1, "second", "second", 1});  // only the first record counts
    const BroadcastOptions o = ReadBroadcastOptions(b.DataSet());
    EXPECT_EQ(o.page_interval_ms, c.page_ms);
    EXPECT_EQ(o.pass_limit, c.pass_limit);
    EXPECT_EQ(o.gap_ms, c.gap_ms);
    EXPECT_EQ(o.repeats, c.want_repeats);
    EXPECT_EQ(o.announcement, "请[姓名]上车");
    EXPECT_EQ(o.call_template, "[姓名]");
    EXPECT_EQ(o.status_after, 9);
  }
}

}  // namespace
}  // namespace kx
