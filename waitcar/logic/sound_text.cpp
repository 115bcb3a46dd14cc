/*
 * Builds the spoken text of an announcement. FillAnnouncement fills the template: NumberToChinese
 * reads the boarding number and the name is inserted. DigitsToChinese then turns the remaining
 * digits into Chinese, and only after that is the time from FormatBoardingTime inserted.
 * ReplaceAllNoCase matches the placeholders, and the unnamed helpers count UTF-8 characters and
 * replace substrings.
 */
#include "waitcar/logic/sound_text.h"

#include <cmath>
#include <cstdio>
#include <vector>

#include "clientlib/text_codec.h"

namespace kx {
namespace {

// Indexed by c - '0'; each entry is a multi-byte UTF-8 string, hence the threefold reserve below.
constexpr const char* kDigits[10] = {"零", "一", "二", "三", "四", "五", "六", "七", "八", "九"};

// Byte offsets of the characters of a UTF-8 text (continuation bytes are not
// starts), so that "the last four characters" counts characters, not bytes.
std::vector<size_t> CharStarts(std::string_view text) {
  std::vector<size_t> starts;
  for (size_t i = 0; i < text.size(); ++i) {
    // ASCII and lead bytes never match 10xxxxxx, so "K一" gives starts {0, 1}.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) starts.push_back(i);
  }
  return starts;
}

std::string ReplaceAll(std::string text, std::string_view from, std::string_view to) {
  std::string out;
  size_t pos = 0;
  // The search resumes after each match, so matches never overlap: "000" with "00"→"0" gives "00".
  for (size_t hit; (hit = text.find(from, pos)) != std::string::npos; pos = hit + from.size()) {
    out.append(text, pos, hit - pos);
    out.append(to);
  }
  out.append(text, pos);
  return out;
}

}  // namespace

std::string DigitsToChinese(std::string_view text) {
  std::string out;
  out.reserve(text.size() * 3);
  for (char c : text) {
    if (c >= '0' && c <= '9') out += kDigits[c - '0'];
    else out.push_back(c);
  }
  return out;
}

std::string NumberToChinese(std::string_view text) {
  const std::vector<size_t> starts = CharStarts(text);
  // "K0105" has five starts, so split is 1: head "K", tail "0105". With four characters or fewer
  // the whole text is the tail.
  const size_t split = starts.size() > 4 ? starts[starts.size() - 4] : 0;
  const std::string_view head = text.substr(0, split);
  const std::string_view tail = text.substr(split);

  // The tail is read as a whole number: blanks around it and a plus sign are
  // allowed, anything else (a minus sign, letters, a blank between digits)
  // makes it unreadable.
  const std::string_view number = TrimView(tail);
  const std::string_view digit_part =
      !number.empty() && number.front() == '+' ? number.substr(1) : number;
  if (digit_part.empty())
    throw EConvertError("'" + std::string(tail) + "' is not a valid integer value");
  int n = 0;
  for (char c : digit_part) {
    if (c < '0' || c > '9') throw EConvertError("'" + std::string(tail) + "' is not a valid integer value");
    n = n * 10 + (c - '0');
  }

  // Printing n drops leading zeros, so "0105" becomes "105" and places count only significant
  // digits.
  const std::string digits = std::to_string(n);
  const size_t len = digits.size();
  std::string out;
  for (size_t i = 0; i < len; ++i) {
    out.push_back(digits[i]);
    if (digits[i] == '0') continue;
    // The place value of the digit: "105" builds "1百05", which reads "一百零五".
    switch (len - 1 - i) {
      case 1: out += "十"; break;
      case 2: out += "百"; break;
      case 3: out += "千"; break;
      default: break;
    }
  }
  // A trailing zero is dropped: "120" builds "1百2十" rather than ending in 零, and "0" becomes "",
  // as "0000" does.
  if (!out.empty() && out.back() == '0') out.pop_back();
  // A run of zeros is read once: "1005" builds "1千005", which becomes "1千05".
  out = ReplaceAll(std::move(out), "00", "0");
  return DigitsToChinese(std::string(head) + out);
}

std::string ReplaceAllNoCase(std::string_view text, std::string_view pattern,
                             std::string_view value) {
  // An empty pattern would match at every position without advancing.
  if (pattern.empty()) return std::string(text);
  const std::string lower_text = AsciiLower(text);
  const std::string lower_pattern = AsciiLower(pattern);
  std::string out;
  size_t pos = 0;
  // Offsets found in the lowered copies are applied to the original text; this works because ASCII
  // lowering keeps byte positions.
  for (size_t hit; (hit = lower_text.find(lower_pattern, pos)) != std::string::npos;
       pos = hit + pattern.size()) {
    out.append(text.substr(pos, hit - pos));
    out.append(value);
  }
  out.append(text.substr(pos));
  return out;
}

std::string FormatBoardingTime(double date_time) {
  // The time of day is the fraction of the day count, also before 1899-12-30.
  double frac = std::fabs(date_time - std::trunc(date_time));
  // 0.75 gives 64800000 ms, which formats as "18点00分". A value that rounds up to a full day is
  // held below 24 hours.
  long long ms = std::llround(frac * 86400000.0);
  if (ms >= 86400000) ms = 86399999;
  const int hour = static_cast<int>(ms / 3600000);
  const int minute = static_cast<int>(ms / 60000 % 60);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02d点%02d分", hour, minute);
  return buf;
}

std::string FillAnnouncement(std::string_view template_text, std::string_view boarding_number,
                             std::string_view name, std::optional<double> plan_start_time) {
  // NumberToChinese runs even when the template has no "[预约号]", so an unreadable number always
  // throws.
  std::string text =
      ReplaceAllNoCase(template_text, "[预约号]", NumberToChinese(boarding_number) + "号");
  text = ReplaceAllNoCase(text, "[姓名]", name);
  text = DigitsToChinese(text);
  return ReplaceAllNoCase(text, "[上车时间]",
                          plan_start_time ? FormatBoardingTime(*plan_start_time) : std::string());
}

}  // namespace kx
