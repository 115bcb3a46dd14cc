// Texts of the voice announcements: boarding numbers read as Chinese numbers,
// digits read one by one, and the filling of the announcement template.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace kx {

// A boarding number whose last four characters are not a whole number.
class EConvertError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Every digit "0"-"9" replaced by its Chinese digit ("零" ... "九"); all other
// characters are kept.
std::string DigitsToChinese(std::string_view text);

// The last four characters (fewer when the text is shorter) read as a number
// with the units "十", "百", "千", the characters before them read digit by
// digit: "0012" gives "一十二", "K0105" gives "K一百零五", "0000" gives "".
// Blanks around the number and a plus sign are allowed (" 012", "12 ",
// "+012"). Throws EConvertError when those characters are not a whole number.
std::string NumberToChinese(std::string_view text);

// Every occurrence of `pattern` replaced by `value`, letters compared without
// regard to ASCII case.
std::string ReplaceAllNoCase(std::string_view text, std::string_view pattern,
                             std::string_view value);

// A date-time (days since 1899-12-30) as "hh点mm分" with Arabic digits.
std::string FormatBoardingTime(double date_time);

// One student's announcement: "[预约号]" becomes NumberToChinese(boarding
// number) + "号", "[姓名]" the name, then every digit of the text is read in
// Chinese, and only then "[上车时间]" becomes the planned boarding time, so the
// time keeps its Arabic digits. Without a planned time (a null value) the
// placeholder is removed rather than read as midnight. Throws EConvertError
// for a boarding number NumberToChinese cannot read.
std::string FillAnnouncement(std::string_view template_text, std::string_view boarding_number,
                             std::string_view name, std::optional<double> plan_start_time);

}  // namespace kx
