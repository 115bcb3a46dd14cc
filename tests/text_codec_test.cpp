#include "clientlib/text_codec.h"

#include <gtest/gtest.h>

namespace kx {
namespace {

TEST(TextCodec, Utf16RoundTripIncludingChineseAndSurrogates) {
  const std::string samples[] = {"", "abc", "登录成功", "网络通讯故障，请检查网络", "😀x"};
  for (const auto& s : samples) EXPECT_EQ(Utf16ToUtf8(Utf8ToUtf16(s)), s) << s;
  EXPECT_EQ(Utf8ToUtf16("登"), std::u16string(1, char16_t(0x767B)));
  EXPECT_EQ(Utf8ToUtf16("😀").size(), 2u);
}

TEST(TextCodec, BrokenInputBecomesReplacementNotCrash) {
  EXPECT_EQ(Utf8ToUtf16("a\xFF" "b"), (std::u16string{u'a', 0xFFFD, u'b'}));
  EXPECT_EQ(Utf8ToUtf16("\xE7\x99"), (std::u16string{0xFFFD, 0xFFFD}));  // cut sequence
  EXPECT_EQ(Utf16ToUtf8(std::u16string{0xD800, u'x'}), "\xEF\xBF\xBDx");  // lone surrogate
  EXPECT_FALSE(IsValidUtf8("\xC0\x80"));                                  // overlong
  EXPECT_TRUE(IsValidUtf8("宋体"));
}

TEST(TextCodec, GbkBothWays) {
  const std::string gbk = "\xCB\xCE\xCC\xE5";  // 宋体 in GBK
  EXPECT_EQ(GbkToUtf8(gbk), "宋体");
  EXPECT_EQ(Utf8ToGbk("宋体"), gbk);
  EXPECT_EQ(AutoToUtf8(gbk), "宋体");
  EXPECT_EQ(AutoToUtf8("宋体"), "宋体");
  EXPECT_EQ(Utf8ToGbk("a😀b"), "a?b");  // not in GBK
  EXPECT_EQ(CodePageToUtf8("Cant\xF9", 1252), "Cantù");
}

// One decoder serves many texts: a damaged byte in one text does not leak
// into the next, and the code page's own characters keep decoding.
TEST(TextCodec, DecoderKeepsDecodingAcrossTexts) {
  CodePageDecoder gbk(936);
  std::string out;
  gbk.Append("\xCB\xCE", out);
  gbk.Append("\xCB", out);  // a lead byte cut off at the end of its text
  gbk.Append("\xCC\xE5x", out);
  EXPECT_EQ(out, "宋\xEF\xBF\xBD体x");
  EXPECT_EQ(gbk.Decode("abc"), "abc");

  struct Case {
    int code_page;
    std::string bytes, utf8;
  };
  const Case cases[] = {
      {1251, "\xC4\xE5\xEC\xEE", "Демо"},
      {1252, "Cant\xF9", "Cantù"},
      {65001, "宋\xFF", "宋\xEF\xBF\xBD"},
      {0, "宋体", "宋体"},
      {99999, "\xF9", "ù"},  // unknown to the system: read as 1252
  };
  for (const Case& c : cases) {
    CodePageDecoder d(c.code_page);
    EXPECT_EQ(d.Decode(c.bytes), c.utf8) << c.code_page;
    EXPECT_EQ(d.Decode(c.bytes), c.utf8) << c.code_page << " again";
  }
}

TEST(TextCodec, CodePageOfLocaleAndCharset) {
  EXPECT_EQ(CodePageForLcid(0x0804), 936);
  EXPECT_EQ(CodePageForLcid(0x0404), 950);
  EXPECT_EQ(CodePageForLcid(0x0419), 1251);
  EXPECT_EQ(CodePageForLcid(0x0409), 1252);
  EXPECT_EQ(CodePageForLcid(0x7F), 0);
  EXPECT_EQ(CodePageForCharset("GBK"), 936);
  EXPECT_EQ(CodePageForCharset("gb2312"), 936);
  EXPECT_EQ(CodePageForCharset("UTF-8"), 65001);
  EXPECT_EQ(CodePageForCharset("Windows-1251"), 1251);
  EXPECT_EQ(CodePageForCharset("cp1252"), 1252);
  EXPECT_EQ(CodePageForCharset("koi8-x"), 0);
}

TEST(TextCodec, CaseAndTrim) {
  EXPECT_TRUE(EqualsNoCase("CourseId", "COURSEID"));
  EXPECT_FALSE(EqualsNoCase("Course", "CourseId"));
  EXPECT_EQ(AsciiUpper("clientUser"), "CLIENTUSER");
  EXPECT_EQ(Trim(" \t 1001 \r\n"), "1001");
  EXPECT_EQ(Trim("   "), "");
}

}  // namespace
}  // namespace kx
