#include "clientlib/date_time.h"

#include <cmath>

namespace kx {
namespace {
// Days from 0000-03-01 to 1899-12-30, in the civil-days scheme below.
constexpr int64_t kCivilTo1899 = 693899;
}  // namespace

int64_t DaysFromCivil(int year, int month, int day) {
  const int64_t y = int64_t(year) - (month <= 2 ? 1 : 0);
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - kCivilTo1899;
}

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

bool ValidDate(int year, int month, int day) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1) return false;
  int dim = kDays[month - 1];
  if (month == 2 && (year % 4 == 0 && (year % 100 != 0 || year % 400 == 0))) dim = 29;
  return day <= dim;
}

double EncodeDateTime(int64_t days, int64_t msec_of_day) {
  const double frac = static_cast<double>(msec_of_day) / 86400000.0;
  return days >= 0 ? static_cast<double>(days) + frac : static_cast<double>(days) - frac;
}

void DecodeDateTime(double value, int64_t& days, int64_t& msec_of_day) {
  if (!std::isfinite(value) || std::fabs(value) > 1e9) {
    days = 0;
    msec_of_day = 0;
    return;
  }
  const double whole = std::trunc(value);
  days = static_cast<int64_t>(whole);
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

}  // namespace kx
