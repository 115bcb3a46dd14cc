/*
 * Converts between civil dates, day counts and the double date-time. Its whole part counts days
 * from 1899-12-30 and its fraction is the time of day. DaysFromCivil and CivilFromDays shift a
 * March-based day count by kCivilTo1899 so that day 0 is that date, and EncodeDateTime and
 * DecodeDateTime join and split days and milliseconds. Three text forms sit on top: ISO texts, the
 * looser user texts read by ParseDateTimeText, and the packet form used by ParsePacketDateTime and
 * AppendPacketDateTime, which writes seconds and milliseconds as one five-digit number.
 */
#include "clientlib/date_time.h"

#include <cmath>
#include <cstdio>

#include "clientlib/text_codec.h"

namespace kx {
namespace {
// Days from 0000-03-01 to 1899-12-30, in the civil-days scheme below.
constexpr int64_t kCivilTo1899 = 693899;
}  // namespace

// Years start in March so the leap day falls at the end of a year. era is a 400-year block of
// 146097 days, floored for negative years. For example, 1899-12-30 gives y 1899, era 4, doy 304
// and 693899 before the shift, so day 0.
int64_t DaysFromCivil(int year, int month, int day) {
  const int64_t y = int64_t(year) - (month <= 2 ? 1 : 0);
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - kCivilTo1899;
}

// Inverts DaysFromCivil. It undoes the shift, finds the 400-year era and the day within it, then
// the year of the era with the leap-day corrections, and finally the March-based month, moved back
// to January-based counting.
void CivilFromDays(int64_t days, int& year, int& month, int& day) {
  const int64_t z = days + kCivilTo1899;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  year = static_cast<int>(yoe + era * 400 + (month <= 2 ? 1 : 0));
}

// Allows years 1 to 9999 only, with Gregorian leap years: 1900 has no 29 February, while 2000 has
// one.
bool ValidDate(int year, int month, int day) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1) return false;
  int dim = kDays[month - 1];
  if (month == 2 && (year % 4 == 0 && (year % 100 != 0 || year % 400 == 0))) dim = 29;
  return day <= dim;
}

// Negative values subtract the fraction, so a time on a day before day 0 moves further from zero.
// Day -1 at 06:00 is -1.25.
double EncodeDateTime(int64_t days, int64_t msec_of_day) {
  const double frac = static_cast<double>(msec_of_day) / 86400000.0;
  return days >= 0 ? static_cast<double>(days) + frac : static_cast<double>(days) - frac;
}

void DecodeDateTime(double value, int64_t& days, int64_t& msec_of_day) {
  // Values that are not finite, or lie beyond a billion days, decode as day 0 at midnight.
  if (!std::isfinite(value) || std::fabs(value) > 1e9) {
    days = 0;
    msec_of_day = 0;
    return;
  }
  const double whole = std::trunc(value);
  days = static_cast<int64_t>(whole);
  // The fraction is taken as a magnitude, so -1.25 gives day -1 and 6 hours, matching
  // EncodeDateTime.
  msec_of_day = std::llround(std::fabs(value - whole) * 86400000.0);
  if (msec_of_day >= 86400000) {  // rounded up to the next midnight
    msec_of_day -= 86400000;
    days += value < 0 ? -1 : 1;
  }
}

int DayOfWeek(int64_t days) {
  // Day 0, 1899-12-30, was a Saturday.
  return static_cast<int>(((days + 6) % 7 + 7) % 7);
}

// Any value DecodeDateTime refuses comes out as 1899-12-30 at 00:00.
DateTimeParts SplitDateTime(double value) {
  int64_t days, msec;
  DecodeDateTime(value, days, msec);
  DateTimeParts p;
  CivilFromDays(days, p.year, p.month, p.day);
  p.hour = static_cast<int>(msec / 3600000);
  p.minute = static_cast<int>(msec / 60000 % 60);
  p.second = static_cast<int>(msec / 1000 % 60);
  p.millisecond = static_cast<int>(msec % 1000);
  return p;
}

// --- texts -------------------------------------------------------------------

namespace {

// Reads min..max digits at s[i].
bool Digits(std::string_view s, size_t& i, size_t min, size_t max, int& out) {
  // Reads greedily up to max digits and stops at a non-digit. Fewer than min digits fails, but i
  // has already moved past the digits read, and out holds their value even on failure.
  size_t b = i;
  int v = 0;
  while (i < s.size() && i - b < max && s[i] >= '0' && s[i] <= '9') v = v * 10 + (s[i++] - '0');
  out = v;
  return i - b >= min;
}

bool Take(std::string_view s, size_t& i, char c) {
  if (i >= s.size() || s[i] != c) return false;
  ++i;
  return true;
}

// "hh:nn[:ss[.zzz]]" at s[i]. `exact` asks for two digits each and three of
// milliseconds; otherwise one digit will do, and ".5" is 500 milliseconds.
bool ParseTimePart(std::string_view s, size_t& i, bool exact, DateTimeParts& p) {
  const size_t least = exact ? 2 : 1;
  if (!Digits(s, i, least, 2, p.hour) || !Take(s, i, ':')) return false;
  if (!Digits(s, i, least, 2, p.minute)) return false;
  if (Take(s, i, ':')) {
    if (!Digits(s, i, least, 2, p.second)) return false;
    if (Take(s, i, '.')) {
      size_t b = i;
      if (!Digits(s, i, exact ? 3 : 1, 3, p.millisecond)) return false;
      // A shorter millisecond field is scaled by ten per missing digit, so ".05" becomes 50.
      for (size_t k = i - b; k < 3; ++k) p.millisecond *= 10;
    }
  }
  // Only the ranges are checked here. Milliseconds cannot exceed 999 because at most three digits
  // are read.
  return p.hour <= 23 && p.minute <= 59 && p.second <= 59;
}

int64_t MsecOfDay(const DateTimeParts& p) {
  return ((p.hour * 60LL + p.minute) * 60 + p.second) * 1000 + p.millisecond;
}

// printf's "%0*lld".
void AppendNumber(std::string& out, int64_t v, int width) {
  char buf[32];
  int n = std::snprintf(buf, sizeof buf, "%0*lld", width, static_cast<long long>(v));
  out.append(buf, static_cast<size_t>(n));
}

}  // namespace

// Requires exactly yyyy-mm-dd with a real date. It may be followed by 'T' or a blank and a strict
// time with two-digit fields, where the seconds stay optional. Anything after the time fails.
std::optional<DateTimeParts> ParseIsoDateTime(std::string_view s) {
  DateTimeParts p;
  size_t i = 0;
  if (!Digits(s, i, 4, 4, p.year) || !Take(s, i, '-') || !Digits(s, i, 2, 2, p.month) ||
      !Take(s, i, '-') || !Digits(s, i, 2, 2, p.day) || !ValidDate(p.year, p.month, p.day))
    return std::nullopt;
  if (i < s.size()) {
    if (s[i] != 'T' && s[i] != ' ') return std::nullopt;
    ++i;
    if (!ParseTimePart(s, i, true, p) || i != s.size()) return std::nullopt;
  }
  return p;
}

// After trimming, accepts a time alone when a colon sits within the first three characters, eight
// packed digits as yyyymmdd, or year, month and day split by one repeated separator among '-', '/'
// and '.'. A date may be followed by 'T' or blanks and then a loose time. A value is returned only
// when the whole text is used.
bool ParseDateTimeText(std::string_view text, double& value) {
  std::string_view s = TrimView(text);
  size_t i = 0;
  DateTimeParts p;
  size_t colon = s.find(':');
  if (colon != std::string_view::npos && colon <= 2) {  // a time alone
    if (!ParseTimePart(s, i, false, p) || i != s.size()) return false;
    value = EncodeDateTime(0, MsecOfDay(p));
    return true;
  }
  // find_first_not_of returning 8 or more, npos included, means the first eight characters are all
  // digits. The ninth must then be absent, 'T' or a blank.
  if (s.size() >= 8 && s.find_first_not_of("0123456789") >= 8 &&
      (s.size() == 8 || s[8] == 'T' || s[8] == ' ')) {
    Digits(s, i, 4, 4, p.year);
    Digits(s, i, 2, 2, p.month);
    Digits(s, i, 2, 2, p.day);
  } else {
    // The year has one to four digits. The separator found after it must repeat between month and
    // day, so "y-m/d" fails.
    if (!Digits(s, i, 1, 4, p.year) || i >= s.size()) return false;
    char sep = s[i];
    if (sep != '-' && sep != '/' && sep != '.') return false;
    ++i;
    if (!Digits(s, i, 1, 2, p.month) || !Take(s, i, sep)) return false;
    if (!Digits(s, i, 1, 2, p.day)) return false;
  }
  if (!ValidDate(p.year, p.month, p.day)) return false;
  if (i < s.size()) {
    if (s[i] != ' ' && s[i] != 'T') return false;
    ++i;
    while (i < s.size() && s[i] == ' ') ++i;
    if (!ParseTimePart(s, i, false, p) || i != s.size()) return false;
  }
  value = EncodeDateTime(DaysFromCivil(p.year, p.month, p.day), MsecOfDay(p));
  return true;
}

std::string FormatDate(const DateTimeParts& p) {
  char buf[48];
  // Uses fixed widths of four, two and two digits; a wider year simply makes the text longer.
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", p.year, p.month, p.day);
  return buf;
}

std::string FormatTime(const DateTimeParts& p, bool milliseconds) {
  char buf[48];
  if (milliseconds)
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d.%03d", p.hour, p.minute, p.second,
                  p.millisecond);
  else
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", p.hour, p.minute, p.second);
  return buf;
}

std::string FormatDateTime(const DateTimeParts& p, char separator) {
  // A value at exact midnight is written as the date alone.
  if (MsecOfDay(p) == 0) return FormatDate(p);
  return FormatDate(p) + separator + FormatTime(p);
}

std::string FormatIsoDateTime(const DateTimeParts& p) {
  // Milliseconds appear only when they are not zero; seconds always appear.
  return FormatDate(p) + 'T' + FormatTime(p, p.millisecond != 0);
}

// Date kinds need eight packed digits, checked one by one, and a real date. A Date kind refuses
// anything after them, while a date-time allows 'T' and a time. A Time kind reads the time alone.
bool ParsePacketDateTime(std::string_view s, DateTimeKind kind, double& value) {
  int64_t days = 0;
  size_t i = 0;
  if (kind != DateTimeKind::Time) {
    if (s.size() < 8) return false;
    int ymd[3] = {0, 0, 0};
    const int widths[3] = {4, 2, 2};
    for (int k = 0; k < 3; ++k) {
      for (int w = 0; w < widths[k]; ++w, ++i) {
        if (s[i] < '0' || s[i] > '9') return false;
        ymd[k] = ymd[k] * 10 + (s[i] - '0');
      }
    }
    if (!ValidDate(ymd[0], ymd[1], ymd[2])) return false;
    days = DaysFromCivil(ymd[0], ymd[1], ymd[2]);
    if (i == s.size()) {
      value = EncodeDateTime(days, 0);
      return true;
    }
    if (kind == DateTimeKind::Date || s[i] != 'T') return false;
    ++i;
  }
  // Hours and minutes of one or two digits, seconds × 1000 + milliseconds of
  // one to five.
  int h, m, sm;
  if (!Digits(s, i, 1, 2, h) || !Take(s, i, ':')) return false;
  if (!Digits(s, i, 1, 2, m) || !Take(s, i, ':')) return false;
  if (!Digits(s, i, 1, 5, sm) || i != s.size()) return false;
  if (h > 23 || m > 59 || sm > 59999) return false;
  // For example, "10:30:5500" gives (36000 + 1800) × 1000 + 5500 = 37805500 milliseconds.
  value = EncodeDateTime(days, (h * 3600LL + m * 60) * 1000 + sm);
  return true;
}

// Writes the form ParsePacketDateTime reads, with each field zero-padded. A date-time at midnight
// is written as the date alone. Seconds with milliseconds always take five digits, so 5.5 seconds
// is written as 05500. Values DecodeDateTime refuses are written as day 0.
void AppendPacketDateTime(std::string& out, DateTimeKind kind, double value) {
  int64_t days, msec;
  DecodeDateTime(value, days, msec);
  if (kind != DateTimeKind::Time) {
    int y, m, d;
    CivilFromDays(days, y, m, d);
    AppendNumber(out, y, 4);
    AppendNumber(out, m, 2);
    AppendNumber(out, d, 2);
    if (kind == DateTimeKind::Date || msec == 0) return;
    out += 'T';
  }
  AppendNumber(out, msec / 3600000, 2);
  out += ':';
  AppendNumber(out, msec / 60000 % 60, 2);
  out += ':';
  AppendNumber(out, msec % 60000, 5);
}

}  // namespace kx
