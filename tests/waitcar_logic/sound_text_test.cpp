/*
 * Checks how boarding numbers are read out in Chinese, how digits in other text become Chinese
 * digits, and how an announcement template is filled with number, name and boarding time, down to
 * conversion failures.
 */
#include "waitcar/logic/sound_text.h"

#include <gtest/gtest.h>

namespace kx {
namespace {

// 2024-03-15 08:30 as days since 1899-12-30.
constexpr double kMarch15At0830 = 45366.0 + (8 * 60 + 30) / 1440.0;

// The last four characters are read as a whole number and anything before them digit by digit. For
// example, "A10105" becomes "A" + "一" + "一百零五". A zero gap reads "零", a trailing zero ten leaves
// "一百零", and "0000" gives an empty text.
TEST(NumberToChinese, BoardingNumbersAsSpoken) {
  const struct {
    const char* number;
    const char* spoken;
  } cases[] = {
      {"0008", "八"},        {"0012", "一十二"},   {"0105", "一百零五"},
      {"0110", "一百一十"},  {"0100", "一百零"},   {"1005", "一千零五"},
      {"1000", "一千零"},    {"2010", "二千零一十"}, {"0000", ""},
      {"K0105", "K一百零五"},
      // Shorter than four characters: the whole text is the number.
      {"7", "七"},           {"12", "一十二"},
      // Digits before the last four are read one by one.
      {"A10105", "A一一百零五"}, {"车2-0010", "车二-一十"},
      // Blanks around the number and a plus sign are allowed.
      {" 012", "一十二"},     {"12 ", "一十二"},    {"+012", "一十二"},
      {"K 105", "K一百零五"}, {"\t7\t", "七"},     {"+0", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(NumberToChinese(c.number), c.spoken) << c.number;
}

// Each of these throws EConvertError: nothing to read, letters or blanks inside the tail, a minus
// sign, a lone plus sign, or full-width digits.
TEST(NumberToChinese, TailThatIsNoWholeNumberFails) {
  for (const char* number : {"", "12A4", "K", "00 1", "-012", "+", " + 1", "   ", "１２３４"}) {
    EXPECT_THROW(NumberToChinese(number), EConvertError) << number;
  }
}

TEST(DigitsToChinese, ReplacesEveryDigitAndKeepsTheRest) {
  EXPECT_EQ(DigitsToChinese("到3号车, 0-9!"), "到三号车, 零-九!");
  EXPECT_EQ(DigitsToChinese("张三"), "张三");
}

// The boarding number "0012" is spoken as "一十二" followed by "号". The 3 in the template becomes
// "三", and the time fills in as "08点30分".
TEST(FillAnnouncement, TemplateExample) {
  EXPECT_EQ(FillAnnouncement("请[预约号][姓名]到3号车上车，上车时间[上车时间]", "0012", "张三",
                             kMarch15At0830),
            "请一十二号张三到三号车上车，上车时间08点30分");
}

// Every occurrence of a placeholder is replaced, and the digit in the name "李4" is read as "四".
// ReplaceAllNoCase matches without regard to letter case.
TEST(FillAnnouncement, PlaceholdersEveryOccurrenceAnyCaseDigitsOfNameInChinese) {
  EXPECT_EQ(FillAnnouncement("[预约号][姓名]，再说一遍[预约号][姓名]", "0105", "李4", kMarch15At0830),
            "一百零五号李四，再说一遍一百零五号李四");
  EXPECT_EQ(ReplaceAllNoCase("[Ab] x [aB] y [AB]", "[ab]", "1"), "1 x 1 y 1");
}

TEST(FillAnnouncement, TimeKeepsArabicDigits) {
  // The time is inserted after the digit conversion.
  EXPECT_EQ(FillAnnouncement("[上车时间]到2号车", "0001", "x", 45366.0 + 17.75 / 24), "17点45分到二号车");
}

TEST(FillAnnouncement, NullTimeRemovesThePlaceholder) {
  EXPECT_EQ(FillAnnouncement("请[姓名]上车[上车时间]", "0001", "王五", std::nullopt), "请王五上车");
}

// The boarding number is converted even when the template never uses it, so a bad number throws
// regardless.
TEST(FillAnnouncement, BadBoardingNumberFailsEvenWithoutItsPlaceholder) {
  EXPECT_THROW(FillAnnouncement("请[姓名]上车", "00A1", "王五", kMarch15At0830), EConvertError);
}

// Only the fraction of the day counts: 0.5 is 12:00, and 23/24 + 59/1440 is 23:59.
TEST(FormatBoardingTime, HourAndMinuteOfTheDay) {
  EXPECT_EQ(FormatBoardingTime(0), "00点00分");
  EXPECT_EQ(FormatBoardingTime(45366.5), "12点00分");
  EXPECT_EQ(FormatBoardingTime(45366.0 + 23.0 / 24 + 59.0 / 1440), "23点59分");
}

}  // namespace
}  // namespace kx
