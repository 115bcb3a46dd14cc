/*
 * Turns HTTP date text into a date-time value eight hours ahead of UTC, and gives the current
 * moment on the same clock. HttpDateToLocal first splits the text into tokens. It reads each token
 * as a time, a bare number or a month name, checks the date, and encodes it through DaysFromCivil
 * and EncodeDateTime. It then adds the offset and caps the result at the last second of 9999.
 * NowChinaTime splits system-clock milliseconds into days and milliseconds of the day before
 * encoding.
 */
#include "site/pay/http_date.h"

#include <array>
#include <charconv>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "clientlib/date_time.h"
#include "clientlib/text_codec.h"

namespace kx::pay {

namespace {

// Date-time values count days, so the eight-hour offset is a fraction of a day and is added after
// encoding.
constexpr double kChinaOffsetDays = 8.0 / 24.0;
constexpr int64_t kMsPerDay = 86'400'000;

// Takes one to four characters that from_chars must consume completely: "12a" fails because
// parsing stops before the 'a', and "12345" fails on its length.
std::optional<int> Number(std::string_view s) {
  if (s.empty() || s.size() > 4) return std::nullopt;
  int v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// Compares only the first three letters, ignoring case, so "November" and "NOV" both give 11; a
// shorter token or no match gives 0, which callers read as not a month.
int MonthOf(std::string_view s) {
  static constexpr std::array<std::string_view, 12> kMonths = {
      "jan", "feb", "mar", "apr", "may", "jun", "jul", "aug", "sep", "oct", "nov", "dec"};
  if (s.size() < 3) return 0;
  const std::string lower = AsciiLower(s.substr(0, 3));
  for (size_t i = 0; i < kMonths.size(); ++i) {
    if (lower == kMonths[i]) return int(i) + 1;
  }
  return 0;
}

}  // namespace

double HttpDateToLocal(std::string_view text) {
  // Tokens split at blanks, commas and dashes: a month name, a time with
  // colons, a day (first number) and a year (second number); the weekday and
  // the zone name are ignored.
  std::vector<std::string_view> tokens;
  // Runs of delimiters are skipped, so "06-Nov-94" yields the tokens "06", "Nov" and "94", and an
  // empty text yields none.
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && (text[i] == ' ' || text[i] == ',' || text[i] == '-' ||
                               text[i] == '\t'))
      ++i;
    const size_t start = i;
    while (i < text.size() && text[i] != ' ' && text[i] != ',' && text[i] != '-' &&
           text[i] != '\t')
      ++i;
    if (i > start) tokens.push_back(text.substr(start, i - start));
  }
  int day = -1, month = 0, year = -1, hour = -1, minute = 0, second = 0;
  for (std::string_view t : tokens) {
    if (t.find(':') != std::string_view::npos) {
      // A second token containing a colon makes the whole text unreadable.
      if (hour >= 0) return 0;
      const size_t c1 = t.find(':');
      const size_t c2 = t.find(':', c1 + 1);
      auto h = Number(t.substr(0, c1));
      // Without a second colon the minute runs to the end of the token and the seconds are 0:
      // "08:49" gives 8, 49, 0; "08:" fails because Number rejects the empty minute.
      auto m = Number(t.substr(c1 + 1, c2 == std::string_view::npos ? t.npos : c2 - c1 - 1));
      auto s = c2 == std::string_view::npos ? std::optional<int>(0) : Number(t.substr(c2 + 1));
      if (!h || !m || !s || *h > 23 || *m > 59 || *s > 60) return 0;
      hour = *h;
      minute = *m;
      // A leap second 60 passes the check and is stored as 59.
      second = std::min(*s, 59);
    } else if (auto n = Number(t)) {
      // The first number of at most two digits is the day and the next number is the year, so the
      // asctime form "Nov  6 08:49:37 1994" gives day 6 and year 1994; a third number fails.
      if (day < 0 && t.size() <= 2) {
        day = *n;
      } else if (year < 0) {
        // Two-digit years pivot at 50: "94" gives 1994 and "49" gives 2049.
        year = t.size() <= 2 ? (*n < 50 ? 2000 + *n : 1900 + *n) : *n;
      } else {
        return 0;
      }
    } else if (month == 0 && MonthOf(t) != 0) {
      month = MonthOf(t);
    }
  }
  if (day < 0 || month == 0 || year < 0 || hour < 0) return 0;
  if (!ValidDate(year, month, day)) return 0;
  const double utc = EncodeDateTime(DaysFromCivil(year, month, day),
                                    ((int64_t(hour) * 60 + minute) * 60 + second) * 1000);
  const double local = utc + kChinaOffsetDays;
  // The last second a date-time holds.
  const double latest = EncodeDateTime(DaysFromCivil(9999, 12, 31), kMsPerDay - 1000);
  return local > latest ? latest : local;
}

double NowChinaTime() {
  using namespace std::chrono;
  const int64_t ms =
      duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  const int64_t epoch_day = DaysFromCivil(1970, 1, 1);
  // Floor division keeps the remainder within one day before 1970: ms = -1 gives days = -1 and
  // 86,399,999 ms into that day.
  const int64_t days = ms >= 0 ? ms / kMsPerDay : -((-ms + kMsPerDay - 1) / kMsPerDay);
  return EncodeDateTime(epoch_day + days, ms - days * kMsPerDay) + kChinaOffsetDays;
}

}  // namespace kx::pay
